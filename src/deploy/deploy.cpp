/*
 * Carries out the deploy subcommands other than up. run_deploy sends each parsed subcommand to its
 * handler. Most handlers first turn the user's argument into a DeployTarget through
 * resolve_deploy_target, then call the service and print labelled, styled rows built with
 * field_line. scale goes through check_project_org and writes the project file only after the
 * service accepts the change. The steps that stop or delete ask first: down asks yes/no unless
 * told yes, and purge needs a terminal and a typed word. changed compares a freshly computed
 * bundle hash with the one the service recorded.
 */
#include "deploy/deploy.h"

#include <cstdio>

#include "core/json_reader.h"
#include "core/utf8.h"
#include "deploy/bundle.h"
#include "deploy/polling.h"
#include "deploy/records.h"
#include "deploy/service.h"
#include "platform/dir_listing.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

// Upper bound for scale. Zero is handled separately as a request to stop, so accepted counts run
// from 1 to this value.
constexpr std::uint32_t kMaxReplicas = 20;
// Upper bound for --tail. Asking for exactly 1000 lines is accepted; 1001 is refused before any
// service call.
constexpr std::uint32_t kMaxTail = 1000;

// One indented row of a details block: the label dimmed, then the value as already shown, then a
// newline. Blocks are built by concatenating these rows.
Shown field_line(const Showable& label, const Showable& value) {
    return shown("  {} {}\n", style::dim(label), value.text());
}

// A folder target with a configured name shows that name. An id target, or a project file without
// a name, falls back to the project id.
std::string shown_name(const DeployTarget& t) {
    if (t.config && t.config->name) return *t.config->name;
    return t.project_id;
}

// Compares byte by byte, lowering only A to Z by adding 32, so 'Delete' matches 'DELETE' but
// non-ASCII letters must match exactly. Strings of different lengths fail at once.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Loads the project file and copies its project_id into the out-parameter. A file without one is
// an error that names the project file.
Result<ProjectConfig> load_with_project_id(const fs::path& dir, std::string& project_id) {
    VELTO_TRY_ASSIGN(cfg, load_project_config(dir));
    if (!cfg.project_id) return error("Missing project_id in {}", kProjectFileName);
    project_id = *cfg.project_id;
    return cfg;
}

// With no target it lists every deployment instead. If the JSON answer has an error member, that
// text is returned as the failure. If the status cannot be read, the block still prints, as
// Pending with no reason and no replica counts.
Result<void> show_status(const Status& args) {
    if (!args.target) return list_deployments();
    VELTO_TRY_ASSIGN(target, resolve_deploy_target(args.target));
    auto answer = get_project_status(target.project_id);
    if (answer.failure) return answer.failure->message;
    const JsonDocument& status_doc = *answer.value;
    if (auto err = text_member(status_doc.value, "error")) return error("{}", *err);
    Shown text = field_line("Name:", shown_name(target));
    auto read = read_status_answer(status_doc);
    SandboxStatusResponse status =
        read ? *read : SandboxStatusResponse{SandboxState::Pending, {}, {}, {}};
    const std::string state_name = fmt_sandbox_state(status.state);
    Shown state;
    switch (status.state) {
        case SandboxState::Running:
            state = style::green(state_name);
            break;
        case SandboxState::Completed:
            state = style::dim(state_name);
            break;
        case SandboxState::Error:
            state = style::red(state_name);
            break;
        case SandboxState::Pending:
        case SandboxState::Unknown:
            state = style::yellow(state_name);
            break;
    }
    text += field_line("Status:", state);
    // Only Error shows the service's reason, or a fixed fallback. Pending and Unknown show the
    // launch-phase text derived from the reason. Running and Completed show no reason.
    if (status.state == SandboxState::Error) {
        text += field_line("Reason:", status.reason.value_or("unknown error"));
    } else if (status.state == SandboxState::Pending || status.state == SandboxState::Unknown) {
        text += field_line("Reason:", launch_phase_text(status.reason));
    }
    // Replicas print only when both counts are present; for example, 2 ready out of 3 prints as
    // 2/3.
    if (status.ready_replicas && status.replicas)
        text += field_line("Replicas:", shown("{}/{}", *status.ready_replicas, *status.replicas));
    if (target.config && target.config->phone_number)
        text += field_line("Number:", *target.config->phone_number);
    print_out(text);
    return success();
}

