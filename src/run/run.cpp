/*
 * Runs the project's agent as a child process on this machine and prepares Python projects for the
 * wakeword feature. run_agent hands the --edge road to run_agent_on_device; otherwise it resolves
 * the folder and language, installs signal handlers, starts the agent through spawn_agent (node
 * with tsx, or uv) and waits for it in the foreground, turning an unsuccessful end into a "run
 * failed" error. project_uses_wakeword walks the folder tree for Python files that mention
 * on_wakeword. ensure_wakeword_extra reads the pyproject.toml dependencies, asks
 * wakeword_requirement for a rewritten SDK requirement and runs `uv add` only when one comes back.
 */
#include "run/run.h"

#include <set>
#include <system_error>

#include "core/toml.h"
#include "http/http.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "project/project_config.h"
#include "run/edge_server.h"
#include "ui/output.h"
#include "ui/style.h"
#include "uv/uv.h"

namespace velto {
namespace fs = std::filesystem;
namespace {

// The error code turns failures such as a denied permission into "absent" instead of an exception.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Characters allowed in a package name; the name in a requirement ends at the first other
// character, such as "[", a blank or ">".
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string trim_start(std::string_view s) {
    auto first = s.find_first_not_of(" \t\r\n\v\f");
    return first == std::string_view::npos ? std::string() : std::string(s.substr(first));
}

// Any name starting with "." counts as hidden; an empty name does not.
bool skipped_folder(const std::string& name) {
    return (!name.empty() && name[0] == '.') || name == "node_modules" || name == "__pycache__" ||
           name == "venv";
}

// Links are followed, so a folder is searched once only: links back up the tree would
// otherwise make the walk endless.
bool search_wakeword(const fs::path& folder, std::set<fs::path>& visited) {
    std::error_code ec;
    auto real = fs::canonical(folder, ec);
    // The canonical path makes two link routes to one folder compare equal; a folder that cannot
    // be resolved, or was seen before, adds nothing.
    if (ec || !visited.insert(real).second) return false;
    // An unreadable folder gives false rather than an error, so the search goes on with its
    // siblings.
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    // The first iteration error ends this folder's listing; the entries not yet reached are not
    // searched.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code type_ec;
        // is_directory follows links, so a link to a folder is searched too; when the type cannot
        // be read the entry is treated as a file.
        if (entry.is_directory(type_ec)) {
            if (!skipped_folder(name) && search_wakeword(entry.path(), visited)) return true;
            continue;
        }
        // Only names ending in ".py" are read; a bare ".py" also passes.
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".py") != 0) continue;
        auto text = platform::read_regular_file(entry.path());
        // An unreadable file is skipped; the match is a plain substring, so a comment or a string
        // that mentions on_wakeword also counts.
        if (text && text->find("on_wakeword") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

ErrorMessage run_failed_error(const platform::ExitStatus& status) {
    return error("run failed ({})", platform::describe_exit(status));
}

ErrorMessage cancelled_error() {
    return error("Cancelled");
}

Result<platform::Child> spawn_agent(ProjectLanguage language, const fs::path& folder,
                                    const std::vector<std::string>& extra_args,
                                    const std::vector<std::pair<std::string, std::string>>& env,
                                    bool capture_stderr, platform::ChildSignals* signals) {
    platform::ProcessSpec spec;
    if (language == ProjectLanguage::TypeScript) {
        spec.program = "node";
        spec.args = {"--import", "tsx", "main.ts"};
    } else {
        VELTO_TRY_ASSIGN(uv, ensure_uv());
        spec.program = uv;
        spec.args = {"run", "main.py"};
    }
    // Extra arguments come after the script name, so they reach the agent and not node or uv.
    spec.args.insert(spec.args.end(), extra_args.begin(), extra_args.end());
    spec.cwd = folder;
    for (const auto& [name, value] : env)
        spec.env.emplace_back(name, value);
    spec.stderr_mode = capture_stderr ? platform::Stdio::Pipe : platform::Stdio::Inherit;
    if (signals) {
        (void)signals->wait(std::chrono::milliseconds(0));
        if (signals->interrupted() || signals->terminated()) return cancelled_error();
    }
    auto child = platform::spawn_process(spec);
    if (!child) return error("Failed to spawn {}: {}", spec.program, child.error());
    return std::move(child).value();
}

Result<void> run_agent(const std::optional<std::string>& target, bool edge,
                       const std::vector<std::string>& args) {
    if (edge) return run_agent_on_device(target, args);
    VELTO_TRY_ASSIGN(folder, resolve_project_dir(target));
    VELTO_TRY_ASSIGN(language, detect_project_language(folder));
    // Only the folder's existence is checked, not its contents.
    if (language == ProjectLanguage::TypeScript &&
        !path_exists(fs::path(folder) / "node_modules")) {
        return error(
            "No node_modules found in {}. Run 'npm install' (or your preferred package manager) "
            "first.",
            fs::path(folder).string());
    }
    // Installed before the start, so a signal meant for the agent is never missed.
    auto signals = platform::ChildSignals::install();
    // When the handlers could not be installed, the agent starts without the cancel check and is
    // waited for plainly.
    VELTO_TRY_ASSIGN(child,
                     spawn_agent(language, folder, args, {}, false, signals ? &*signals : nullptr));
    auto status =
        signals ? platform::wait_foreground(child, *signals) : platform::wait_process(child);
    if (!status) return error("Failed to wait for child: {}", status.error());
    // Both a non-zero exit code and an end by signal become "run failed" with the status
    // described.
    if (!status->success()) return run_failed_error(*status);
    return success();
}

bool project_uses_wakeword(const fs::path& folder) {
    std::set<fs::path> visited;
    return search_wakeword(folder, visited);
}

// Each run of separators collapses to one "-", even at the start: "Velto__SDK" gives "velto-sdk"
// and "_x" gives "-x".
std::string normalize_package_name(std::string_view name) {
    std::string out;
    bool in_run = false;
    for (char c : name) {
        if (c == '-' || c == '_' || c == '.') {
            if (!in_run) out += '-';
            in_run = true;
            continue;
        }
        in_run = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Only the first dependency whose name normalizes to "velto-sdk" decides; the later ones are never
// looked at.
std::optional<std::string> wakeword_requirement(const std::vector<std::string>& dependencies) {
    for (const auto& raw : dependencies) {
        // Leading blanks are trimmed first, else the name would end at once and be empty.
        const std::string dep(trim_unicode_whitespace(raw));
        std::size_t name_end = 0;
        while (name_end < dep.size() && is_name_char(dep[name_end]))
            ++name_end;
        const std::string name = dep.substr(0, name_end);
        if (normalize_package_name(name) != "velto-sdk") continue;

        const std::string after = trim_start(std::string_view(dep).substr(name_end));
        std::vector<std::string> extras;
        // Without an extras list, the tail keeps everything after the name: "velto-sdk>=1.2"
        // becomes "velto-sdk[wakeword]>=1.2".
        std::string tail = dep.substr(name_end);
        auto close = after.find(']');
        // An extras list counts only when "[" follows the name, blanks allowed, and a "]" exists;
        // e.g. "velto_sdk [audio] >=1.0" gives extras {"audio"} and tail " >=1.0", so the result
        // is "velto_sdk[audio,wakeword] >=1.0".
        if (!after.empty() && after[0] == '[' && close != std::string::npos) {
            std::string_view list = std::string_view(after).substr(1, close - 1);
            while (true) {
                auto comma = list.find(',');
                // Empty pieces are dropped, so "[a,,b]" yields a and b and "[]" yields nothing.
                std::string piece(trim_unicode_whitespace(list.substr(0, comma)));
                if (!piece.empty()) extras.push_back(piece);
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
            for (const auto& extra : extras) {
                // Compared normalized, so "WAKEWORD" also counts as present and nothing is
                // rewritten.
                if (normalize_package_name(extra) == "wakeword") return std::nullopt;
            }
            tail = after.substr(close + 1);
        }
        extras.push_back("wakeword");
        std::string joined;
        for (const auto& e : extras)
            joined += (joined.empty() ? "" : ",") + e;
        return name + "[" + joined + "]" + tail;
    }
    // No SDK dependency at all: the plain requirement is added.
    return std::string("velto-sdk[wakeword]");
}

Result<void> ensure_wakeword_extra(const fs::path& folder) {
    const fs::path manifest = folder / "pyproject.toml";
    VELTO_TRY_ASSIGN(text, read_project_text(manifest));
    auto doc = parse_toml(text);
    if (!doc) return error("Failed to parse {}: {}", manifest.string(), doc.error());
    std::vector<std::string> dependencies;
    // An absent [project] table, a missing dependencies key or a value that is not an array leaves
    // the list empty, which leads to adding "velto-sdk[wakeword]"; items that are not strings are
    // skipped.
    if (const auto* deps = (*doc)["project"]["dependencies"].as_array()) {
        for (const auto& item : *deps) {
            if (auto s = item.value<std::string>()) dependencies.push_back(*s);
        }
    }
    auto requirement = wakeword_requirement(dependencies);
    if (!requirement) return success();

    print_err("{} Adding {} to this project…\n", style::bold_cyan("→"), style::cyan(*requirement));
    VELTO_TRY_ASSIGN(uv, ensure_uv());
    platform::ProcessSpec spec;
    spec.program = uv;
    // The requirement goes in as one argument with no shell, so its brackets and version operators
    // need no quoting.
    spec.args = {"add", *requirement};
    spec.cwd = folder;
    // uv's own output goes straight to the terminal.
    auto status = platform::run_inherit(spec);
    if (!status) return error("Failed to run uv: {}", status.error());
    if (!status->success()) {
        return error("`uv add \"{}\"` failed ({})", *requirement, platform::describe_exit(*status));
    }
    return success();
}

}  // namespace velto
