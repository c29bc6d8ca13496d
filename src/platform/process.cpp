#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/utf8.h"
#include "platform/fs.h"

extern char** environ;

namespace velto::platform {
namespace fs = std::filesystem;

std::string describe_exit(const ExitStatus& status) {
    if (!status.exited) return "signal: " + std::to_string(status.code);
    auto bits = static_cast<unsigned>(status.code);
    if (bits & 0x80000000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", bits);
        return std::string("exit code: ") + buf;
    }
    return "exit code: " + std::to_string(status.code);
}

namespace {

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> search_path(std::string_view name, std::string_view path_var) {
    if (name.empty()) return std::nullopt;
    std::size_t start = 0;
    while (start <= path_var.size()) {
        std::size_t end = path_var.find(':', start);
        if (end == std::string_view::npos) end = path_var.size();
        std::string_view dir = path_var.substr(start, end - start);
        // An empty entry means the current folder, as the shell reads it.
        fs::path candidate =
            (dir.empty() ? fs::path(".") : fs::path(std::string(dir))) / std::string(name);
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Our environment with the requested changes applied, as NAME=VALUE texts.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    for (const auto& [name, value] : spec.env) {
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (value) env.push_back(prefix + *value);
    }
    return env;
}

std::optional<std::string> env_lookup(const std::vector<std::string>& env, std::string_view name) {
    std::string prefix = std::string(name) + "=";
    for (const auto& entry : env) {
        if (entry.starts_with(prefix)) return entry.substr(prefix.size());
    }
    return std::nullopt;
}

// Moves a descriptor to a number of at least 3 (close-on-exec), so the child's dup2 onto
// 0, 1 and 2 can never overwrite a source it still needs.
Result<UniqueFd> above_stdio(UniqueFd fd) {
    if (fd.get() > 2) return fd;
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved.valid()) return os_error(errno);
    return moved;
}

// What the child gets as one standard stream.
struct StdioPlan {
    int child_fd = -1;    // the child's descriptor, -1 to inherit ours
    UniqueFd child_end;   // child_fd when it is a pipe end of this stream alone
    UniqueFd parent_end;  // our end of a pipe
};

struct StdioSetup {
    UniqueFd devnull;  // shared by every stream that goes to /dev/null
    StdioPlan streams[3];
};

Result<void> plan_null(StdioPlan& plan, UniqueFd& devnull) {
    if (!devnull.valid()) {
        UniqueFd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!opened.valid()) return os_error(errno);
        VELTO_TRY_ASSIGN(moved, above_stdio(std::move(opened)));
        devnull = std::move(moved);
    }
    plan.child_fd = devnull.get();
    return success();
}

// Every pipe of a start lives above 0, 1 and 2, which are free when our own streams are closed.
Result<Pipe> pipe_above_stdio() {
    VELTO_TRY_ASSIGN(ends, make_pipe());
    VELTO_TRY_ASSIGN(read_end, above_stdio(std::move(ends.read_end)));
    VELTO_TRY_ASSIGN(write_end, above_stdio(std::move(ends.write_end)));
    return Pipe{std::move(read_end), std::move(write_end)};
}

Result<void> plan_pipe(StdioPlan& plan, bool child_reads) {
    VELTO_TRY_ASSIGN(ends, pipe_above_stdio());
    if (child_reads) {
        plan.child_end = std::move(ends.read_end);
        plan.parent_end = std::move(ends.write_end);
    } else {
        plan.child_end = std::move(ends.write_end);
        plan.parent_end = std::move(ends.read_end);
    }
    plan.child_fd = plan.child_end.get();
    return success();
}

Result<StdioSetup> plan_stdio(const ProcessSpec& spec) {
    StdioSetup setup;
    const Stdio modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Null) VELTO_TRY(plan_null(setup.streams[i], setup.devnull));
        if (modes[i] == Stdio::Pipe) VELTO_TRY(plan_pipe(setup.streams[i], i == 0));
    }
    return setup;
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void child_fail(int report_fd) {
    int err = errno;
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

Result<ExitStatus> status_from_wait(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.exited = false;
        status.code = WTERMSIG(raw);
    } else {
        return error("unexpected wait status");
    }
    return status;
}

}  // namespace