// A count of zero is refused, pointing to deploy down instead. The saved replica count changes
// only after the service accepts the new count, so a failed call leaves the project file as it
// was.
Result<void> scale(const Scale& args) {
    if (args.replicas == 0)
        return error("To stop a deployment, run {} instead.", style::cyan("velto deploy down"));
    if (args.replicas > kMaxReplicas)
        return error("replicas must be between 1 and 20, got {}", args.replicas);
    VELTO_TRY_ASSIGN(dir, resolve_project_dir(args.dir));
    VELTO_TRY_ASSIGN(cfg, load_project_config(dir));
    // This runs before project_id is checked, so an org mismatch is raised, and may switch the
    // active org, even for a file that then fails for lacking an id.
    VELTO_TRY(check_project_org(dir, cfg));
    if (!cfg.project_id) return error("Missing project_id in {}", kProjectFileName);
    std::string name = cfg.name.value_or(*cfg.project_id);
    VELTO_TRY(scale_deployment(shown("Scaling '{}' to {}", name, args.replicas), *cfg.project_id,
                               args.replicas));
    cfg.replicas = args.replicas;
    VELTO_TRY(save_project_config(dir, cfg));
    print_out("{}{}", field_line("Name:", name),
              field_line("Replicas:", shown("{}", args.replicas)));
    return success();
}

// An explicit --id is parsed as a project id and skips the folder lookup, so the name shown is
// then the id itself.
Result<void> down(const Down& args) {
    DeployTarget target;
    if (args.id) {
        VELTO_TRY_ASSIGN(id, parse_project_id(*args.id));
        target.project_id = std::move(id);
    } else {
        VELTO_TRY_ASSIGN(resolved, resolve_deploy_target(args.target));
        target = std::move(resolved);
    }
    std::string name = shown_name(target);
    if (!args.yes) {
        VELTO_TRY_ASSIGN(yes, confirm(shown("Stop deployment '{}'?", name), false));
        if (!yes) {
            print_out("Cancelled. Deployment '{}' is still running.\n", name);
            return success();
        }
    }
    // stop_deployment fills in the status of a failed request. A 404 prints a warning and then the
    // usual Stopped rows; any other failure is returned.
    std::optional<long> failed_status;
    auto stopped = stop_deployment(target.project_id, failed_status);
    if (!stopped) {
        if (failed_status != 404) return stopped.error();
        print_out("{} Deployment not found on server\n", style::yellow("Warning:"));
    }
    print_out("{}{}Run {} to restart\n", field_line("Name:", name),
              field_line("Status:", style::red("Stopped")), style::cyan("velto deploy up"));
    return success();
}

// The label includes the configured name only when that name is non-blank after trimming, e.g.
// 'billing' (kx-…); otherwise it is just the quoted id.
Result<void> purge(const Purge& args) {
    VELTO_TRY_ASSIGN(target, resolve_deploy_target(args.target));
    Shown label = shown("'{}'", target.project_id);
    if (target.config && target.config->name &&
        !trim_unicode_whitespace(*target.config->name).empty())
        label = shown("'{}' ({})", *target.config->name, target.project_id);
    // No flag skips the typed confirmation, so without a terminal this always fails and deletes
    // nothing.
    if (!is_interactive(false))
        return error(
            "`velto deploy purge` permanently deletes {} and cannot be undone, so it has no "
            "non-interactive mode. Run it from a terminal.",
            label);
    print_out("{} {} and everything associated with it.\n{}\n\n",
              style::bold_red("This will PERMANENTLY DELETE"), label,
              style::red("This cannot be undone."));
    VELTO_TRY_ASSIGN(answer, input_text(shown("Type {} to confirm", style::bold_red("DELETE"))));
    // The answer is trimmed of Unicode whitespace and compared ignoring ASCII case, so ' delete '
    // confirms. Any other answer cancels and still returns success.
    if (!equals_ignoring_ascii_case(trim_unicode_whitespace(answer), "DELETE")) {
        print_out("Cancelled. {} was not purged.\n", label);
        return success();
    }
    VELTO_TRY(purge_project(shown("Purging {}", label), target.project_id));
    print_out("{}{}", field_line("Name:", shown_name(target)),
              field_line("Status:", style::red("Purged")));
    return success();
}

Result<void> logs(const Logs& args) {
    if (args.tail > kMaxTail) return error("--tail cannot exceed {}", kMaxTail);
    VELTO_TRY_ASSIGN(target, resolve_deploy_target(args.target));
    VELTO_TRY_ASSIGN(value, fetch_logs(target.project_id, args.tail));
    auto entries = read_log_entries(value);
    // When no entries are read, a note prints and the command succeeds.
    if (entries.empty()) {
        print_out("No logs available\n");
        return success();
    }
    Shown text;
    // The agent's own output, written as it logged it (its escapes and line breaks included):
    // the user asked to see the log itself. The timestamp is the service's, one line like any
    // other value.
    for (const auto& e : entries)
        text += shown("[{}] {}\n", e.timestamp, pass_through(e.text));
    print_out(text);
    return success();
}

