// The tree is constant data, compiled in: start-up builds nothing. Each list is declared before
// the command that holds it.
#include "cli/tree.h"

#include "cli/bind.h"
#include "cli/commands.h"
#include "constants/constants.h"
#include "core/text.h"

namespace velto::cli {

// Falls back to the id in upper case when no value name was set, so `limit` is shown as `<LIMIT>`
// in errors and help; `expires_in` sets "SECONDS" below, so it skips the fallback.
std::string Arg::shown_value_name() const {
    // The result is a new std::string in both branches, so the caller owns it whether it came from
    // the id or from `value_name`.
    return value_name.empty() ? ascii_upper(id) : std::string(value_name);
}

// Scans the subcommands in declared order, trying each one's name and then its aliases before
// moving on, so the first match wins; `deploy ls` finds `list` through the `kLs` alias.
const Command* Command::find_subcommand(std::string_view wanted) const {
    // Hidden subcommands are searched too, so `velto sample-project` and `velto edge` resolve even
    // though help leaves them out.
    for (const auto& sub : subcommands) {
        if (sub.name == wanted) return &sub;
        for (const auto& alias : sub.aliases) {
            if (alias.name == wanted) return &sub;
        }
    }
    // Null when no name or alias matches; the caller decides what error to report.
    return nullptr;
}

// Matches on the internal id, e.g. "origin_numbers", not on the long name "origin-number" that
// `create` sets for that option.
const Arg* Command::find_arg(std::string_view wanted) const {
    for (const auto& arg : args) {
        if (arg.id == wanted) return &arg;
    }
    // Null when no argument of this command has that id; the search does not look at parent
    // commands or subcommands.
    return nullptr;
}

namespace {

using enum ValueKind;

// Shared by `run`, `deploy up`, `deploy changed` and the root `update`, whose first positional is
// an optional directory.
constexpr std::string_view kDirDefaultHelp = "Project directory path [default: .]";
// Used by `deploy down`, `purge` and `logs`, whose target may be a directory or a project ID.
constexpr std::string_view kTargetOrIdHelp =
    "Project directory or project ID (`kx-\u2026`) [default: .]";
// Help for the required `code` positional shared by the campaign subcommands.
constexpr std::string_view kCampaignCodeHelp =
    "Campaign code (`vcpx-\u2026`), shown by `velto campaigns list`";
// Groups the inbound-only options of `create` under their own help heading, and the heading names
// the `--direction` value they belong to.
constexpr std::string_view kInboundHeading = "Inbound options (with --direction inbound)";
// Same grouping for the outbound-only options; the `positive` and `outbound_text` helpers below
// apply it.
constexpr std::string_view kOutboundHeading = "Outbound options (with --direction outbound)";
// Shared by `webrtc create-code` and `widget`, where leaving `--expires-in` out means the code
// never expires.
constexpr std::string_view kCodeExpiryHelp =
    "Seconds until the WebRTC code expires (omit for a permanent code)";

// One alias list reused by every `list` subcommand: deploy, numbers, conversations, org and
// campaigns.
constexpr Alias kLs[] = {{"ls"}};

// A positive integer option under the outbound heading, used by `max_concurrency`, `max_attempts`
// and `retry_delay_s`.
constexpr Arg positive(std::string_view id, std::string_view help) {
    return option(id, PositiveU32, help).heading_(kOutboundHeading);
}

// A free-text option under the outbound heading, used by `campaign_name`, `start_date`,
// `calling_windows` and `description`.
constexpr Arg outbound_text(std::string_view id, std::string_view help) {
    return option(id, Text, help).heading_(kOutboundHeading);
}

// The id is fixed to "expires_in" and the value name to SECONDS, so each user shows `<SECONDS>`;
// only the help text differs.
constexpr Arg expires_in(std::string_view help) {
    return option("expires_in", U64, help).value_name_("SECONDS");
}

// login, logout

constexpr auto kLoginArgs = args(bind<&Login::no_launch_browser>(
    flag("no_launch_browser", "Suppress automatic browser launch for the login URL")));

// create

// The on-device scaffold has no server side, so no deployment or campaign flag goes with it.
constexpr std::string_view kEdgeConflicts[] = {
    "direction",       "base_image",    "tier",          "replicas",
    "phone",           "campaign_name", "timezone",      "origin_numbers",
    "max_concurrency", "max_attempts",  "retry_delay_s", "start_date",
    "calling_windows", "description"};

// Declared order is the order the help lists them in. `edge` is hidden and refuses every name in
// `kEdgeConflicts`; `direction` takes its choices ignoring case; `origin_numbers` is renamed to
// the singular `--origin-number` and appends, so it can be repeated.
constexpr auto kCreateArgs = args(
    bind<&CreateFlags::name>(
        positional("name", Text, "[Default: current directory] Project path or name")),
    bind<&CreateFlags::no_prompt>(
        flag("no_prompt",
             "Disable interactive prompts; missing required flags will error. Auto-enabled "
             "when stdin is not a TTY")),
    bind<&CreateFlags::edge>(
        flag("edge", "Scaffold an on-device agent for `velto run --edge` (Python only)")
            .hidden_()
            .conflicts(kEdgeConflicts)),
    bind<&CreateFlags::direction>(option("direction", Choice, "[Required] Call direction")
                                      .choices_(call_direction_possible_values)
                                      .ignore_case_()),
    bind<&CreateFlags::skip_deps>(
        flag("skip_deps", "[Optional] Skip installing dependencies after scaffolding").hidden_()),
    bind<&CreateFlags::base_image>(
        option("base_image", Text,
               "[Default: python-sandbox:3.14] Sandbox base image. Determines the project "
               "runtime (`python-sandbox:*` \u2192 Python, `node-sandbox:*` \u2192 "
               "TypeScript/Node)")),
    bind<&CreateFlags::tier>(option("tier", Choice, "[Default: velto-lite] Instance tier")
                                 .choices_(tier_possible_values)),
    bind<&CreateFlags::replicas>(
        option("replicas", U32, "[Default: 1] Number of pod replicas (1-20)")),
    bind<&CreateFlags::phone>(
        option("phone", Text,
               "[Optional] Inbound agent phone source. Accepts an E.164 number (e.g. "
               "+15555555555), `any` (pick the first number from your account), or `buy` "
               "(provision a new one). List your numbers with `velto numbers list`")
            .heading_(kInboundHeading)),
    bind<&CreateFlags::campaign_name>(
        outbound_text("campaign_name", "[Default: project name] Campaign name")),
    bind<&CreateFlags::timezone>(
        option("timezone", Timezone,
               "[Default: detected system timezone] Campaign timezone, as an IANA name (e.g. "
               "`America/New_York`)")
            .heading_(kOutboundHeading)),
    bind<&CreateFlags::origin_numbers>(
        option("origin_numbers", Text,
               "[Required] Outbound origin phone source. Repeat for multiple. Each value accepts "
               "an E.164 number (e.g. +15555555555), `any` (pick the first number from your "
               "account), or `buy` (provision a new one). List your numbers with `velto numbers "
               "list`")
            .long_("origin-number")
            .heading_(kOutboundHeading)
            .append_()),
    bind<&CreateFlags::max_concurrency>(
        positive("max_concurrency", "[Default: 1] Max concurrent calls")),
    bind<&CreateFlags::max_attempts>(
        positive("max_attempts", "[Default: 1] Max attempts per recipient")),
    bind<&CreateFlags::retry_delay_s>(
        positive("retry_delay_s",
                 "[Default: 3600] Seconds to wait before reattempting a recipient. Only applies "
                 "when --max-attempts is above 1")),
    bind<&CreateFlags::start_date>(
        outbound_text("start_date", "[Default: today] Campaign start date (YYYY-MM-DD)")),
    bind<&CreateFlags::calling_windows>(
        outbound_text("calling_windows",
                      "[Required] Calling windows as a JSON array, e.g. "
                      "`[{\"day\":\"monday\",\"start\":\"09:00\",\"end\":\"17:00\"}]`")),
    bind<&CreateFlags::description>(outbound_text(
        "description", "[Optional] Free-form campaign description used as outreach context")));

// Paragraphs are split by blank lines ("\n\n"); this text is attached to `create` through
// `long_about_` in the root list.
constexpr std::string_view kCreateLongAbout =
    "Create a new Velto project.\n\n"
    "Any unset flag is prompted interactively. Without a TTY (or with --no-prompt), missing "
    "required flags error and the rest fall back to the defaults noted in --help.\n\n"
    "The base image sets the runtime. Python projects get main.py and pyproject.toml, and "
    "dependencies are installed with `uv sync`. TypeScript/Node projects get main.ts and "
    "package.json; `npm install` is offered interactively, otherwise install dependencies "
    "yourself. Both also get README.md, velto-docs.md (a reference for AI coding "
    "assistants), and velto.toml.\n\n"
    "Outbound projects also create their campaign on the server. Passing an inbound-only "
    "flag with --direction outbound (or vice versa) is an error.";

// run

constexpr auto kRunArgs = args(
    bind<&Run::target>(positional("target", Text, kDirDefaultHelp)),
    bind<&Run::edge>(flag("edge", "Run against the velto binary instead of the cloud").hidden_()),
    bind<&Run::args>(positional("args", Text,
                                "Extra arguments forwarded to the agent's entry point (pass "
                                "after `--`)")
                         .append_()
                         .last_()));

// The first line repeats the short about of `run`, and the rest explains how the runtime is
// picked.
constexpr std::string_view kRunLongAbout =
    "Run the agent locally\n\n"
    "The runtime comes from velto.toml's base_image, or is inferred from pyproject.toml / "
    "package.json if there's no config. Python projects run `uv run main.py`; Node projects run "
    "`node --import tsx main.ts` and need `npm install` first.";

// deploy

constexpr auto kUpArgs =
    args(bind<&Up::dir>(positional("dir", Text, kDirDefaultHelp)),
         bind<&Up::rebuild>(flag("rebuild", "Force a rebuild even if code hasn't changed")),
         bind<&Up::yes>(flag("yes", "Update an existing deployment without confirming")));
// `replicas` is declared first and required, `dir` second and optional, so `velto deploy scale 3
// ./app` gives replicas 3 and dir ./app.
constexpr auto kScaleArgs =
    args(bind<&Scale::replicas>(positional("replicas", U32, "Number of pod replicas").required_()),
         bind<&Scale::dir>(positional("dir", Text, kDirDefaultHelp)));
// The target can be given as a positional, or the project ID as `--id`; `--yes` skips the
// confirmation.
constexpr auto kDownArgs =
    args(bind<&Down::target>(positional("target", Text, kTargetOrIdHelp)),
         bind<&Down::id>(option("id", Text, "Project ID to stop directly")),
         bind<&Down::yes>(flag("yes", "Stop the deployment without confirming")));
// Purge takes only a target; unlike `down` it has no `--yes` flag here.
constexpr auto kPurgeArgs = args(bind<&Purge::target>(positional("target", Text, kTargetOrIdHelp)));
// The target is optional; its help says leaving it out lists every deployment.
constexpr auto kStatusArgs = args(bind<&Status::target>(
    positional("target", Text,
               "Project directory or project ID (`kx-\u2026`). Omit to list all deployments")));
// Backs the hidden `deploy update`; its help gives no default, unlike the root `update`, which
// uses `kDirDefaultHelp`.
constexpr auto kUpdateArgs =
    args(bind<&Update::target>(positional("target", Text, "Project directory")));
// `-n` is the short form of `--tail`; the default "200" is written as text like every other
// `default_value_`.
constexpr auto kLogsArgs =
    args(bind<&Logs::target>(positional("target", Text, kTargetOrIdHelp)),
         bind<&Logs::tail>(option("tail", U32, "Number of lines to show (max 1000)")
                               .short_('n')
                               .default_value_("200")));
// `--id` names a Cloud Build ID to fetch directly instead of resolving it from the directory.
constexpr auto kBuildLogsArgs =
    args(bind<&BuildLogs::target>(positional("target", Text, "Project directory")),
         bind<&BuildLogs::id>(option("id", Text, "Cloud Build ID to fetch logs for directly")));
// Only the project directory, defaulting to "." as its help says.
constexpr auto kChangedArgs = args(bind<&Changed::dir>(positional("dir", Text, kDirDefaultHelp)));

// Each entry names the `Deploy::command` field and the record type for that subcommand; `update`
// is hidden here, while the root has its own visible `update`.
constexpr Command kDeploySubs[] = {
    command<&Deploy::command, Up>("up", "Deploy the project", kUpArgs),
    command<&Deploy::command, Scale>("scale", "Scale a running deployment to N replicas (1-20)",
                                     kScaleArgs),
    command<&Deploy::command, Down>("down", "Stop a deployment", kDownArgs),
    command<&Deploy::command, Purge>("purge",
                                     "Permanently delete every trace of a project (deployments, "
                                     "images, bundles, build history, DB records). This cannot "
                                     "be undone",
                                     kPurgeArgs),
    command<&Deploy::command, DeployList>("list", "List all deployments").aliases_(kLs),
    command<&Deploy::command, Status>("status", "Get deployment status", kStatusArgs),
    command<&Deploy::command, Update>("update", "Update project configuration", kUpdateArgs)
        .hidden_(),
    command<&Deploy::command, Logs>("logs", "Get runtime logs from the running deployment",
                                    kLogsArgs),
    command<&Deploy::command, BuildLogs>("build-logs", "Get build logs (returns a signed URL)",
                                         kBuildLogsArgs),
    command<&Deploy::command, Changed>(
        "changed", "Check if project code has changed since last deploy", kChangedArgs),
};

// numbers

constexpr auto kBuyArgs =
    args(bind<&Buy::dir>(positional("dir", Text, "Project directory [default: .]")));

// `list` answers to `ls` too; `buy` has a long about explaining where the number goes after
// purchase.
constexpr Command kNumbersSubs[] = {
    command<&Numbers::command, NumbersList>("list", "List owned phone numbers").aliases_(kLs),
    command<&Numbers::command, Buy>("buy", "Buy a phone number and attach it to this project",
                                    kBuyArgs)
        .long_about_("Buy a phone number and attach it to this project\n\n"
                     "The number is saved to velto.toml, and is available to the agent as "
                     "$VELTO_AGENT_NUMBER after the next deploy."),
};

// conversations

constexpr Arg call_id() {
    // One required positional shared by `get`, `transcript` and `recording`, so all three report
    // it the same way.
    return positional("call_id", Text, "Call ID").required_();
}

// Unlike the Choice option of `create`, `direction` here is free text; `limit` has the short form
// `-n` and defaults to "50", and `after` takes the cursor from the previous page.
constexpr auto kListArgs = args(
    bind<&List::direction>(
        option("direction", Text, "Filter by call direction: `inbound` or `outbound`")),
    bind<&List::from>(option("from", Text, "Filter by caller number (E.164)")),
    bind<&List::to>(option("to", Text, "Filter by called number (E.164)")),
    bind<&List::date_from>(
        option("date_from", Text, "Filter by start date (ISO 8601, e.g. 2026-06-01)")),
    bind<&List::date_to>(option("date_to", Text, "Filter by end date (ISO 8601, e.g. 2026-06-10)")),
    bind<&List::limit>(option("limit", U32, "Page size (1-100)").short_('n').default_value_("50")),
    bind<&List::after>(
        option("after", Text, "Pagination cursor (`next_cursor` from the previous page)")));
// Uses the shared `call_id()` helper.
constexpr auto kGetArgs = args(bind<&Get::call_id>(call_id()));
// Same helper as `get`.
constexpr auto kTranscriptArgs = args(bind<&Transcript::call_id>(call_id()));
constexpr auto kRecordingArgs =
    args(bind<&Recording::call_id>(call_id()),
         bind<&Recording::output>(
             option("output", Path, "Output file path [default: <call_id>.wav]").short_('o')));

// Four subcommands, with `list` reachable as `ls`.
constexpr Command kConversationsSubs[] = {
    command<&Conversations::command, List>("list", "List conversations", kListArgs).aliases_(kLs),
    command<&Conversations::command, Get>("get", "Show conversation details", kGetArgs),
    command<&Conversations::command, Transcript>("transcript", "Show conversation transcript",
                                                 kTranscriptArgs),
    command<&Conversations::command, Recording>(
        "recording", "Download conversation recording (WAV)", kRecordingArgs),
};

// org

constexpr auto kUseArgs = args(
    bind<&Use::org_id>(positional("org_id", Text, "Organization ID. Omit to pick interactively")));

// The `use` long about explains that the active org scopes the other commands; the root attaches
// this list with a second `false` argument, as `edge install` does.
constexpr Command kOrgSubs[] = {
    command<&Org::command, OrgList>("list", "List organizations you belong to").aliases_(kLs),
    command<&Org::command, Use>("use", "Switch to a different organization", kUseArgs)
        .long_about_("Switch to a different organization\n\n"
                     "The active org determines which numbers, deployments, conversations, and "
                     "campaigns the other commands act on."),
};

// campaigns

constexpr Arg code() {
    // Required campaign code positional shared by `show`, `pause`, `resume`, `delete` and
    // `add-contacts`.
    return positional("code", Text, kCampaignCodeHelp).required_();
}

// Joins the four pieces in order at compile time: the opening text, the default API origin, the
// terms path and the closing sentence, inside a FixedText with capacity 128.
constexpr FixedText<128> kAcceptTosHelp{"Confirm the contacts comply with the Terms of Service (",
                                        settings::kDefaultApiOrigin, kTermsPath,
                                        "). Required in non-interactive mode"};

// Each campaign list below starts with the required `code()`.
constexpr auto kShowArgs = args(bind<&Show::code>(code()));
// `--yes` skips the pause confirmation.
constexpr auto kPauseArgs =
    args(bind<&Pause::code>(code()), bind<&Pause::yes>(flag("yes", "Pause without confirming")));
// `--yes` skips the resume confirmation.
constexpr auto kResumeArgs =
    args(bind<&Resume::code>(code()), bind<&Resume::yes>(flag("yes", "Resume without confirming")));
// Delete takes only the code, with no `--yes` flag.
constexpr auto kDeleteArgs = args(bind<&Delete::code>(code()));
// Two required positionals in order, code then file, so `add-contacts vcpx-… contacts.csv` fills
// both; the two flags are optional.
constexpr auto kAddContactsArgs =
    args(bind<&AddContacts::code>(code()),
         bind<&AddContacts::file>(
             positional("file", Path, "Path to contacts file (.csv | .json | .jsonl | .ndjson)")
                 .required_()),
         bind<&AddContacts::allow_duplicates>(
             flag("allow_duplicates", "Upload contacts even if they are already on the campaign")),
         bind<&AddContacts::accept_tos>(flag("accept_tos", kAcceptTosHelp)));

// The formats list puts each description at column 20.
constexpr std::string_view kAddContactsLongAbout =
    "Add contacts to a campaign from a file.\n\n"
    "Each contact requires a `phone_number` field (E.164, e.g. +15555550100).\n"
    "Every other field becomes an entry in the contact's `data`.\n\n"
    "Formats (dispatched by extension):\n"
    "  .csv             header row with `phone_number`; other columns become string entries in "
    "`data`\n"
    "  .json            array: [{\"phone_number\": \"+1...\", \"name\": \"...\"}]\n"
    "  .jsonl/.ndjson   one JSON object per line";

// `add-contacts` keeps a period in its short about and uses the longer format list as its long
// about.
constexpr Command kCampaignsSubs[] = {
    command<&Campaigns::command, CampaignsList>("list", "List outbound campaigns").aliases_(kLs),
    command<&Campaigns::command, Show>("show", "Show campaign details and status counts",
                                       kShowArgs),
    command<&Campaigns::command, Pause>("pause", "Pause a campaign", kPauseArgs),
    command<&Campaigns::command, Resume>("resume", "Resume a paused campaign", kResumeArgs),
    command<&Campaigns::command, Delete>("delete", "Delete a campaign", kDeleteArgs),
    command<&Campaigns::command, AddContacts>(
        "add-contacts", "Add contacts to a campaign from a file.", kAddContactsArgs)
        .long_about_(kAddContactsLongAbout),
};

// webrtc, widget

constexpr auto kCreateCodeArgs =
    args(bind<&CreateCode::expires_in>(expires_in(kCodeExpiryHelp)),
         bind<&CreateCode::require_token>(
             flag("require_token",
                  "Require callers to present a single-use client token, created by your "
                  "backend")));
// `webrtc_code` is a required positional; the expiry help here states a 3600-second default,
// unlike the create-code wording where leaving it out means permanent.
constexpr auto kCreateClientTokenArgs = args(
    bind<&CreateClientToken::webrtc_code>(
        positional("webrtc_code", Text, "The WebRTC code the token grants access to").required_()),
    bind<&CreateClientToken::expires_in>(
        expires_in("Seconds until the token expires if unused [default: 3600]")));

// Two subcommands, each printing what it creates.
constexpr Command kWebrtcSubs[] = {
    command<&Webrtc::command, CreateCode>("create-code", "Create a WebRTC code and print it",
                                          kCreateCodeArgs),
    command<&Webrtc::command, CreateClientToken>(
        "create-client-token", "Create a single-use client token for a WebRTC code and print it",
        kCreateClientTokenArgs),
};

// The same expiry option and help as `create-code`.
constexpr auto kWidgetArgs = args(bind<&Widget::expires_in>(expires_in(kCodeExpiryHelp)));

// say, update

constexpr auto kSayArgs = args(
    bind<&SayFlags::input>(positional("input", Text, "Text to synthesize").required_()),
    bind<&SayFlags::voice>(option("voice", Choice, "Voice to use")
                               .short_('v')
                               .choices_(voice_possible_values)
                               .default_value_(default_voice())),
    bind<&SayFlags::language>(
        option("language", Text, "Language to speak in").short_('l').default_value_("English")),
    bind<&SayFlags::sampling_rate>(option("sampling_rate", Choice, "Sampling rate in Hz")
                                       .short_('s')
                                       .choices_(sampling_rate_possible_values)
                                       .default_value_(default_sampling_rate())));

// Flags for the root `update`: name, base image and tier, where tier reuses the choices of
// `create`.
constexpr auto kUpdateFlagsArgs = args(
    bind<&UpdateFlags::target>(positional("target", Text, kDirDefaultHelp)),
    bind<&UpdateFlags::no_prompt>(flag("no_prompt",
                                       "Disable interactive prompts; unset fields keep their "
                                       "current values. Auto-enabled when stdin is not a TTY")),
    bind<&UpdateFlags::name>(option("name", Text, "Project name")),
    bind<&UpdateFlags::base_image>(option("base_image", Text, "Sandbox base image")),
    bind<&UpdateFlags::tier>(
        option("tier", Choice, "Instance tier").choices_(tier_possible_values)));

// edge

constexpr auto kModelsArgs = args(bind<&Models::models_dir>(
    option("models_dir", Text, "Directory to download models into [default: ~/.velto/models]")));
// Only the binary directory; its default is named in the help text.
constexpr auto kInstallArgs = args(bind<&Install::bin_dir>(
    option("bin_dir", Text, "Directory to install binaries into [default: ~/.velto/bin]")));

// Nested under `edge install`, giving `velto edge install models`.
constexpr Command kInstallSubs[] = {
    command<&Install::command, Models>("models", "Download model files to ~/.velto/models/",
                                       kModelsArgs),
};
// `install` takes both its own options and the `models` subcommand, attached with a second `false`
// argument.
constexpr Command kEdgeSubs[] = {
    command<&Edge::command, Install>(
        "install", "Download the velto binary, set up the Python environment, and check models",
        kInstallArgs)
        .subcommands_(kInstallSubs, false),
};

// the root

constexpr FixedText<32> kVersionLine{kProgramName, " ", kVersion};

// Built in an immediately invoked constexpr lambda because `visible_short_aliases` and `action`
// are set as fields, not through chained setters.
constexpr auto kRootArgs = args(bind<&Cli::version>([] {
    // Short form `-v`; it is declared on the root, separate from the `-v` that `say` uses for its
    // voice option.
    Arg version = flag("version", "Print version").short_('v');
    // Adds `-V` as a second short form that is shown in help.
    version.visible_short_aliases = "V";
    // Marks the flag as the version request, so the parser can end with the version text instead
    // of a command.
    version.action = ArgAction::Version;
    // The finished Arg is what `bind<&Cli::version>` wraps.
    return version;
}()));

// Help lists visible commands in this order; `sample-project` and `edge` are hidden but still
// found by `find_subcommand`; `logout` and `deploy list` take no arguments.
constexpr Command kRootSubs[] = {
    command<&Cli::command, Login>("login", "Authenticate the CLI with Velto", kLoginArgs),
    command<&Cli::command, Logout>("logout", "Log the CLI out of Velto"),
    command<&Cli::command, CreateFlags>("create", "Create a new Velto project", kCreateArgs)
        .long_about_(kCreateLongAbout),
    command<&Cli::command, Run>("run", "Run the agent locally", kRunArgs)
        .long_about_(kRunLongAbout),
    command<&Cli::command, Deploy>("deploy", "Deploy and manage deployments")
        .subcommands_(kDeploySubs),
    command<&Cli::command, Numbers>("numbers", "Manage phone numbers").subcommands_(kNumbersSubs),
    command<&Cli::command, Conversations>("conversations", "Browse conversations (calls)")
        .subcommands_(kConversationsSubs),
    command<&Cli::command, Org>("org", "Manage organizations").subcommands_(kOrgSubs, false),
    command<&Cli::command, Campaigns>("campaigns", "Manage outbound campaigns")
        .subcommands_(kCampaignsSubs),
    command<&Cli::command, Webrtc>("webrtc", "Manage WebRTC codes").subcommands_(kWebrtcSubs),
    command<&Cli::command, Widget>("widget", "Generate an embeddable web call widget", kWidgetArgs),
    command<&Cli::command, SayFlags>("say", "Generate text-to-speech (TTS) audio from input",
                                     kSayArgs),
    command<&Cli::command, UpdateFlags>("update", "Update project configuration", kUpdateFlagsArgs),
    command<&Cli::command, SampleProject>(
        "sample-project",
        "Log in, scaffold a fixed sample project, then run it (used by install.sh)")
        .hidden_(),
    command<&Cli::command, SelfUpgrade>("self-upgrade",
                                        "Upgrade the velto CLI to the latest version"),
    command<&Cli::command, ExportCliSchema>("export-cli-schema",
                                            "Print a JSON description of every command"),
    command<&Cli::command, Edge>("edge", "Download and install edge binaries and models")
        .subcommands_(kEdgeSubs)
        .hidden_(),
};

// Evaluated at compile time, so the whole tree sits in static storage and start-up builds nothing.
constexpr Command kRoot = [] {
    Command root = root_command("velto", "Velto CLI", kRootArgs);
    // `kVersionLine` is a namespace-scope constant, so the view stored here stays valid for the
    // life of the process; it joins the program name and version with one space.
    root.version = kVersionLine.view();
    // The root subcommands are attached last, after the version line is set.
    return root.subcommands_(kRootSubs);
}();

}  // namespace

// Returns a copy of the compiled-in tree; each call yields the same value.
Command build_cli() {
    return kRoot;
}

}  // namespace velto::cli