std::optional<fs::path> find_in_path(std::string_view name) {
    if (name.find('/') != std::string_view::npos) {
        fs::path p{std::string(name)};
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }
    const char* path_var = std::getenv("PATH");
    return search_path(name, path_var ? path_var : "/usr/local/bin:/usr/bin:/bin");
}

namespace {

// A bare name is looked up on the PATH the child will see.
Result<std::string> program_path(const ProcessSpec& spec, const std::vector<std::string>& env) {
    if (spec.program.find('/') != std::string::npos) return spec.program;
    auto child_path = env_lookup(env, "PATH");
    auto found =
        search_path(spec.program, child_path ? *child_path : "/usr/local/bin:/usr/bin:/bin");
    if (!found) return os_error(ENOENT);
    return found->string();
}

// The null-terminated pointer array execve takes; the texts must outlive it.
std::vector<char*> exec_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs, prepared before fork: after it, the child may not allocate.
struct ExecPlan {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;  // empty: ours
    long max_fd = 0;  // highest descriptor to mark close-on-exec without close_range
};

Result<void> prepare_exec(const ProcessSpec& spec, ExecPlan& plan) {
    plan.env = child_environment(spec);
    VELTO_TRY_ASSIGN(path, program_path(spec, plan.env));
    plan.path = std::move(path);
    plan.args.push_back(spec.program);
    plan.args.insert(plan.args.end(), spec.args.begin(), spec.args.end());
    plan.argv = exec_array(plan.args);
    plan.envp = exec_array(plan.env);
    plan.cwd = spec.cwd ? spec.cwd->string() : std::string();
    plan.max_fd = ::sysconf(_SC_OPEN_MAX);
    if (plan.max_fd < 0 || plan.max_fd > 65536) plan.max_fd = 65536;
    return success();
}

// In the child: restore what a fresh program expects. Exec resets handlers itself, but only
// once it has happened.
void reset_child_signals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ::signal(sig, SIG_DFL);
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child: everything beyond the standard streams closes on exec, except what was asked
// for. False when a kept descriptor cannot be kept.
bool limit_inherited_fds(const std::vector<int>& keep, long max_fd) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < max_fd; ++fd) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    for (int fd : keep) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return false;
    }
    return true;
}

// The child's side of fork: only async-signal-safe calls, and no return.
[[noreturn]] void exec_child(const ProcessSpec& spec, const ExecPlan& plan, const StdioSetup& stdio,
                             int report_fd) {
    if (spec.new_process_group && ::setpgid(0, 0) != 0) child_fail(report_fd);
    reset_child_signals();
    for (int i = 0; i < 3; ++i) {
        int fd = stdio.streams[i].child_fd;
        if (fd >= 0 && ::dup2(fd, i) < 0) child_fail(report_fd);
    }
    if (!limit_inherited_fds(spec.inherit_fds, plan.max_fd)) child_fail(report_fd);
    if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) child_fail(report_fd);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    child_fail(report_fd);
}

// Signals wait until the child has put our handlers aside: one arriving in between must act
// on the child as on the program it becomes, not run our handler there.
pid_t fork_with_signals_held() {
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::fork();
    if (pid != 0) {
        int err = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = err;
    }
    return pid;
}

// The errno the child reported before it could exec; nothing once exec closed the pipe.
std::optional<int> read_child_report(const UniqueFd& report) {
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return child_errno;
    return std::nullopt;
}

}  // namespace

Result<Child> spawn_process(const ProcessSpec& spec) {
    ExecPlan plan;
    VELTO_TRY(prepare_exec(spec, plan));
    VELTO_TRY_ASSIGN(stdio, plan_stdio(spec));
    // Above the standard streams too: the child's dup2 onto them must not replace it.
    VELTO_TRY_ASSIGN(report, pipe_above_stdio());

    pid_t pid = fork_with_signals_held();
    if (pid < 0) return os_error(errno);
    if (pid == 0) exec_child(spec, plan, stdio, report.write_end.get());

    report.write_end.reset();
    const auto child_errno = read_child_report(report.read_end);

    Child child;
    child.pid = pid;
    child.own_group = spec.new_process_group;
    child.stdin_fd = std::move(stdio.streams[0].parent_end);
    child.stdout_fd = std::move(stdio.streams[1].parent_end);
    child.stderr_fd = std::move(stdio.streams[2].parent_end);
    if (child_errno) {
        // The child could not start the program; reap it and report why.
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        return os_error(*child_errno);
    }
    return child;
}