// The build comes from --id when given. Otherwise it comes from the folder's project_id, whose
// project info supplies the build id. A project the service has no info for is an error.
Result<void> build_logs(const BuildLogs& args) {
    std::string build_id;
    if (args.id) {
        build_id = *args.id;
    } else {
        VELTO_TRY_ASSIGN(dir, resolve_project_dir(args.target));
        std::string project_id;
        VELTO_TRY(load_with_project_id(dir, project_id));
        VELTO_TRY_ASSIGN(info, get_project_info(project_id));
        if (!info) return error("No build found for this project. Run `velto deploy up` first.");
        build_id = info->cloud_build_id;
    }
    VELTO_TRY_ASSIGN(value, fetch_build_logs(build_id));
    // Anything other than an object with a string logs_url is reported as no link.
    if (!value.is_object() || !value.contains("logs_url") || !value["logs_url"].is_string())
        return error("No logs URL returned by server");
    // A link from the service, not the log itself: one line like any other value.
    print_out("{}\n\n  {}\n",
              style::dim("Open this link to view build logs (expires after a few minutes):"),
              style::cyan(value["logs_url"].get<std::string>()));
    return success();
}

// Hashes the folder locally without building an archive, then compares that hash with the one in
// the service's project info. There are three outcomes: never deployed, unchanged, or changed.
Result<void> changed(const Changed& args) {
    VELTO_TRY_ASSIGN(dir, resolve_project_dir(args.dir));
    if (!has_project_file(dir))
        return error("No {} config found. Run this command from a velto project directory.",
                     kProjectFileName);
    std::string project_id;
    VELTO_TRY(load_with_project_id(dir, project_id));
    VELTO_TRY_ASSIGN(hash, compute_bundle_hash(dir));
    VELTO_TRY_ASSIGN(info, get_project_info(project_id));
    if (!info) {
        print_out("{}\n", style::dim("Project has not been deployed yet"));
    } else if (info->bundle_hash == hash) {
        print_out("{}\n", style::green("No changes since last deploy"));
    } else {
        print_out("{}\n", style::yellow("Code has changed since last deploy"));
    }
    return success();
}

}  // namespace

// The order of checks matters. A 'kx-' argument is first tried as an id. Then the argument, or the
// current folder when none is given, is tried as a project folder with a project_id. Only then is
// an argument tried as an id once more. So a folder whose project file lacks project_id falls
// through to the id parse and then to the error.
Result<DeployTarget> resolve_deploy_target(const std::optional<std::string>& target) {
    if (target && target->size() >= 3 && target->starts_with("kx-")) {
        if (auto id = parse_project_id(*target)) return DeployTarget{*id, std::nullopt};
    }
    fs::path dir = target ? fs::path(*target) : fs::path(".");
    if (platform::is_directory(dir) && has_project_file(dir)) {
        VELTO_TRY_ASSIGN(cfg, load_project_config(dir));
        if (cfg.project_id) {
            std::string id = *cfg.project_id;
            return DeployTarget{std::move(id), std::move(cfg)};
        }
    }
    if (!target)
        return error("No deployment specified and no {} config found in current directory",
                     kProjectFileName);
    if (auto id = parse_project_id(*target)) return DeployTarget{*id, std::nullopt};
    return error("'{}' is not a valid path or project id", *target);
}

// A non-array answer and an empty array both print the dim note instead of a table.
Result<void> list_deployments() {
    VELTO_TRY_ASSIGN(value, list_deployments_json());
    if (!value.is_array() || value.empty()) {
        print_out("{}\n", style::dim("No deployments found"));
        return success();
    }
    print_table(deployments_table(value));
    return success();
}

// Each alternative listed maps to one handler. Update only returns a message pointing to the
// top-level update command.
Result<void> run_deploy(const DeployCommand& command) {
    return std::visit(
        [](const auto& sub) -> Result<void> {
            using T = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<T, Up>) return deploy_up(sub);
            if constexpr (std::is_same_v<T, Scale>) return scale(sub);
            if constexpr (std::is_same_v<T, Down>) return down(sub);
            if constexpr (std::is_same_v<T, Purge>) return purge(sub);
            if constexpr (std::is_same_v<T, DeployList>) return list_deployments();
            if constexpr (std::is_same_v<T, Status>) return show_status(sub);
            if constexpr (std::is_same_v<T, Update>)
                return error("`velto deploy update` has moved. Run `{}` instead.",
                             style::cyan("velto update"));
            if constexpr (std::is_same_v<T, Logs>) return logs(sub);
            if constexpr (std::is_same_v<T, BuildLogs>) return build_logs(sub);
            if constexpr (std::is_same_v<T, Changed>) return changed(sub);
        },
        command);
}

}  // namespace velto
