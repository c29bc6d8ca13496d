/*
 * Creates a new agent project folder. run_create_with first settles the folder: a --name flag, a
 * prompted answer or the current folder, with a leading "~/" expanded. It derives and normalizes
 * the project name, then resolves the folder that creation would really make and refuses it if it
 * exists and is not empty. Edge projects branch off there, taking three starter files and the
 * docs. Every other project then goes through call direction, flag checks, base image and
 * language, a ProjectConfig record that agent_source fills in, the written files and config, an
 * optional dependency install and the next-step hints. A failed docs download or dependency
 * install only warns.
 */
#include "create/create.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "api/api.h"
#include "auth/login.h"
#include "config/config.h"
#include "constants/constants.h"
#include "core/text.h"
#include "create/outbound/outbound.h"
#include "create/templates.h"
#include "edge/platform_gate.h"
#include "http/http.h"
#include "numbers/origin_numbers.h"
#include "org/org.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "project/languages.h"
#include "project/project_config.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"
#include "uv/uv.h"

namespace velto {
namespace fs = std::filesystem;
namespace {

// The starter and edge docs are both saved under this name, and the warnings quote it.
constexpr const char* kDocsFileName = "velto-docs.md";
constexpr const char* kRule =
    "------------------------------------------------------------------------";

// Called with no argument, it prints an empty line.
void print_line(const Shown& text = {}) {
    print_out("{}\n", text);
}

// nullopt when the working directory can't be read; callers then show and name the project from
// the path as typed.
std::optional<fs::path> current_dir() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
}

// Path components the way the shell sees them: no empty pieces, no "." after the first.
std::vector<std::string> components(std::string_view path) {
    // Splits on '/', dropping empty pieces and any "." but a leading one, and never resolves "..".
    // Examples: "/a//./b/" gives ["/", "a", "b"], "./x" gives [".", "x"] and "" gives [].
    std::vector<std::string> out;
    // A leading "/" becomes a piece of its own, so "/a" and "a" never match piece by piece.
    if (!path.empty() && path[0] == '/') out.push_back("/");
    std::size_t start = 0;
    // Using <= lets the text after the last slash be read; a trailing slash yields an empty piece,
    // which is dropped.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!piece.empty() && !(piece == "." && !out.empty())) out.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// A missing path passes. An empty directory passes too. A directory with any entry is refused, and
// so is a path that can't be listed, such as a plain file. The error names the path as the user
// typed it.
Result<void> check_target_free(const fs::path& path, const std::string& path_text) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return success();
    const auto refusal = error("directory '{}' already exists and is not empty", path_text);
    fs::directory_iterator it(path, ec);
    if (ec || it != fs::directory_iterator()) return refusal;
    return success();
}

// The starter files land in a folder that was empty or new: anything but a file appearing under
// their names meanwhile is refused rather than written into.
Result<void> write_project_file(const fs::path& folder, const std::string& name,
                                const std::string& text) {
    auto written = platform::write_file_atomic(folder / name, text);
    if (!written) return error("failed to write {}: {}", name, written.error());
    return success();
}

Result<void> make_project_dir(const fs::path& path) {
    auto made = platform::create_dirs(path);
    if (!made) return error("failed to create directory: {}", made.error());
    return success();
}

Shown warning() {
    return style::yellow("Warning:");
}
Shown note() {
    return style::yellow("Note:");
}

// Lists the outbound-only flags that were given, in a fixed order and joined by ", ". A numeric
// flag counts only when it is nonzero, so --max-attempts 0 counts as absent. Example: a campaign
// name and max_attempts 3 give "--campaign-name, --max-attempts".
std::string flag_list(const CreateFlags& f) {
    std::vector<std::string> present;
    if (f.campaign_name) present.push_back("--campaign-name");
    if (f.timezone) present.push_back("--timezone");
    if (!f.origin_numbers.empty()) present.push_back("--origin-number");
    if (f.max_concurrency.value_or(0) != 0) present.push_back("--max-concurrency");
    if (f.max_attempts.value_or(0) != 0) present.push_back("--max-attempts");
    if (f.retry_delay_s.value_or(0) != 0) present.push_back("--retry-delay-s");
    if (f.start_date) present.push_back("--start-date");
    if (f.calling_windows) present.push_back("--calling-windows");
    if (f.description) present.push_back("--description");
    std::string out;
    for (const auto& p : present) {
        out += (out.empty() ? "" : ", ") + p;
    }
    return out;
}

// A --direction flag wins. Without one, a non-interactive run fails. Interactively, inbound is
// always offered. Outbound is selectable only when is_outbound_enabled says so; otherwise it is
// listed with no value, with a hint that depends on login.
Result<CallDirection> choose_direction(const CreateFlags& flags, bool interactive) {
    if (flags.direction) return *flags.direction;
    if (!interactive) return error("--direction required in non-interactive mode");
    std::vector<ChoiceItem> items = {{shown("inbound"), std::string("inbound")}};
    if (is_outbound_enabled()) {
        items.push_back({shown("outbound"), std::string("outbound")});
    } else if (is_logged_in()) {
        items.push_back(
            {shown("outbound (complete the outbound permissions form to enable)"), std::nullopt});
    } else {
        items.push_back(
            {shown("outbound (log in and complete outbound permissions to enable)"), std::nullopt});
    }
    VELTO_TRY_ASSIGN(choice, select_with_disabled("Call direction for this project", items));
    // Any answer but "outbound" reads as inbound.
    return choice == "outbound" ? CallDirection::Outbound : CallDirection::Inbound;
}

// Outbound refuses --phone. Inbound refuses every flag that flag_list reports.
Result<void> check_flags_apply(CallDirection direction, const CreateFlags& flags) {
    if (direction == CallDirection::Outbound && flags.phone) {
        return error(
            "the following flags don't apply to --direction outbound: --phone (use "
            "--origin-number for outbound)");
    }
    if (direction == CallDirection::Inbound) {
        const std::string list = flag_list(flags);
        if (!list.empty()) {
            return error("the following flags don't apply to --direction inbound: {}", list);
        }
    }
    return success();
}

// True when npm install ran and worked. A failed installation is only a warning.
Result<bool> install_dependencies(ProjectLanguage language, const fs::path& folder,
                                  const CreateFlags& flags, bool interactive) {
    // For TypeScript, npm runs only when the session is interactive, --skip-deps is absent, npm
    // answers to --version and the user agrees. Only then can the result be true.
    if (language == ProjectLanguage::TypeScript) {
        if (!interactive || flags.skip_deps || !tool_available()) return false;
        print_line(
            shown("  {} If you use a different package manager (e.g. pnpm or yarn), answer "
                  "\"no\" and install dependencies yourself.",
                  note()));
        VELTO_TRY_ASSIGN(yes, confirm("Install dependencies now with npm?", true));
        if (!yes) return false;
        // No newline here, so " done" lands on the same line; on failure print_line() ends that
        // line before the warning.
        print_out("  {}", style::dim("Installing dependencies..."));
        auto installed = run_npm_install(folder);
        if (installed) {
            print_line(shown(" {}", style::green("done")));
            return true;
        }
        print_line();
        print_line(shown("  {} npm install failed: {}", warning(), installed.error()));
        return false;
    }
    // Python projects run uv sync even without a terminal, unless --skip-deps is given.
    if (flags.skip_deps) {
        print_line(shown("  {}", style::dim("Skipping `uv sync` (--skip-deps).")));
        return false;
    }
    print_out("  {}", style::dim("Installing dependencies..."));
    auto synced = run_uv_sync(folder);
    if (synced) {
        print_line(shown(" {}", style::green("done")));
    } else {
        print_line();
        print_line(shown("  {} uv sync failed: {}", warning(), synced.error()));
    }
    // Always false for Python: the caller only reads the result to decide the npm reminder, which
    // it shows for non-Python projects.
    return false;
}

void print_command(const std::string& command) {
    print_line(shown("    {} {}", style::dim("$"), style::cyan(command)));
}

// Checks the platform before any folder is made, so a refusal leaves nothing on disk. Edge
// projects ask no direction and save no project config.
Result<void> create_edge_project(const fs::path& path, const std::string& project_name,
                                 const std::string& shown_path, const CreateSettings& settings) {
    VELTO_TRY(ensure_edge_platform());
    print_line(style::dim(shown("Setting up edge project: {}", project_name)));
    VELTO_TRY(make_project_dir(path));
    VELTO_TRY(write_project_file(path, "main.py", edge_agent_text()));
    VELTO_TRY(write_project_file(path, "pyproject.toml", render_edge_manifest(project_name)));
    VELTO_TRY(write_project_file(path, "README.md", render_edge_readme(project_name)));
    // A failed docs download only warns; the project still counts as created.
    download_edge_docs(path, settings.docs_origin + "/docs/coding-agent-starter-edge.md");

    const std::string run = run_project_path(shown_path);
    print_line();
    print_line(style::dim(kRule));
    print_line(style::bold_green("SUCCESS: Edge project initialized"));
    print_line(style::dim(kRule));
    print_line();
    print_line(shown("  {} {}", style::dim("Project folder:"), style::cyan(shown_path)));
    print_line();
    print_line(shown("  {}", style::dim("Run your agent on this machine with (the first run "
                                        "installs dependencies):")));
    print_command("velto run --edge " + run);
    print_line();
    print_line(shown("  {}", style::dim("Docs:")));
    print_line(shown("    {}", style::cyan(settings.docs_origin + "/edge")));
    return success();
}

}  // namespace