void close_pipes(Child& child) {
    child.stdin_fd.reset();
    child.stdout_fd.reset();
    child.stderr_fd.reset();
}

Result<ExitStatus> wait_process(Child& child) {
    if (child.pid <= 0) return os_error(ECHILD);
    int raw = 0;
    for (;;) {
        pid_t r = ::waitpid(child.pid, &raw, 0);
        if (r == child.pid) break;
        if (r < 0 && errno == EINTR) continue;
        return os_error(errno);
    }
    child.pid = -1;
    return status_from_wait(raw);
}

Result<std::optional<ExitStatus>> check_process(Child& child) {
    if (child.pid <= 0) return os_error(ECHILD);
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(child.pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return os_error(errno);
    if (r != child.pid) return std::optional<ExitStatus>();
    child.pid = -1;
    VELTO_TRY_ASSIGN(status, status_from_wait(raw));
    return std::optional<ExitStatus>(status);
}

std::optional<ExitStatus> try_wait_process(Child& child) {
    if (child.pid <= 0) return std::nullopt;
    auto status = check_process(child);
    if (!status) return std::nullopt;
    return *status;
}

void kill_process(Child& child, int grace_ms) {
    if (child.pid <= 0) return;
    pid_t target = child.own_group ? -child.pid : child.pid;
    ::kill(target, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (try_wait_process(child)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(target, SIGKILL);
    (void)wait_process(child);
}

std::string failure_output(const CapturedOutput& output) {
    std::string text(trim_unicode_whitespace(utf8_lossy(output.err)));
    if (text.empty()) text = std::string(trim_unicode_whitespace(utf8_lossy(output.out)));
    return text;
}

Result<CapturedOutput> run_captured(ProcessSpec spec) {
    spec.stdin_mode = Stdio::Null;
    spec.stdout_mode = Stdio::Pipe;
    spec.stderr_mode = Stdio::Pipe;
    VELTO_TRY_ASSIGN(child, spawn_process(spec));

    CapturedOutput captured;
    // Both pipes are drained together, so a child filling one cannot block on it.
    struct Stream {
        UniqueFd* fd;
        std::string* sink;
    } streams[2] = {{&child.stdout_fd, &captured.out}, {&child.stderr_fd, &captured.err}};
    std::optional<std::string> read_error;
    while (child.stdout_fd.valid() || child.stderr_fd.valid()) {
        pollfd fds[2];
        nfds_t n = 0;
        Stream* order[2];
        for (auto& s : streams) {
            if (!s.fd->valid()) continue;
            fds[n] = pollfd{s.fd->get(), POLLIN, 0};
            order[n++] = &s;
        }
        int ready = ::poll(fds, n, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            read_error = os_error_text(errno);
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buf[16384];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                order[i]->sink->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                order[i]->fd->reset();
            }
        }
    }
    close_pipes(child);
    if (read_error) {
        kill_process(child, 0);
        return error("{}", *read_error);
    }
    VELTO_TRY_ASSIGN(status, wait_process(child));
    captured.status = status;
    return captured;
}

Result<ExitStatus> run_inherit(ProcessSpec spec) {
    // Nobody would read a pipe here; the child talks to the terminal directly.
    if (spec.stdin_mode == Stdio::Pipe) spec.stdin_mode = Stdio::Inherit;
    if (spec.stdout_mode == Stdio::Pipe) spec.stdout_mode = Stdio::Inherit;
    if (spec.stderr_mode == Stdio::Pipe) spec.stderr_mode = Stdio::Inherit;
    VELTO_TRY_ASSIGN(child, spawn_process(spec));
    return wait_process(child);
}

bool open_browser(const std::string& url) {
    ProcessSpec spec;
    spec.program = "xdg-open";
    spec.args = {url};
    spec.stdin_mode = Stdio::Null;
    spec.stdout_mode = Stdio::Null;
    spec.stderr_mode = Stdio::Null;
    auto child = spawn_process(spec);
    if (!child) return false;
    // Some xdg-open setups stay until the browser closes; never wait for it on our thread.
    try {
        std::thread([c = std::move(*child)]() mutable { (void)wait_process(c); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is left for the system to reap at our exit.
    }
    return true;
}

}  // namespace velto::platform
