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
#include "platform/fd_io.h"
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
Result<int> above_stdio(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return error(os_error_text(errno));
    ::close(fd);
    return moved;
}

struct StdioPlan {
    int child_fd = -1;   // what the child gets as this stream, -1 to inherit
    int parent_fd = -1;  // our end of a pipe
};

Result<StdioPlan> plan_stdio(Stdio mode, bool child_reads, int& devnull) {
    StdioPlan plan;
    if (mode == Stdio::Inherit) return plan;
    if (mode == Stdio::Null) {
        if (devnull < 0) {
            devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (devnull < 0) return error(os_error_text(errno));
            VELTO_TRY_ASSIGN(moved, above_stdio(devnull));
            devnull = moved;
        }
        plan.child_fd = devnull;
        return plan;
    }
    VELTO_TRY_ASSIGN(ends, make_pipe());
    auto [read_end, write_end] = ends;
    auto r = above_stdio(read_end);
    auto w = r ? above_stdio(write_end) : Result<int>(error(r.error_text()));
    if (!r || !w) {
        if (r) ::close(*r);
        ::close(write_end);
        return error(!r ? r.error_text() : w.error_text());
    }
    plan.child_fd = child_reads ? *r : *w;
    plan.parent_fd = child_reads ? *w : *r;
    return plan;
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

Result<std::pair<int, int>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return error(os_error_text(errno));
    return std::pair<int, int>{fds[0], fds[1]};
}

Result<Child> spawn_process(const ProcessSpec& spec) {
    std::vector<std::string> env = child_environment(spec);

    // A bare name is looked up on the PATH the child will see.
    std::string program_path;
    if (spec.program.find('/') != std::string::npos) {
        program_path = spec.program;
    } else {
        auto child_path = env_lookup(env, "PATH");
        auto found =
            search_path(spec.program, child_path ? *child_path : "/usr/local/bin:/usr/bin:/bin");
        if (!found) return error(os_error_text(ENOENT));
        program_path = found->string();
    }

    std::vector<std::string> args;
    args.push_back(spec.program);
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

    int devnull = -1;
    StdioPlan plans[3];
    const Stdio modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
    auto cleanup = [&] {
        for (auto& p : plans) {
            if (p.child_fd != devnull) close_fd(p.child_fd);
            close_fd(p.parent_fd);
        }
        close_fd(devnull);
    };
    for (int i = 0; i < 3; ++i) {
        auto plan = plan_stdio(modes[i], i == 0, devnull);
        if (!plan) {
            cleanup();
            return plan.error();
        }
        plans[i] = *plan;
    }

    auto report = make_pipe();
    if (!report) {
        cleanup();
        return report.error();
    }
    auto [report_read, report_write] = *report;

    // Highest descriptor to mark close-on-exec when close_range is not available.
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

    // Signals wait until the child has put our handlers aside: one arriving in between must
    // act on the child as on the program it becomes, not run our handler there.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::fork();
    if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        int err = errno;
        ::close(report_read);
        ::close(report_write);
        cleanup();
        return error(os_error_text(err));
    }
    if (pid == 0) {
        if (spec.new_process_group && ::setpgid(0, 0) != 0) child_fail(report_write);
        // Restore what a fresh program expects. Exec resets handlers itself, but only once it
        // has happened.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) != 0) continue;
            if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)
                ::signal(sig, SIG_DFL);
        }
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int i = 0; i < 3; ++i) {
            if (plans[i].child_fd >= 0 && ::dup2(plans[i].child_fd, i) < 0)
                child_fail(report_write);
        }
        // Everything beyond the standard streams closes on exec, except what was asked for.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < max_fd; ++fd) {
                int flags = ::fcntl(fd, F_GETFD);
                if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
        for (int fd : spec.inherit_fds) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0)
                child_fail(report_write);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(report_write);
        ::execve(program_path.c_str(), argv.data(), envp.data());
        child_fail(report_write);
    }

    ::close(report_write);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report_read, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report_read);

    Child child;
    child.pid = pid;
    child.own_group = spec.new_process_group;
    child.stdin_fd = plans[0].parent_fd;
    child.stdout_fd = plans[1].parent_fd;
    child.stderr_fd = plans[2].parent_fd;
    for (auto& p : plans) {
        if (p.child_fd != devnull) close_fd(p.child_fd);
        p.parent_fd = -1;
    }
    close_fd(devnull);

    if (got > 0) {
        // The child could not start the program; reap it and report why.
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        close_pipes(child);
        return error(os_error_text(child_errno));
    }
    return child;
}

void close_pipes(Child& child) {
    close_fd(child.stdin_fd);
    close_fd(child.stdout_fd);
    close_fd(child.stderr_fd);
}

Result<ExitStatus> wait_process(Child& child) {
    if (child.pid <= 0) return error(os_error_text(ECHILD));
    int raw = 0;
    for (;;) {
        pid_t r = ::waitpid(child.pid, &raw, 0);
        if (r == child.pid) break;
        if (r < 0 && errno == EINTR) continue;
        return error(os_error_text(errno));
    }
    child.pid = -1;
    return status_from_wait(raw);
}

Result<std::optional<ExitStatus>> check_process(Child& child) {
    if (child.pid <= 0) return error(os_error_text(ECHILD));
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(child.pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return error(os_error_text(errno));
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
        int* fd;
        std::string* sink;
    } streams[2] = {{&child.stdout_fd, &captured.out}, {&child.stderr_fd, &captured.err}};
    std::optional<std::string> read_error;
    while (child.stdout_fd >= 0 || child.stderr_fd >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        Stream* order[2];
        for (auto& s : streams) {
            if (*s.fd < 0) continue;
            fds[n] = pollfd{*s.fd, POLLIN, 0};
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
                close_fd(*order[i]->fd);
            }
        }
    }
    close_pipes(child);
    if (read_error) {
        kill_process(child, 0);
        return error(*read_error);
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
        std::thread([c = *child]() mutable { (void)wait_process(c); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is left for the system to reap at our exit.
    }
    return true;
}

}  // namespace velto::platform
