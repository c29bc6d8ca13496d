/*
 * Tests the child-process layer, covering how programs are started and how their ends are seen. It
 * checks starts with chosen standard streams, working folder, environment and inherited
 * descriptors, then output capture, waiting, killing, PATH search and passing signals on to a
 * foreground child. Several tests count entries under /proc/self/fd, or fork a helper with some
 * standard descriptors closed, to prove that no start leaks a descriptor, whether it succeeds or
 * fails. `shell` wraps a script as `/bin/sh -c`. `in_child_with_closed` sends results back through
 * a pipe because the helper's own stdout may be closed.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/interrupt.h"

namespace velto::platform {
namespace {

ProcessSpec shell(std::string script) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", std::move(script)};
    return spec;
}

// When `exited` is false, the code is a signal number. Exit codes above 255 print in lower-case
// hex, as the last two cases require, while small codes print in decimal.
TEST(DescribeExit, FormsOfStatus) {
    struct Case {
        ExitStatus status;
        const char* text;
    } cases[] = {
        {{true, 0}, "exit code: 0"},
        {{true, 3}, "exit code: 3"},
        {{true, 255}, "exit code: 255"},
        {{false, 9}, "signal: 9"},
        {{true, static_cast<int>(0xC0000005u)}, "exit code: 0xc0000005"},
        {{true, static_cast<int>(0x80000000u)}, "exit code: 0x80000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_exit(c.status), c.text);
}

TEST(RunCaptured, CollectsBothStreamsAndStatus) {
    auto out = run_captured(shell("printf out; printf err >&2; exit 7"));
    ASSERT_TRUE(out) << out.error_text();
    EXPECT_EQ(out->out, "out");
    EXPECT_EQ(out->err, "err");
    EXPECT_TRUE(out->status.exited);
    EXPECT_EQ(out->status.code, 7);
    EXPECT_FALSE(out->status.success());
}

// With 2000 lines on each stream, a reader that drained one pipe to its end first would stall
// while the child blocks on the other, full pipe. Full equality of both outputs shows the two
// streams are read together.
TEST(RunCaptured, LargeOutputOnBothPipesDoesNotDeadlock) {
    // Far more than a pipe buffer on each stream, written interleaved.
    const std::string out_line(70, 'o');
    const std::string err_line(50, 'e');
    auto out = run_captured(shell("i=0; while [ $i -lt 2000 ]; do echo " + out_line + "; echo " +
                                  err_line + " >&2; i=$((i+1)); done"));
    ASSERT_TRUE(out) << out.error_text();
    std::string want_out, want_err;
    for (int i = 0; i < 2000; ++i) {
        want_out += out_line + "\n";
        want_err += err_line + "\n";
    }
    EXPECT_EQ(out->out, want_out);
    EXPECT_EQ(out->err, want_err);
    EXPECT_TRUE(out->status.success());
}

TEST(RunCaptured, StandardInputIsEmpty) {
    // `cat` returns at once only if standard input gives end of file, so this test hangs if stdin
    // is left open to something else.
    auto out = run_captured(shell("cat; echo end"));
    ASSERT_TRUE(out) << out.error_text();
    EXPECT_EQ(out->out, "end\n");
}

TEST(RunCaptured, SignalEndsChild) {
    // The shell kills itself with TERM. The status must say it did not exit and must carry the
    // signal number in `code`.
    auto out = run_captured(shell("kill -TERM $$"));
    ASSERT_TRUE(out) << out.error_text();
    EXPECT_FALSE(out->status.exited);
    EXPECT_EQ(out->status.code, 15);
    EXPECT_EQ(describe_exit(out->status), "signal: 15");
}

TEST(Spawn, MissingProgramIsAnErrorNotAChild) {
    // A bare name searched on PATH and an absolute path that does not exist must both fail inside
    // `spawn_process` with the errno text, rather than yield a child that later exits.
    for (const char* program : {"velto-no-such-program-xyz", "/nonexistent/velto-tool"}) {
        ProcessSpec spec;
        spec.program = program;
        auto child = spawn_process(spec);
        ASSERT_FALSE(child) << program;
        EXPECT_NE(child.error_text().find("No such file or directory"), std::string::npos)
            << child.error_text();
    }
}

TEST(Spawn, BadWorkingFolderIsAnError) {
    auto spec = shell("true");
    spec.cwd = "/nonexistent/velto-folder";
    auto child = spawn_process(spec);
    ASSERT_FALSE(child);
    EXPECT_NE(child.error_text().find("No such file or directory"), std::string::npos);
}

TEST(Spawn, BareNameFoundOnPathAndArgumentsPassedVerbatim) {
    ProcessSpec spec;
    spec.program = "printf";
    // Shell metacharacters stay plain text: no shell sees them.
    spec.args = {"%s|", "a b", "$(echo no)", ";", "'q'"};
    auto out = run_captured(spec);
    ASSERT_TRUE(out) << out.error_text();
    // printf reuses its format for each argument, so each of the four arguments is followed by
    // `|`.
    EXPECT_EQ(out->out, "a b|$(echo no)|;|'q'|");
}

TEST(Spawn, WorkingFolderAndEnvironmentChanges) {
    auto dir = std::filesystem::temp_directory_path();
    ::setenv("VELTO_TEST_REMOVED", "present", 1);
    ::setenv("VELTO_TEST_REPLACED", "old", 1);
    auto spec = shell(
        "pwd; echo \"set=$VELTO_TEST_SET\"; echo \"replaced=$VELTO_TEST_REPLACED\"; "
        "echo \"removed=${VELTO_TEST_REMOVED-unset}\"");
    spec.cwd = dir;
    spec.env = {{"VELTO_TEST_SET", "value"},
                {"VELTO_TEST_REPLACED", "new"},
                {"VELTO_TEST_REMOVED", std::nullopt}};
    auto out = run_captured(spec);
    ::unsetenv("VELTO_TEST_REMOVED");
    ::unsetenv("VELTO_TEST_REPLACED");
    ASSERT_TRUE(out) << out.error_text();
    // The expected path is canonicalised because the temporary folder's path may pass through a
    // link, while pwd prints the real folder.
    EXPECT_EQ(out->out, std::filesystem::canonical(dir).string() +
                            "\nset=value\nreplaced=new\nremoved=unset\n");
}

// Counts this process's open descriptors. The iterator's own descriptor is open during both
// counts, so before/after comparisons stay equal.
std::size_t open_descriptor_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Every road through a start, a failed one too, closes what it opened, also when standard
// input is closed and the pipes' first ends land on 0, 1 or 2.
TEST(Spawn, LeavesNoDescriptorsOpenInTheParent) {
    struct Case {
        const char* what;
        ProcessSpec spec;
    };
    auto all_modes = [](ProcessSpec spec) {
        spec.stdin_mode = Stdio::Pipe;
        spec.stdout_mode = Stdio::Null;
        spec.stderr_mode = Stdio::Pipe;
        return spec;
    };
    ProcessSpec bad_folder = all_modes(shell("true"));
    bad_folder.cwd = "/nonexistent/velto-folder";
    ProcessSpec missing = all_modes(ProcessSpec{});
    missing.program = "velto-no-such-program-xyz";
    const std::vector<Case> cases = {
        {"started", all_modes(shell("true"))},
        {"exec never happened", bad_folder},
        {"nothing to start", missing},
    };
    for (bool stdin_closed : {false, true}) {
        // Standard input is saved here and restored with dup2 after each pass, so later tests see
        // it open again.
        const int saved_stdin = ::dup(STDIN_FILENO);
        ASSERT_GE(saved_stdin, 0);
        if (stdin_closed) ::close(STDIN_FILENO);
        const std::size_t before = open_descriptor_count();
        for (const auto& c : cases) {
            auto child = spawn_process(c.spec);
            if (child) {
                // Pipes are closed and the child is reaped before counting, so any difference can
                // come only from the start itself.
                close_pipes(*child);
                ASSERT_TRUE(wait_process(*child)) << c.what;
            }
            EXPECT_EQ(open_descriptor_count(), before)
                << c.what << " stdin closed " << stdin_closed;
        }
        ASSERT_EQ(::dup2(saved_stdin, STDIN_FILENO), STDIN_FILENO);
        ::close(saved_stdin);
    }
}

// Runs `body` in a forked child of the test whose standard descriptors listed in `closed` are
// closed, and returns the text it reports.
std::string in_child_with_closed(const std::vector<int>& closed,
                                 const std::function<std::string()>& body) {
    auto report = make_pipe();
    if (!report) return "no report pipe: " + report.error_text();
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    // The helper child leaves through `_exit` and reports its text through the pipe, whose write
    // succeeding decides its exit code.
    if (pid == 0) {
        report->read_end.reset();
        for (int fd : closed)
            ::close(fd);
        const std::string said = body();
        ::_exit(write_fd(report->write_end.get(), said) ? 0 : 1);
    }
    // Each side drops the end it does not use, so the parent's read loop sees end of file once the
    // child exits.
    report->write_end.reset();
    std::string said;
    char buf[256];
    while (auto got = read_fd(report->read_end.get(), buf, sizeof buf)) {
        if (*got == 0) break;
        said.append(buf, *got);
    }
    // The helper's exit status is not checked; a lost report shows up as a text mismatch instead.
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return said;
}

// With some of our own 0, 1 and 2 closed, the pipes of a start take those numbers; a start
// that fails after the fork must still be reported as failed, a good one still captured.
TEST(Spawn, StartsRightWhenOurStandardStreamsAreClosed) {
    // `outcome` folds success and failure into one string, so both can travel back through the
    // report pipe and be compared.
    auto outcome = [](const ProcessSpec& spec) {
        auto out = run_captured(spec);
        if (!out) return "error: " + out.error_text();
        return describe_exit(out->status) + " out=" + out->out + " err=" + out->err;
    };
    ProcessSpec bad_folder = shell("true");
    bad_folder.cwd = "/nonexistent/velto-folder";
    const struct {
        const char* what;
        ProcessSpec spec;
        std::string expected;
    } cases[] = {
        {"started", shell("printf out; printf err >&2"), "exit code: 0 out=out err=err"},
        {"exec never happened", bad_folder, "error: " + os_error_text(ENOENT)},
    };
    // Every non-empty subset of 0, 1 and 2 is closed in turn.
    const std::vector<std::vector<int>> closed_sets = {{0},    {1},    {2},      {0, 1},
                                                       {0, 2}, {1, 2}, {0, 1, 2}};
    for (const auto& closed : closed_sets) {
        for (const auto& c : cases) {
            EXPECT_EQ(in_child_with_closed(closed, [&] { return outcome(c.spec); }), c.expected)
                << c.what << ", closed: " << ::testing::PrintToString(closed);
        }
    }
}

TEST(Spawn, OnlyRequestedDescriptorsReachTheChild) {
    auto kept = make_pipe();
    auto other = make_pipe();
    ASSERT_TRUE(kept && other);
    // A descriptor opened without close-on-exec must still not leak into the child.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // The script tests each number against /proc/self/fd inside the child. Only the number listed
    // in `inherit_fds` may be open there; the other pipe and the descriptor without close-on-exec
    // must not be.
    auto spec = shell("for fd in " + std::to_string(kept->write_end.get()) + " " +
                      std::to_string(other->write_end.get()) + " " + std::to_string(leaky) +
                      "; do if [ -e /proc/self/fd/$fd ]; then echo open; else echo closed; fi; "
                      "done");
    spec.inherit_fds = {kept->write_end.get()};
    auto out = run_captured(spec);
    ASSERT_TRUE(out) << out.error_text();
    EXPECT_EQ(out->out, "open\nclosed\nclosed\n");
    ::close(leaky);
}

TEST(Spawn, PipedStandardInput) {
    auto spec = shell("read line; echo \"got $line\"");
    spec.stdin_mode = Stdio::Pipe;
    spec.stdout_mode = Stdio::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child) << child.error_text();
    // Writing one line and then reading until end of file works because the script exits after one
    // read, which closes its stdout.
    ASSERT_EQ(::write(child->stdin_fd.get(), "hello\n", 6), 6);
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(child->stdout_fd.get(), buf, sizeof buf)) > 0)
        got.append(buf, n);
    EXPECT_EQ(got, "got hello\n");
    close_pipes(*child);
    auto status = wait_process(*child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    // A successful wait sets `pid` to -1, and a second wait on the same child then fails.
    EXPECT_EQ(child->pid, -1);
    EXPECT_FALSE(wait_process(*child));
}

TEST(Spawn, KillEndsAChildThatIgnoresTerm) {
    for (bool group : {false, true}) {
        // The child ignores TERM, and the test needs `pid` at -1 afterwards both with and without
        // a new process group. So `kill_process` must end the child some other way and reap it.
        auto spec = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
        spec.stdout_mode = Stdio::Pipe;
        spec.new_process_group = group;
        auto child = spawn_process(spec);
        ASSERT_TRUE(child) << child.error_text();
        char buf[6];
        // Blocking until the six bytes of the ready line arrive ensures the trap is in place
        // before any signal is sent.
        ASSERT_EQ(::read(child->stdout_fd.get(), buf, sizeof buf), 6);
        EXPECT_FALSE(try_wait_process(*child));
        kill_process(*child, 50);
        EXPECT_EQ(child->pid, -1);
        close_pipes(*child);
    }
}

TEST(Spawn, TryWaitSeesTheEnd) {
    auto child = spawn_process(shell("exit 4"));
    ASSERT_TRUE(child);
    std::optional<ExitStatus> status;
    // Polls each millisecond. `try_wait_process` gives no value while the child runs.
    while (!(status = try_wait_process(*child)))
        ::usleep(1000);
    EXPECT_EQ(status->code, 4);
}

TEST(RunInherit, ReturnsTheStatus) {
    auto spec = shell("exit 3");
    auto status = run_inherit(spec);
    ASSERT_TRUE(status) << status.error_text();
    EXPECT_EQ(describe_exit(*status), "exit code: 3");
}

TEST(FindInPath, FindsExecutablesOnly) {
    // Names without a slash are searched on PATH, while paths are checked directly. An existing
    // file that is not executable is refused, and so is an empty name.
    EXPECT_TRUE(find_in_path("sh"));
    EXPECT_FALSE(find_in_path("velto-no-such-program-xyz"));
    EXPECT_FALSE(find_in_path(""));
    EXPECT_TRUE(find_in_path("/bin/sh"));
    EXPECT_FALSE(find_in_path("/etc/passwd"));
}

TEST(ChildSignals, RecordsSignalsWakesOnAChildsEndAndRestores) {
    {
        auto signals = ChildSignals::install();
        ASSERT_TRUE(signals) << signals.error_text();
        // A second install fails while the first is alive. Leaving this block must restore the
        // default handlers checked below.
        EXPECT_FALSE(ChildSignals::install());  // one at a time

        ::raise(SIGTERM);
        ::raise(SIGINT);
        // Raised signals are returned by `wait` in the order raised, and each sets its own flag.
        EXPECT_EQ(signals->wait(std::nullopt), (std::vector<int>{SIGTERM, SIGINT}));
        EXPECT_TRUE(signals->interrupted());
        EXPECT_TRUE(signals->terminated());

        // A child's end wakes a wait without a limit, and is not reported as a signal.
        auto child = spawn_process(shell("exit 6"));
        ASSERT_TRUE(child) << child.error_text();
        auto status = wait_foreground(*child, *signals);
        ASSERT_TRUE(status) << status.error_text();
        EXPECT_EQ(describe_exit(*status), "exit code: 6");
        // The SIGCHLD that woke the wait is not listed, so a zero-length wait afterwards finds
        // nothing.
        EXPECT_TRUE(signals->wait(std::chrono::milliseconds(0)).empty());
    }
    // All five handlers, SIGCHLD included, must be back at SIG_DFL once the scope has ended.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
    }
}

TEST(ChildSignals, TerminationIsPassedOnAndTheChildWaitedFor) {
    auto signals = ChildSignals::install();
    ASSERT_TRUE(signals) << signals.error_text();
    auto spec = shell("trap 'echo got-term; exit 7' TERM; echo ready; while :; do sleep 1; done");
    spec.stdout_mode = Stdio::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child) << child.error_text();
    char buf[6];
    ASSERT_EQ(::read(child->stdout_fd.get(), buf, sizeof buf), 6);
    ::raise(SIGTERM);  // meant for us: the child gets it from wait_foreground
    // `wait_foreground` passes the recorded TERM on to the child, whose trap prints and exits 7.
    // The printed text is still in the pipe, so it can be read after the wait.
    auto status = wait_foreground(*child, *signals);
    ASSERT_TRUE(status) << status.error_text();
    EXPECT_EQ(describe_exit(*status), "exit code: 7");
    char said[9] = {};
    EXPECT_EQ(::read(child->stdout_fd.get(), said, 8), 8);
    EXPECT_STREQ(said, "got-term");
    close_pipes(*child);
}

}  // namespace
}  // namespace velto::platform