CreateSettings default_create_settings() {
    return CreateSettings{settings::kDocsOrigin};
}

Result<void> run_create(const CreateFlags& flags) {
    return run_create_with(flags, default_create_settings());
}

bool create_flags_empty(const CreateFlags& f) {
    return !f.campaign_name && !f.timezone && f.origin_numbers.empty() &&
           f.max_concurrency.value_or(0) == 0 && f.max_attempts.value_or(0) == 0 &&
           f.retry_delay_s.value_or(0) == 0 && !f.start_date && !f.calling_windows &&
           !f.description && !f.phone;
}

// False when there is no org id, the org list can't be fetched or the current org is not in it:
// every failure reads as "not enabled".
bool is_outbound_enabled() {
    auto org_id = require_org_id();
    if (!org_id) return false;
    auto orgs = fetch_orgs();
    if (!orgs) return false;
    for (const auto& org : *orgs) {
        if (org.org_id == *org_id) return org.outbound_enabled;
    }
    return false;
}

// Logs in first when needed, interactively only, then requires outbound to be enabled. Otherwise
// it fails with a link to the compliance page under api_base_url.
Result<void> ensure_outbound_access(bool interactive) {
    if (!is_logged_in()) {
        if (!interactive) {
            return error("outbound campaigns require authentication. Run {} first.",
                         style::yellow("velto login"));
        }
        print_line(shown("  {}", style::dim("Login required for outbound campaigns...")));
        VELTO_TRY(run_login(false));
    }
    if (is_outbound_enabled()) return success();
    VELTO_TRY_ASSIGN(base, api_base_url());
    return error(
        "Outbound calling isn't enabled for your organization yet. Complete the outbound "
        "permissions form at {}",
        style::cyan(base + "/dashboard/compliance"));
}

