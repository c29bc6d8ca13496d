// Child processes and pipes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace velto::platform {

enum class Stdio { Inherit, Null, Pipe };

struct ProcessSpec {
    std::string program;  // a path, or a bare name looked up on PATH
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    // Environment changes on top of ours: a value sets, nullopt removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    // Descriptors the child keeps open under the same number (everything else is close-on-exec).
    std::vector<int> inherit_fds;
    bool new_process_group = false;
};

struct ExitStatus {
    bool exited = true;  // false: ended by a signal
    int code = 0;        // exit code, or the signal number
    bool success() const { return exited && code == 0; }
};
// "exit code: N" or "signal: N"; a code with the top bit set is written as "0x" and eight
// hexadecimal digits.
std::string describe_exit(const ExitStatus& status);

struct Child {
    pid_t pid = -1;
    UniqueFd stdin_fd;  // our ends of the pipes, empty when not piped
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
    bool own_group = false;  // started in a process group of its own (signals go to the group)
};

// The error is the system's description (for example a missing program).
Result<Child> spawn_process(const ProcessSpec& spec);
// Closes our pipe ends (safe to call more than once).
void close_pipes(Child& child);
// Reaps the child; afterwards `pid` is -1.
Result<ExitStatus> wait_process(Child& child);
// nullopt while the child runs (and when the check fails).
std::optional<ExitStatus> try_wait_process(Child& child);
// The same without blocking, with a failed check as an error (the system's description).
Result<std::optional<ExitStatus>> check_process(Child& child);
// SIGTERM, then SIGKILL after `grace_ms`; reaps the child.
void kill_process(Child& child, int grace_ms = 2000);

struct CapturedOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};
// What a failed child said: its standard error, or its standard output when that is blank
// (decoded lossily, white space trimmed).
std::string failure_output(const CapturedOutput& output);
// Runs to the end with standard output and error captured (standard input from /dev/null).
Result<CapturedOutput> run_captured(ProcessSpec spec);
// Runs to the end with the terminal handed over.
Result<ExitStatus> run_inherit(ProcessSpec spec);

// Searches PATH for an executable file.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// Opens a URL in the user's browser (xdg-open with an argument vector, standard streams on
// /dev/null, reaped in the background). Returns false when it could not be started.
bool open_browser(const std::string& url);

}  // namespace velto::platform
