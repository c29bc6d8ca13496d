#include "cli/tree.h"

#include <utility>

#include "constants/constants.h"

namespace velto::cli {

std::string Arg::shown_value_name() const {
    if (!value_name.empty()) return value_name;
    std::string upper = id;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

namespace {

std::string dashed(std::string id) {
    for (char& c : id) {
        if (c == '_') c = '-';
    }
    return id;
}

}  // namespace

Arg flag(std::string id, std::string help) {
    Arg a;
    a.long_name = dashed(id);
    a.id = std::move(id);
    a.action = ArgAction::SetTrue;
    a.help = std::move(help);
    return a;
}

Arg option(std::string id, ValueKind kind, std::string help) {
    Arg a;
    a.long_name = dashed(id);
    a.id = std::move(id);
    a.action = ArgAction::Set;
    a.kind = kind;
    a.help = std::move(help);
    return a;
}

Arg positional(std::string id, ValueKind kind, std::string help) {
    Arg a;
    a.id = std::move(id);
    a.action = ArgAction::Set;
    a.kind = kind;
    a.help = std::move(help);
    return a;
}

const Command* Command::find_subcommand(std::string_view wanted) const {
    for (const auto& sub : subcommands) {
        if (sub.name == wanted) return &sub;
        for (const auto& alias : sub.aliases) {
            if (alias.name == wanted) return &sub;
        }
    }
    return nullptr;
}

const Arg* Command::find_arg(std::string_view wanted) const {
    for (const auto& arg : args) {
        if (arg.id == wanted) return &arg;
    }
    return nullptr;
}

namespace {

Command command(std::string name, std::string about, std::string group = {}) {
    Command c;
    c.name = std::move(name);
    c.about = std::move(about);
    c.group = std::move(group);
    return c;
}

Command group_of(std::string name, std::string about, std::string group,
                 std::vector<Command> subcommands, bool required = true) {
    Command c = command(std::move(name), std::move(about), std::move(group));
    c.subcommands = std::move(subcommands);
    c.subcommand_required = required;
    return c;
}

Command with_args(Command c, std::vector<Arg> args) {
    c.args = std::move(args);
    return c;
}

Command aliased(Command c, std::string alias) {
    c.aliases.push_back({std::move(alias), true});
    return c;
}

Command hidden(Command c) {
    c.hidden = true;
    return c;
}

Command long_about(Command c, std::string text) {
    c.long_about = std::move(text);
    return c;
}

const char* const kDirDefaultHelp = "Project directory path [default: .]";
const char* const kTargetOrIdHelp = "Project directory or project ID (`kx-\u2026`) [default: .]";
const char* const kCampaignCodeHelp =
    "Campaign code (`vcpx-\u2026`), shown by `velto campaigns list`";
const char* const kPhoneSourceTail =
    "Accepts an E.164 number (e.g. +15555555555), `any` (pick the first number from your "
    "account), or `buy` (provision a new one). List your numbers with `velto numbers list`";
const char* const kInboundHeading = "Inbound options (with --direction inbound)";
const char* const kOutboundHeading = "Outbound options (with --direction outbound)";

Arg positive(std::string id, std::string help) {
    return option(std::move(id), ValueKind::PositiveU32, std::move(help))
        .heading_(kOutboundHeading);
}

Arg outbound_text(std::string id, std::string help) {
    return option(std::move(id), ValueKind::Text, std::move(help)).heading_(kOutboundHeading);
}

Command create_command() {
    Arg origin = option("origin_numbers", ValueKind::Text,
                        std::string("[Required] Outbound origin phone source. Repeat for "
                                    "multiple. Each value accepts an E.164 number (e.g. "
                                    "+15555555555), `any` (pick the first number from your "
                                    "account), or `buy` (provision a new one). List your "
                                    "numbers with `velto numbers list`"))
                     .long_("origin-number")
                     .heading_(kOutboundHeading);
    origin.action = ArgAction::Append;

    Command c = with_args(
        command("create", "Create a new Velto project", "CreateFlags"),
        {
            positional("name", ValueKind::Text,
                       "[Default: current directory] Project path or name"),
            flag("no_prompt",
                 "Disable interactive prompts; missing required flags will error. Auto-enabled "
                 "when stdin is not a TTY"),
            flag("edge", "Scaffold an on-device agent for `velto run --edge` (Python only)")
                .hidden_()
                .conflicts({"direction", "base_image", "tier", "replicas", "phone", "campaign_name",
                            "timezone", "origin_numbers", "max_concurrency", "max_attempts",
                            "retry_delay_s", "start_date", "calling_windows", "description"}),
            option("direction", ValueKind::Choice, "[Required] Call direction")
                .choices(call_direction_possible_values())
                .ignore_case_(),
            flag("skip_deps", "[Optional] Skip installing dependencies after scaffolding")
                .hidden_(),
            option("base_image", ValueKind::Text,
                   "[Default: python-sandbox:3.14] Sandbox base image. Determines the project "
                   "runtime (`python-sandbox:*` \u2192 Python, `node-sandbox:*` \u2192 "
                   "TypeScript/Node)"),
            option("tier", ValueKind::Choice, "[Default: velto-lite] Instance tier")
                .choices(tier_possible_values()),
            option("replicas", ValueKind::U32, "[Default: 1] Number of pod replicas (1-20)"),
            option("phone", ValueKind::Text,
                   std::string("[Optional] Inbound agent phone source. ") + kPhoneSourceTail)
                .heading_(kInboundHeading),
            outbound_text("campaign_name", "[Default: project name] Campaign name"),
            option("timezone", ValueKind::Timezone,
                   "[Default: detected system timezone] Campaign timezone, as an IANA name (e.g. "
                   "`America/New_York`)")
                .heading_(kOutboundHeading),
            origin,
            positive("max_concurrency", "[Default: 1] Max concurrent calls"),
            positive("max_attempts", "[Default: 1] Max attempts per recipient"),
            positive("retry_delay_s",
                     "[Default: 3600] Seconds to wait before reattempting a recipient. Only "
                     "applies when --max-attempts is above 1"),
            outbound_text("start_date", "[Default: today] Campaign start date (YYYY-MM-DD)"),
            outbound_text("calling_windows",
                          "[Required] Calling windows as a JSON array, e.g. "
                          "`[{\"day\":\"monday\",\"start\":\"09:00\",\"end\":\"17:00\"}]`"),
            outbound_text("description",
                          "[Optional] Free-form campaign description used as outreach context"),
        });
    return long_about(
        std::move(c),
        "Create a new Velto project.\n\n"
        "Any unset flag is prompted interactively. Without a TTY (or with --no-prompt), missing "
        "required flags error and the rest fall back to the defaults noted in --help.\n\n"
        "The base image sets the runtime. Python projects get main.py and pyproject.toml, and "
        "dependencies are installed with `uv sync`. TypeScript/Node projects get main.ts and "
        "package.json; `npm install` is offered interactively, otherwise install dependencies "
        "yourself. Both also get README.md, velto-docs.md (a reference for AI coding "
        "assistants), and velto.toml.\n\n"
        "Outbound projects also create their campaign on the server. Passing an inbound-only "
        "flag with --direction outbound (or vice versa) is an error.");
}

Command run_command() {
    Arg trailing = positional("args", ValueKind::Text,
                              "Extra arguments forwarded to the agent's entry point (pass after "
                              "`--`)");
    trailing.action = ArgAction::Append;
    trailing.last = true;
    Command c =
        with_args(command("run", "Run the agent locally", "Run"),
                  {
                      positional("target", ValueKind::Text, kDirDefaultHelp),
                      flag("edge", "Run against the velto binary instead of the cloud").hidden_(),
                      trailing,
                  });
    return long_about(std::move(c),
                      "Run the agent locally\n\n"
                      "The runtime comes from velto.toml's base_image, or is inferred from "
                      "pyproject.toml / package.json if there's no config. Python projects run "
                      "`uv run main.py`; Node projects run `node --import tsx main.ts` and need "
                      "`npm install` first.");
}

Command deploy_command() {
    std::vector<Command> subs;
    subs.push_back(with_args(command("up", "Deploy the project", "Up"),
                             {
                                 positional("dir", ValueKind::Text, kDirDefaultHelp),
                                 flag("rebuild", "Force a rebuild even if code hasn't changed"),
                                 flag("yes", "Update an existing deployment without confirming"),
                             }));
    subs.push_back(
        with_args(command("scale", "Scale a running deployment to N replicas (1-20)", "Scale"),
                  {
                      positional("replicas", ValueKind::U32, "Number of pod replicas").required_(),
                      positional("dir", ValueKind::Text, kDirDefaultHelp),
                  }));
    subs.push_back(with_args(command("down", "Stop a deployment", "Down"),
                             {
                                 positional("target", ValueKind::Text, kTargetOrIdHelp),
                                 option("id", ValueKind::Text, "Project ID to stop directly"),
                                 flag("yes", "Stop the deployment without confirming"),
                             }));
    subs.push_back(with_args(command("purge",
                                     "Permanently delete every trace of a project (deployments, "
                                     "images, bundles, build history, DB records). This cannot "
                                     "be undone",
                                     "Purge"),
                             {positional("target", ValueKind::Text, kTargetOrIdHelp)}));
    subs.push_back(aliased(command("list", "List all deployments"), "ls"));
    subs.push_back(
        with_args(command("status", "Get deployment status", "Status"),
                  {positional("target", ValueKind::Text,
                              "Project directory or project ID (`kx-\u2026`). Omit to list all "
                              "deployments")}));
    subs.push_back(hidden(with_args(command("update", "Update project configuration", "Update"),
                                    {positional("target", ValueKind::Text, "Project directory")})));
    subs.push_back(
        with_args(command("logs", "Get runtime logs from the running deployment", "Logs"),
                  {
                      positional("target", ValueKind::Text, kTargetOrIdHelp),
                      option("tail", ValueKind::U32, "Number of lines to show (max 1000)")
                          .short_('n')
                          .default_value("200"),
                  }));
    subs.push_back(
        with_args(command("build-logs", "Get build logs (returns a signed URL)", "BuildLogs"),
                  {
                      positional("target", ValueKind::Text, "Project directory"),
                      option("id", ValueKind::Text, "Cloud Build ID to fetch logs for directly"),
                  }));
    subs.push_back(with_args(
        command("changed", "Check if project code has changed since last deploy", "Changed"),
        {positional("dir", ValueKind::Text, kDirDefaultHelp)}));
    return group_of("deploy", "Deploy and manage deployments", "Deploy", std::move(subs));
}

Command numbers_command() {
    Command buy =
        with_args(command("buy", "Buy a phone number and attach it to this project", "Buy"),
                  {positional("dir", ValueKind::Text, "Project directory [default: .]")});
    buy = long_about(std::move(buy),
                     "Buy a phone number and attach it to this project\n\n"
                     "The number is saved to velto.toml, and is available to the agent as "
                     "$VELTO_AGENT_NUMBER after the next deploy.");
    return group_of("numbers", "Manage phone numbers", "Numbers",
                    {aliased(command("list", "List owned phone numbers"), "ls"), std::move(buy)});
}

Command conversations_command() {
    Command list = with_args(
        command("list", "List conversations", "List"),
        {
            option("direction", ValueKind::Text,
                   "Filter by call direction: `inbound` or `outbound`"),
            option("from", ValueKind::Text, "Filter by caller number (E.164)"),
            option("to", ValueKind::Text, "Filter by called number (E.164)"),
            option("date_from", ValueKind::Text,
                   "Filter by start date (ISO 8601, e.g. 2026-06-01)"),
            option("date_to", ValueKind::Text, "Filter by end date (ISO 8601, e.g. 2026-06-10)"),
            option("limit", ValueKind::U32, "Page size (1-100)").short_('n').default_value("50"),
            option("after", ValueKind::Text,
                   "Pagination cursor (`next_cursor` from the previous page)"),
        });
    auto call_id = [] { return positional("call_id", ValueKind::Text, "Call ID").required_(); };
    return group_of(
        "conversations", "Browse conversations (calls)", "Conversations",
        {
            aliased(std::move(list), "ls"),
            with_args(command("get", "Show conversation details", "Get"), {call_id()}),
            with_args(command("transcript", "Show conversation transcript", "Transcript"),
                      {call_id()}),
            with_args(
                command("recording", "Download conversation recording (WAV)", "Recording"),
                {
                    call_id(),
                    option("output", ValueKind::Path, "Output file path [default: <call_id>.wav]")
                        .short_('o'),
                }),
        });
}

Command org_command() {
    Command use = with_args(
        command("use", "Switch to a different organization", "Use"),
        {positional("org_id", ValueKind::Text, "Organization ID. Omit to pick interactively")});
    use = long_about(std::move(use),
                     "Switch to a different organization\n\n"
                     "The active org determines which numbers, deployments, conversations, and "
                     "campaigns the other commands act on.");
    return group_of(
        "org", "Manage organizations", "Org",
        {aliased(command("list", "List organizations you belong to"), "ls"), std::move(use)},
        false);
}

// A line of the formats list: the label after two blanks, its description from column 20.
std::string format_line(const std::string& label, const std::string& text) {
    std::string line = "  " + label;
    line.resize(19, ' ');
    return line + text;
}

Command campaigns_command() {
    auto code = [] { return positional("code", ValueKind::Text, kCampaignCodeHelp).required_(); };
    Command add = with_args(
        command("add-contacts", "Add contacts to a campaign from a file.", "AddContacts"),
        {
            code(),
            positional("file", ValueKind::Path,
                       "Path to contacts file (.csv | .json | .jsonl | .ndjson)")
                .required_(),
            flag("allow_duplicates", "Upload contacts even if they are already on the campaign"),
            flag("accept_tos", "Confirm the contacts comply with the Terms of Service (" +
                                   terms_url() + "). Required in non-interactive mode"),
        });
    add = long_about(
        std::move(add),
        "Add contacts to a campaign from a file.\n\n"
        "Each contact requires a `phone_number` field (E.164, e.g. +15555550100).\n"
        "Every other field becomes an entry in the contact's `data`.\n\n"
        "Formats (dispatched by extension):\n" +
            format_line(".csv",
                        "header row with `phone_number`; other columns become string entries in "
                        "`data`") +
            "\n" +
            format_line(".json", "array: [{\"phone_number\": \"+1...\", \"name\": \"...\"}]") +
            "\n" + format_line(".jsonl/.ndjson", "one JSON object per line"));
    return group_of(
        "campaigns", "Manage outbound campaigns", "Campaigns",
        {
            aliased(command("list", "List outbound campaigns"), "ls"),
            with_args(command("show", "Show campaign details and status counts", "Show"), {code()}),
            with_args(command("pause", "Pause a campaign", "Pause"),
                      {code(), flag("yes", "Pause without confirming")}),
            with_args(command("resume", "Resume a paused campaign", "Resume"),
                      {code(), flag("yes", "Resume without confirming")}),
            with_args(command("delete", "Delete a campaign", "Delete"), {code()}),
            std::move(add),
        });
}

Arg expires_in(std::string help) {
    return option("expires_in", ValueKind::U64, std::move(help)).value_name_("SECONDS");
}

const char* const kCodeExpiryHelp =
    "Seconds until the WebRTC code expires (omit for a permanent code)";

Command webrtc_command() {
    return group_of(
        "webrtc", "Manage WebRTC codes", "Webrtc",
        {
            with_args(command("create-code", "Create a WebRTC code and print it", "CreateCode"),
                      {
                          expires_in(kCodeExpiryHelp),
                          flag("require_token",
                               "Require callers to present a single-use client token, created by "
                               "your backend"),
                      }),
            with_args(command("create-client-token",
                              "Create a single-use client token for a WebRTC code and print it",
                              "CreateClientToken"),
                      {
                          positional("webrtc_code", ValueKind::Text,
                                     "The WebRTC code the token grants access to")
                              .required_(),
                          expires_in("Seconds until the token expires if unused [default: 3600]"),
                      }),
        });
}

Command say_command() {
    return with_args(command("say", "Generate text-to-speech (TTS) audio from input", "SayFlags"),
                     {
                         positional("input", ValueKind::Text, "Text to synthesize").required_(),
                         option("voice", ValueKind::Choice, "Voice to use")
                             .short_('v')
                             .choices(voice_possible_values())
                             .default_value(std::string(default_voice())),
                         option("language", ValueKind::Text, "Language to speak in")
                             .short_('l')
                             .default_value("English"),
                         option("sampling_rate", ValueKind::Choice, "Sampling rate in Hz")
                             .short_('s')
                             .choices(sampling_rate_possible_values())
                             .default_value(std::string(default_sampling_rate())),
                     });
}

Command update_command() {
    return with_args(
        command("update", "Update project configuration", "UpdateFlags"),
        {
            positional("target", ValueKind::Text, kDirDefaultHelp),
            flag("no_prompt",
                 "Disable interactive prompts; unset fields keep their current "
                 "values. Auto-enabled when stdin is not a TTY"),
            option("name", ValueKind::Text, "Project name"),
            option("base_image", ValueKind::Text, "Sandbox base image"),
            option("tier", ValueKind::Choice, "Instance tier").choices(tier_possible_values()),
        });
}

Command edge_command() {
    Command models =
        with_args(command("models", "Download model files to ~/.velto/models/", "Models"),
                  {option("models_dir", ValueKind::Text,
                          "Directory to download models into [default: ~/.velto/models]")});
    Command install = with_args(
        command("install",
                "Download the velto binary, set up the Python environment, and check models",
                "Install"),
        {option("bin_dir", ValueKind::Text,
                "Directory to install binaries into [default: ~/.velto/bin]")});
    install.subcommands.push_back(std::move(models));
    return hidden(group_of("edge", "Download and install edge binaries and models", "Edge",
                           {std::move(install)}));
}

}  // namespace

Command build_cli() {
    Command root = command("velto", "Velto CLI", "Cli");
    root.version = std::string(kProgramName) + " " + kVersion;
    root.subcommand_required = true;
    Arg version;
    version.id = "version";
    version.short_name = 'v';
    version.long_name = "version";
    version.visible_short_aliases = {'V'};
    version.action = ArgAction::Version;
    version.help = "Print version";
    root.args.push_back(std::move(version));

    root.subcommands.push_back(with_args(
        command("login", "Authenticate the CLI with Velto", "Login"),
        {flag("no_launch_browser", "Suppress automatic browser launch for the login URL")}));
    root.subcommands.push_back(command("logout", "Log the CLI out of Velto"));
    root.subcommands.push_back(create_command());
    root.subcommands.push_back(run_command());
    root.subcommands.push_back(deploy_command());
    root.subcommands.push_back(numbers_command());
    root.subcommands.push_back(conversations_command());
    root.subcommands.push_back(org_command());
    root.subcommands.push_back(campaigns_command());
    root.subcommands.push_back(webrtc_command());
    root.subcommands.push_back(
        with_args(command("widget", "Generate an embeddable web call widget", "Widget"),
                  {expires_in(kCodeExpiryHelp)}));
    root.subcommands.push_back(say_command());
    root.subcommands.push_back(update_command());
    root.subcommands.push_back(hidden(
        command("sample-project",
                "Log in, scaffold a fixed sample project, then run it (used by install.sh)")));
    root.subcommands.push_back(
        command("self-upgrade", "Upgrade the velto CLI to the latest version"));
    root.subcommands.push_back(
        command("export-cli-schema", "Print a JSON description of every command"));
    root.subcommands.push_back(edge_command());
    return root;
}

}  // namespace velto::cli