// True only when `npm --version` starts and exits successfully.
bool tool_available() {
    platform::ProcessSpec spec;
    spec.program = "npm";
    spec.args = {"--version"};
    auto out = platform::run_captured(spec);
    return out && out->status.success();
}

// Two errors: npm could not be started, or it exited with a failure, with its output quoted over
// several lines.
Result<void> run_npm_install(const fs::path& folder) {
    platform::ProcessSpec spec;
    spec.program = "npm";
    spec.args = {"install"};
    spec.cwd = folder;
    auto out = platform::run_captured(spec);
    if (!out) return error("Failed to invoke npm (is Node.js installed?): {}", out.error());
    if (!out->status.success()) {
        // npm's complaint spans several lines.
        return error("npm install failed ({}): {}", platform::describe_exit(out->status),
                     multi_line(platform::failure_output(*out)));
    }
    return success();
}

// Only a "~/" prefix is expanded; "~" alone, "~user" or a missing home leave the text as it is.
// Example: "~/proj" with home /home/u gives "/home/u/proj".
std::string expand_home(const std::string& text, const std::optional<fs::path>& home) {
    if (text.size() < 2 || text.compare(0, 2, "~/") != 0 || !home) return text;
    return (*home / text.substr(2)).string();
}

// nullopt for an empty path or one ending in "/", "." or "..". Example: "a/b/" gives "b", "a/.."
// gives nullopt.
std::optional<std::string> last_path_component(std::string_view path) {
    auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    const auto& last = parts.back();
    if (last == "/" || last == "." || last == "..") return std::nullopt;
    return last;
}

// When the path's pieces start with the current folder's, the rest is joined with "/"; otherwise
// the path is returned as typed. Example: cwd /home/u and path "/home/u/p/q" give "p/q"; the cwd
// itself gives "".
std::string shown_project_path(const std::string& path_text, const std::optional<fs::path>& cwd) {
    if (!cwd) return path_text;
    const auto path_parts = components(path_text);
    const auto cwd_parts = components(cwd->string());
    if (path_parts.size() < cwd_parts.size()) return path_text;
    for (std::size_t i = 0; i < cwd_parts.size(); ++i) {
        if (path_parts[i] != cwd_parts[i]) return path_text;
    }
    std::string rest;
    for (std::size_t i = cwd_parts.size(); i < path_parts.size(); ++i) {
        rest += (rest.empty() ? "" : "/") + path_parts[i];
    }
    return rest;
}

// Makes the shown path usable as a command argument, then shell-quotes it: "" becomes "./", "."
// and "/" stay, and any text not starting with "/" or "./" gets "./" in front. Example: "p/q"
// gives './p/q' once quoted.
std::string run_project_path(const std::string& shown) {
    std::string path = shown;
    if (path.empty()) {
        path = "./";
    } else if (path == "." || path == "/") {
        // stays
    } else if (path.rfind('/', 0) != 0 && path.rfind("./", 0) != 0) {
        path = "./" + path;
    }
    return shell_quote(path);
}

// Failure to fetch or write only warns; a failed fetch also points at the URL so the docs can be
// read there.
void download_starter_docs(const fs::path& folder, const std::string& url) {
    auto body = fetch_url_string(url);
    if (!body) {
        print_line(shown("  {} failed to download velto-docs.md: {}", warning(), body.error()));
        print_line(shown("  {} skipping; see {}", note(), url));
        return;
    }
    auto written = platform::write_file_atomic(folder / kDocsFileName, *body);
    if (!written) {
        print_line(shown("  {} failed to write velto-docs.md: {}", warning(), written.error()));
    }
}

// Unlike the starter docs, a 4xx or 5xx status is checked here, and the body goes through
// utf8_lossy before it is written.
void download_edge_docs(const fs::path& folder, const std::string& url) {
    auto fetch = [&]() -> Result<void> {
        VELTO_TRY_ASSIGN(resp, fetch_url_response(url));
        if (resp.status >= 400 && resp.status <= 599) {
            return error("HTTP {} from {}", status_with_reason(resp.status), url);
        }
        return platform::write_file_atomic(folder / kDocsFileName, utf8_lossy(resp.body));
    };
    auto done = fetch();
    if (!done) {
        print_line(shown("  {} failed to get velto-docs.md: {}", warning(), done.error()));
        print_line(shown("  {} skipping; see {}", note(), url));
    }
}

namespace {

// The path as given, asked for or the current folder, with a leading ~ expanded.
Result<std::string> project_path_text(const CreateFlags& flags, bool interactive,
                                      const std::optional<fs::path>& cwd) {
    // Order of sources: a non-empty --name, then a prompt that offers the current folder's last
    // piece (or "."), then "." when no one can answer. An empty answer is refused.
    std::string path_text;
    if (flags.name && !flags.name->empty()) {
        path_text = *flags.name;
    } else if (interactive) {
        std::string fallback = ".";
        if (cwd) fallback = last_path_component(cwd->string()).value_or(".");
        VELTO_TRY_ASSIGN(answer, input_text_with_initial("Project name", fallback));
        if (answer.empty()) return error("project name cannot be empty");
        path_text = answer;
    } else {
        path_text = ".";
    }
    return expand_home(path_text, platform::home_dir());
}

// The name the project takes from its path ("." and ".." from the current folder).
std::string project_name_source(const std::string& path_text, const std::optional<fs::path>& cwd) {
    // Example: "." with cwd /home/u/work gives "work". When neither the path nor the cwd has a
    // usable last piece, the raw text goes on to normalize_project_name.
    if (auto last = last_path_component(path_text)) return *last;
    if (auto cwd_last = cwd ? last_path_component(cwd->string()) : std::nullopt) return *cwd_last;
    return path_text;
}

// Every check and write goes to the folder that creating the path really makes ("missing/.."
// is the current folder), not to the path as written.
Result<fs::path> creation_target(const std::string& path_text) {
    auto resolved = platform::resolve_for_creation(fs::path(path_text));
    if (!resolved) return error("failed to create directory: {}", resolved.error());
    VELTO_TRY(check_target_free(*resolved, path_text));
    return *resolved;
}

ProjectConfig new_project_record(const std::string& project_name, CallDirection direction,
                                 const std::string& base_image, const CreateFlags& flags) {
    // Defaults are tier VeltoLite, one replica and the health check on. org_id is set only when
    // require_org_id gives one.
    ProjectConfig record = new_project_config();
    record.project_id = new_project_id();
    if (auto org_id = require_org_id()) record.org_id = *org_id;
    record.name = project_name;
    record.call_direction = direction;
    record.base_image = base_image;
    record.tier = flags.tier.value_or(Tier::VeltoLite);
    record.replicas = flags.replicas.value_or(1);
    record.enable_healthcheck = true;
    return record;
}

// The agent's source: an inbound agent with its phone number, or an outbound one with its
// campaign. Fills in the record on the way.
Result<std::string> agent_source(ProjectLanguage language, const std::string& project_name,
                                 const CreateFlags& flags, bool interactive,
                                 ProjectConfig& record) {
    // Inbound: the phone number comes from --phone or a prompt, is stored in the record and goes
    // into the template. Outbound: an interactive run with no campaign flags may take the default
    // campaign; otherwise the given flags configure it. The campaign code then fills the outbound
    // template.
    if (record.call_direction == CallDirection::Inbound) {
        VELTO_TRY(prompt_agent_phone(record, flags.phone, interactive));
        return render_inbound_agent(language, record.phone_number);
    }
    Result<std::string> code = error("");
    if (interactive && create_flags_empty(flags)) {
        VELTO_TRY_ASSIGN(use_defaults,
                         confirm("Use default settings for outbound campaign? You can change "
                                 "these later.",
                                 true));
        code = use_defaults ? create_default_campaign(project_name, flags, record)
                            : configure_campaign(project_name, flags, record, interactive);
    } else {
        code = configure_campaign(project_name, flags, record, interactive);
    }
    if (!code) return code.error();
    return render_outbound_agent(language, *code);
}

Result<void> write_project_files(const fs::path& path, ProjectLanguage language,
                                 const std::string& project_name, const ProjectConfig& record,
                                 const std::string& agent_text, const CreateSettings& settings) {
    // Writes in order: folder, entry file, manifest, README, project config, docs. It stops at the
    // first failure; files already written stay.
    VELTO_TRY(make_project_dir(path));
    const bool python = language == ProjectLanguage::Python;
    // Python gets main.py and pyproject.toml; every other language gets main.ts and package.json.
    const std::string entry = python ? "main.py" : "main.ts";
    VELTO_TRY(write_project_file(path, entry, agent_text));
    VELTO_TRY(write_project_file(path, python ? "pyproject.toml" : "package.json",
                                 render_manifest(language, project_name)));
    const std::string direction_text =
        record.call_direction == CallDirection::Outbound ? "outbound" : "inbound";
    auto readme = render_readme(project_name, direction_text, entry);
    if (!readme) return error("failed to render README.md: {}", readme.error());
    if (auto written = platform::write_file_atomic(path / "README.md", *readme); !written) {
        return error("failed to write README.md: {}", written.error());
    }
    VELTO_TRY(save_project_config(path, record));
    download_starter_docs(path, settings.docs_origin + "/docs/coding-agent-starter.md");
    return success();
}

void print_created(const std::string& shown_path, const ProjectConfig& record, bool npm_needed,
                   const CreateSettings& settings) {
    const std::string run = run_project_path(shown_path);
    print_line();
    print_line(style::dim(kRule));
    print_line(style::bold_green("SUCCESS: Project initialized"));
    print_line(style::dim(kRule));
    print_line(style::white("Your project is initialized in the ") +
               style::bold_bright_cyan(shown_path) + style::white(" folder."));
    // Only inbound projects have a phone number to show.
    if (record.phone_number) {
        print_line();
        print_line(shown("  {} {}", style::dim("Phone number:"),
                         style::cyan(format_phone(*record.phone_number))));
    }
    print_line();
    print_line(shown("  {} {}", style::dim("Project folder:"), style::cyan(shown_path)));
    // npm_needed means a non-Python project whose npm install did not run or failed.
    if (npm_needed) {
        print_line();
        print_line(shown("  {}", style::yellow("Required: install dependencies before running:")));
        print_command("npm install --prefix " + run);
    }
    print_line();
    print_line(shown("  {}", style::dim("Run your agent with:")));
    print_command("velto run " + run);
    print_line();
    print_line(shown("  {}", style::dim("[Optional] Host your project on Velto's servers:")));
    print_command("velto deploy up " + run);
    print_line();
    print_line(shown("  {}", style::dim("Docs:")));
    print_line(shown("    {}", style::cyan(settings.docs_origin + "/docs/agent")));
}

}  // namespace

Result<void> run_create_with(const CreateFlags& flags, const CreateSettings& settings) {
    const bool interactive = is_interactive(flags.no_prompt);
    const auto cwd = current_dir();
    // The path is settled and checked before any direction or campaign question, so an occupied
    // folder fails before the user answers anything.
    VELTO_TRY_ASSIGN(path_text, project_path_text(flags, interactive, cwd));
    VELTO_TRY_ASSIGN(project_name, normalize_project_name(project_name_source(path_text, cwd)));
    VELTO_TRY_ASSIGN(path, creation_target(path_text));

    const std::string shown_path = shown_project_path(path_text, cwd);
    // Edge creation returns here: none of the steps below apply to it.
    if (flags.edge) return create_edge_project(path, project_name, shown_path, settings);

    print_line(style::dim(shown("Setting up project: {}", project_name)));
    VELTO_TRY_ASSIGN(direction, choose_direction(flags, interactive));
    VELTO_TRY(check_flags_apply(direction, flags));
    // Only a direction given by flag needs this check; the menu offers outbound only when
    // is_outbound_enabled already holds.
    if (direction == CallDirection::Outbound && flags.direction) {
        VELTO_TRY(ensure_outbound_access(interactive));
    }
    VELTO_TRY_ASSIGN(base_image,
                     resolve_base_image(flags.base_image, interactive, default_base_image()));
    // A base image with no known language is treated as Python.
    const ProjectLanguage language =
        base_image_language(base_image).value_or(ProjectLanguage::Python);

    // The record is built before agent_source, which fills in the phone or campaign, and is saved
    // with the files after it.
    ProjectConfig record = new_project_record(project_name, direction, base_image, flags);
    VELTO_TRY_ASSIGN(agent_text, agent_source(language, project_name, flags, interactive, record));
    VELTO_TRY(write_project_files(path, language, project_name, record, agent_text, settings));
    VELTO_TRY_ASSIGN(npm_installed, install_dependencies(language, path, flags, interactive));
    print_created(shown_path, record, language != ProjectLanguage::Python && !npm_installed,
                  settings);
    return success();
}

}  // namespace velto
