/*
 * Tests the edge runner. The first part cleans and classifies velto-edge's output lines, relays
 * them once the server is ready, diagnoses a failed start, filters the agent's stderr for wakeword
 * tracebacks, and checks the agent environment and binary path. The second part runs the whole
 * start, run and stop cycle against a script copied from VELTO_EDGE_STAND_IN. The StandIn fixture
 * gives each test a fresh folder, a free loopback port and short poll intervals, steering the
 * script through the STANDIN_* variables. The script's marker files (pid, watchdog, started, left)
 * let tests tell a watchdog exit from a kill. The mode must be set before start_edge_server_with,
 * and the server handle is moved into run_edge_agent.
 */
#include "run/edge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_http_server.h"
#include "platform/loopback.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing_support::LoopbackHttpServer;
using testing_support::read_text;
using testing_support::TempDir;

// Red and default-foreground escapes framing the "velto-edge:" prefix of relayed lines in error
// mode.
const std::string kRed = "\x1b[31m", kReset = "\x1b[39m";

// Cleaning keeps only what the last carriage return left and drops CSI sequences and two-byte
// escapes. It also strips a trailing lone escape and trailing whitespace, and turns invalid bytes
// into U+FFFD. An unfinished CSI loses only its introducer, so "12" stays.
TEST(EdgeLines, CleanedAsATerminalWouldShowThem) {
    struct Case {
        std::string raw;
        std::string cleaned;
    } cases[] = {
        {"plain line\n", "plain line"},
        {"crlf line\r\n", "crlf line"},
        {"loading  10%\rloading  55%\rloading 100%\n", "loading 100%"},
        {"\x1b[1;32mready\x1b[0m on port\n", "ready on port"},
        {"\x1b"
         "7saved\x1b"
         "8 cursor\n",
         "saved cursor"},
        {"trailing escape \x1b", "trailing escape"},
        {"unfinished \x1b[12", "unfinished 12"},
        {"spaces after   \t\n", "spaces after"},
        {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
        {"no line end", "no line end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_edge_line(c.raw), c.cleaned) << c.raw;
}

// In these cases a line counts only when it starts exactly with a known prefix, including the
// space after the colon. Case and leading indentation both matter, and "thread '…'" counts only
// when followed by "panicked at".
TEST(EdgeLines, ErrorLinesByTheirStart) {
    struct Case {
        const char* line;
        bool error;
    } cases[] = {
        {"Error: bind failed", true},
        {"error: model missing", true},
        {"Fatal Python error: init_fs_encoding", true},
        {"velto-audio error: no input device", true},
        {"thread 'main' panicked at src/main.rs:3:5:", true},
        {"thread 'main' started", false},
        {"ERROR: shouting", false},
        {"  Error: indented", false},
        {"Error:no space", false},
        {"info: all good", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_edge_error_line(c.line), c.error) << c.line;
}

// Before ready, relay returns nothing for each line. An error line and every line after it are
// still remembered in error_lines.
TEST(EdgeRelay, ErrorBlocksAreRememberedAndShownOnlyOnceReady) {
    EdgeOutput out;
    EXPECT_FALSE(relay_edge_line(out, "starting\n"));
    EXPECT_FALSE(relay_edge_line(out, "Error: first failure\n"));
    EXPECT_FALSE(relay_edge_line(out, "  detail of first\n"));
    EXPECT_EQ(out.error_lines,
              (std::vector<std::string>{"Error: first failure", "  detail of first"}));

    out.ready.store(true);
    // A second error line starts a new block; error mode stays on for every later line.
    EXPECT_EQ(relay_edge_line(out, "\x1b[31merror: second\x1b[0m\n"),
              kRed + "velto-edge:" + kReset + " error: second\n");
    EXPECT_EQ(relay_edge_line(out, "\n"), kRed + "velto-edge:" + kReset + " \n");
    EXPECT_EQ(relay_edge_line(out, "ordinary\n"), kRed + "velto-edge:" + kReset + " ordinary\n");
    // The new error block replaced the earlier one, and the cleaned text is stored, without
    // colours or the prefix.
    EXPECT_EQ(out.error_lines, (std::vector<std::string>{"error: second", "", "ordinary"}));

    for (int i = 0; i < 40; ++i)
        (void)relay_edge_line(out, "line " + std::to_string(i) + "\n");
    EXPECT_EQ(out.error_lines.size(), 20u);
    EXPECT_EQ(out.error_lines.back(), "line 16");
    // The recent lines skip blank ones and keep the last twelve.
    EXPECT_EQ(out.recent.size(), 12u);
    EXPECT_EQ(out.recent.front(), "line 28");
    EXPECT_EQ(out.recent.back(), "line 39");
}

// The headline comes first, then the evidence: the remembered error lines, or else the recent
// lines under "Last output:", or else, only when the process exited, a note that it printed no
// error. A known pattern adds a hint: a port in use, a failed load of the embedded Python library,
// or an old Python. A load failure of any other library gets no hint. Every result ends with the
// command to run the server directly.
TEST(EdgeDiagnosis, HeadlineEvidenceAndHints) {
    const fs::path server = "/home/u/.velto/bin/velto-edge";
    const std::string tail = "\n  To see its full output, run it directly: " + server.string();
    struct Case {
        std::vector<std::string> lines;
        bool exited;
        std::string expected;
    } cases[] = {
        {{}, true, "H\n  It exited without printing an error." + tail},
        {{}, false, "H" + tail},
        {{"booting", "listening failed: Address already in use"},
         true,
         "H\n  Last output:\n    booting\n    listening failed: Address already in use"
         "\n  Another Velto Edge server may still be running (it uses ports 8080 and 7010). Stop "
         "it and try again." +
             tail},
        {{"Error: dyld: Library not loaded: @rpath/libPython3.13.dylib", "", ""},
         true,
         "H\n    Error: dyld: Library not loaded: @rpath/libPython3.13.dylib"
         "\n  velto-edge couldn't load the Python library it embeds. Run `velto edge install` "
         "to set up (or repair) the Python environment." +
             tail},
        {{"Error: library not loaded: libfoo"},
         true,
         "H\n    Error: library not loaded: libfoo" + tail},
        {{"Error: symbol not found in python lib"},
         false,
         "H\n    Error: symbol not found in python lib"
         "\n  The Python velto-edge is linked against is too old. Velto Edge needs Python 3.13 "
         "or newer; run `velto edge install` to set up a supported Python." +
             tail},
        {{"Error: a", "", "  b"}, true, "H\n    Error: a\n\n      b" + tail},
    };
    // Lines are relayed while not ready, so only the remembered block and the recent lines feed
    // the diagnosis. An error block's trailing blank lines are dropped while inner ones stay, and
    // each line gains four spaces of indent ("  b" becomes "      b").
    for (const auto& c : cases) {
        EdgeOutput out;
        for (const auto& line : c.lines)
            (void)relay_edge_line(out, line + "\n");
        EXPECT_EQ(diagnose_edge_failure("H", out, server, c.exited), c.expected);
    }
}

// The filter holds back a Traceback block until its closing exception line. A block whose
// exception line names nanowakeword is dropped whole and sets wakeword_missing. Any other block is
// released unchanged, even one that imports nanowakeword in its frames.
TEST(AgentFilter, WakewordTracebacksVanishOthersPassWhole) {
    const std::string tb =
        "Traceback (most recent call last):\n"
        "  File \"main.py\", line 1, in <module>\n"
        "    import nanowakeword\n";
    struct Case {
        std::string input;
        std::string shown;
        bool wakeword;
    } cases[] = {
        {"hello\nworld\n", "hello\nworld\n", false},
        {"before\n" + tb + "ModuleNotFoundError: No module named 'nanowakeword'\nafter\n",
         "before\nafter\n", true},
        {tb + "ValueError: bad\n", tb + "ValueError: bad\n", false},
        // After a chaining text the next block is judged on its own; a marked one is dropped whole.
        {tb +
             "KeyError: x\n\nDuring handling of the above exception, another exception "
             "occurred:\n\n" +
             tb + "ImportError: cannot import name 'x' from 'nanowakeword'\n",
         tb + "KeyError: x\n\n", true},
        // Cut off by the end of the stream: shown at the end.
        {tb, tb, false},
        // A chaining text alone opens a block that waits for its Traceback line.
        {"The above exception was the direct cause of the following exception:\nnot yet\n" + tb +
             "OSError: x\n",
         "The above exception was the direct cause of the following exception:\nnot yet\n" + tb +
             "OSError: x\n",
         false},
        // Mentions outside a traceback pass but still count.
        {"warning: No module named nanowakeword\n", "warning: No module named nanowakeword\n",
         true},
        {"Traceback (most recent call last):\n\xc2\xa0 unicode space\nE: x\n",
         "Traceback (most recent call last):\n\xc2\xa0 unicode space\nE: x\n", false},
    };
    // Input is fed one line at a time, and finish() releases whatever block is still held at the
    // end.
    for (const auto& c : cases) {
        AgentStderrFilter filter;
        std::string shown;
        std::string_view rest = c.input;
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            auto len = nl == std::string_view::npos ? rest.size() : nl + 1;
            shown += filter.feed(rest.substr(0, len));
            rest.remove_prefix(len);
        }
        shown += filter.finish();
        EXPECT_EQ(shown, c.shown) << c.input;
        EXPECT_EQ(filter.wakeword_missing(), c.wakeword) << c.input;
    }
}

// Outside a block bytes pass untouched: no U+FFFD repair and no CRLF change, unlike
// clean_edge_line.
TEST(AgentFilter, LinesOutsideBlocksPassByteForByte) {
    AgentStderrFilter filter;
    EXPECT_EQ(filter.feed("raw \xff bytes\r\n"), "raw \xff bytes\r\n");
}

TEST(EdgeAgentEnv, PointsTheAgentAtTheLocalServer) {
    auto env = edge_agent_env();
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0],
              (std::pair<std::string, std::string>{"VELTO_BASE_URL", "http://127.0.0.1:8080"}));
    EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"VELTO_API_KEY", "qrx-loop"}));
    EXPECT_EQ(env[2], (std::pair<std::string, std::string>{"VELTO_EDGE", "1"}));
}

// VELTO_BINARY wins when set. Set to empty, it counts as unset, and the fallback under
// XDG_CONFIG_HOME is checked only when that variable holds an absolute path. The old value is
// restored afterwards.
TEST(EdgeBinaryPath, OverrideElseBesideTheConfigFolder) {
    const char* old_bin = std::getenv("VELTO_BINARY");
    std::string saved = old_bin ? old_bin : "";
    ::setenv("VELTO_BINARY", "/opt/custom/velto-edge", 1);
    EXPECT_EQ(edge_binary_path(), fs::path("/opt/custom/velto-edge"));
    ::setenv("VELTO_BINARY", "", 1);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
        EXPECT_EQ(edge_binary_path(), fs::path(xdg) / ".velto/bin/velto-edge");
    }
    if (old_bin)
        ::setenv("VELTO_BINARY", saved.c_str(), 1);
    else
        ::unsetenv("VELTO_BINARY");
}

// --- the runner against a stand-in server ------------------------------------------------------
// The stand-in (tests/tools/velto_edge_stand_in.py, shared with the end-to-end tests) serves
// /healthz on STANDIN_PORT, honours the watchdog on standard input, misbehaves on request
// (STANDIN_MODE) and leaves its markers in STANDIN_STATE.

int free_port() {
    // Binding port 0 lets the kernel pick a free loopback port, which getsockname reads back. The
    // socket is closed before returning, so the port is likely, but not certain, to still be free
    // when the script binds it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The process counts as gone only when signal 0 fails with ESRCH. A missing or empty pid file
// leaves pid at 0, which counts as not gone.
bool process_gone(const fs::path& pid_file) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Waits for a file another process writes; the bound only keeps a broken run from hanging.
void wait_for_file(const fs::path& path) {
    // 60 000 polls of 10 ms bound the wait at about ten minutes.
    for (int i = 0; i < 60'000; ++i) {
        if (fs::exists(path)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << path << " never appeared";
}

// Each test gets its own TempDir, so markers never leak between tests. Tests that loop over cases
// remove the markers themselves.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        script = dir / "velto-edge";
        fs::copy_file(VELTO_EDGE_STAND_IN, script);
        // owner_all sets the execute bit the runner needs to launch the copy.
        fs::permissions(script, fs::perms::owner_all);
        port = free_port();
        ::setenv("STANDIN_PORT", std::to_string(port).c_str(), 1);
        ::setenv("STANDIN_STATE", dir.path().c_str(), 1);
        mode("serve");
        // base_url must name the script's own port for the health check to reach it; the
        // health-check test points it elsewhere.
        settings.binary = script;
        settings.port = static_cast<std::uint16_t>(port);
        settings.base_url = "http://127.0.0.1:" + std::to_string(port);
        settings.timings.health_poll = std::chrono::milliseconds(20);
        settings.timings.supervision_poll = std::chrono::milliseconds(20);
        settings.timings.stop_poll = std::chrono::milliseconds(20);
        // Bounds the runner waits up to, and leaves as soon as what it waits for happens: on a
        // loaded machine the stand-ins need far longer than the program's defaults allow.
        settings.timings.relay_end_wait = std::chrono::minutes(1);
        settings.timings.stop_wait = std::chrono::minutes(1);
        settings.timings.agent_output_grace = std::chrono::minutes(1);
    }
    // Environment variables are process-wide, so they are cleared to keep later tests from
    // inheriting them.
    void TearDown() override {
        ::unsetenv("STANDIN_PORT");
        ::unsetenv("STANDIN_STATE");
        ::unsetenv("STANDIN_MODE");
    }
    void mode(const char* m) { ::setenv("STANDIN_MODE", m, 1); }

    // Launches a python3 one-liner as the agent with stderr piped, so run_edge_agent can read and
    // filter it.
    platform::Child agent(const std::string& python) {
        platform::ProcessSpec spec;
        spec.program = "/usr/bin/python3";
        spec.args = {"-c", python};
        spec.stderr_mode = platform::Stdio::Pipe;
        auto child = platform::spawn_process(spec);
        EXPECT_TRUE(child) << child.error_text();
        return std::move(*child);
    }

    TempDir dir;
    fs::path script;
    int port = 0;
    EdgeServerSettings settings;
};

// The watchdog marker shows the script saw the watchdog while running. Destroying the server
// handle at the end of the block makes the script record "watchdog closed" and exit, and the pid
// check confirms it is gone.
TEST_F(StandIn, ReadyServerLeavesThroughTheWatchdogWhenReleased) {
    {
        auto server = start_edge_server_with(settings);
        ASSERT_TRUE(server) << server.error_text();
        EXPECT_TRUE(server->output->ready.load());
        EXPECT_EQ(read_text(dir / "watchdog"), "1");
    }
    EXPECT_EQ(read_text(dir / "left"), "watchdog closed");
    EXPECT_TRUE(process_gone(dir / "pid"));
}

TEST_F(StandIn, ExitDuringStartupIsDiagnosed) {
    // In fail mode the script exits with code 3 after printing a bind error, so the diagnosis adds
    // the port-in-use hint.
    mode("fail");
    auto server = start_edge_server_with(settings);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error_text(),
              "velto-edge exited during startup (exit code 3)"
              "\n    Error: listen tcp 127.0.0.1:8080: address already in use"
              "\n  Another Velto Edge server may still be running (it uses ports 8080 and 7010). "
              "Stop it and try again."
              "\n  To see its full output, run it directly: " +
                  script.string());
}

// The health check is answered (unhealthy) only once the stand-in has reached the point the
// case needs, so the deadline passes there on a machine of any speed.
TEST_F(StandIn, UnansweredHealthCheckKillsTheServer) {
    // "unhealthy" prints progress before the check fails, so its last output is shown. "mute"
    // prints nothing, and since the process was still running when killed, no exit note is added.
    struct Case {
        const char* mode;
        std::string shown;
    } cases[] = {
        {"unhealthy", "\n  Last output:\n    loading 100%"},
        {"mute", ""},
    };
    for (const auto& c : cases) {
        mode(c.mode);
        LoopbackHttpServer health;
        health.route("/healthz", 503, "");
        health.before_reply([this] { wait_for_file(dir / "started"); });
        settings.base_url = health.url("");
        // With a zero deadline, the first answer that isn't healthy ends the wait.
        settings.timings.health_deadline = std::chrono::milliseconds(0);
        settings.timings.health_timeout_seconds = 600;
        auto server = start_edge_server_with(settings);
        ASSERT_FALSE(server) << c.mode;
        EXPECT_EQ(server.error_text(),
                  "velto-edge did not answer " + settings.base_url + "/healthz within 120s" +
                      c.shown + "\n  To see its full output, run it directly: " + script.string())
            << c.mode;
        EXPECT_TRUE(process_gone(dir / "pid")) << c.mode;
        // Killed, not asked to leave.
        EXPECT_FALSE(fs::exists(dir / "left")) << c.mode;
        // Removing the markers lets the next case's wait_for_file and process_gone see only its
        // own run.
        fs::remove(dir / "started");
        fs::remove(dir / "pid");
    }
}

TEST_F(StandIn, ServerIgnoringTheWatchdogIsKilled) {
    // The script keeps running after the watchdog closes, so after the 200 ms stop_wait the runner
    // kills it: no left marker, yet the process is gone.
    mode("ignore-watchdog");
    settings.timings.stop_wait = std::chrono::milliseconds(200);
    {
        auto server = start_edge_server_with(settings);
        ASSERT_TRUE(server) << server.error_text();
    }
    EXPECT_FALSE(fs::exists(dir / "left"));
    EXPECT_TRUE(process_gone(dir / "pid"));
}

TEST_F(StandIn, MissingProgramIsNamed) {
    // A missing binary is reported with the install command.
    settings.binary = dir / "absent" / "velto-edge";
    auto server = start_edge_server_with(settings);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error_text(), "velto binary not found at " + settings.binary.string() +
                                       ". Run velto edge install to install.");
}

// Another program on the server's port would answer the health check for it: the start
// stops before the server is run, naming the port.
TEST_F(StandIn, AnotherProgramOnThePortStopsTheStart) {
    // Holding a listener on the port makes loopback_port_free report false. The start is refused,
    // and since no pid file appears, the script never ran.
    auto taken = platform::listen_loopback(settings.port);
    ASSERT_TRUE(taken) << taken.error_text();
    auto free = platform::loopback_port_free(settings.port);
    ASSERT_TRUE(free) << free.error_text();
    EXPECT_FALSE(*free);
    auto server = start_edge_server_with(settings);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error_text(),
              "127.0.0.1:" + std::to_string(port) +
                  " is already in use by another program; velto-edge needs that port. Stop that "
                  "program and try again.");
    EXPECT_FALSE(fs::exists(dir / "pid"));

    // Once it is gone the port counts as free again.
    taken->reset();
    free = platform::loopback_port_free(settings.port);
    ASSERT_TRUE(free) << free.error_text();
    EXPECT_TRUE(*free);
}

// In both cases the agent's exit ends the run, and the server leaves through its watchdog. A zero
// exit gives Success with the agent's stderr passed through; a non-zero one gives an error naming
// the code.
TEST_F(StandIn, AgentEndsTheRunAndTheServerWithIt) {
    struct Case {
        std::string agent;
        std::optional<std::string> error;
    } cases[] = {
        {"import sys; sys.stderr.write('agent talking\\n')", std::nullopt},
        {"import sys; sys.exit(3)", "run failed (exit code: 3)"},
    };
    for (const auto& c : cases) {
        auto server = start_edge_server_with(settings);
        ASSERT_TRUE(server) << server.error_text();
        ::testing::internal::CaptureStderr();
        auto end = run_edge_agent(std::move(*server), agent(c.agent));
        std::string err = ::testing::internal::GetCapturedStderr();
        if (c.error) {
            ASSERT_FALSE(end);
            EXPECT_EQ(end.error_text(), *c.error);
        } else {
            ASSERT_TRUE(end) << end.error_text();
            EXPECT_EQ(*end, EdgeRunEnd::Success);
            EXPECT_EQ(err, "agent talking\n");
        }
        EXPECT_EQ(read_text(dir / "left"), "watchdog closed");
        EXPECT_TRUE(process_gone(dir / "pid"));
        // Removing left lets the next case show its own clean exit.
        fs::remove(dir / "left");
    }
}

// The traceback is held back, and only wakeword_hint() reaches stderr. The run still succeeds,
// ending as WakewordFailure.
TEST_F(StandIn, MissingWakewordModuleGivesTheHintInPlaceOfTheTraceback) {
    auto server = start_edge_server_with(settings);
    ASSERT_TRUE(server) << server.error_text();
    ::testing::internal::CaptureStderr();
    auto end = run_edge_agent(std::move(*server), agent("import nanowakeword"));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(end) << end.error_text();
    EXPECT_EQ(*end, EdgeRunEnd::WakewordFailure);
    EXPECT_EQ(err, wakeword_hint());
}

// Ctrl-C reaches velto and the agent together; the agent may be gone before the supervisor
// has read the signal from its pipe, and that end is still the user's Ctrl-C.
TEST_F(StandIn, AgentEndedByCtrlCBeforeTheFirstLookCountsAsSuccess) {
    auto server = start_edge_server_with(settings);
    ASSERT_TRUE(server) << server.error_text();
    // Signal handling is installed before SIGINT is raised, so the signal is caught and waits to
    // be read rather than ending the test.
    auto signals = platform::ChildSignals::install();
    ASSERT_TRUE(signals) << signals.error_text();
    auto child = agent("import sys; sys.exit(130)");
    ASSERT_EQ(::raise(SIGINT), 0);
    siginfo_t info{};
    // WNOWAIT waits until the agent has exited without reaping it, so run_edge_agent can still
    // collect its status of 130.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
    // Given the signals, the runner can find the pending Ctrl-C and count the 130 exit as the
    // user's stop.
    auto end = run_edge_agent(std::move(*server), std::move(child), &*signals);
    ASSERT_TRUE(end) << end.error_text();
    EXPECT_EQ(*end, EdgeRunEnd::Success);
    EXPECT_EQ(read_text(dir / "left"), "watchdog closed");
}

TEST_F(StandIn, ServerEndingFirstStopsTheAgent) {
    // The agent writes its pid and the marker, then sleeps. In stop-on-file mode the server ends
    // first with code 5, and the runner must end the sleeping agent.
    mode("stop-on-file");
    auto server = start_edge_server_with(settings);
    ASSERT_TRUE(server) << server.error_text();
    const std::string marker = (dir / "marker").string();
    const std::string agent_pid = (dir / "agent-pid").string();
    auto end =
        run_edge_agent(std::move(*server), agent("import os, time\nopen('" + agent_pid +
                                                 "', 'w').write(str(os.getpid()))\nopen('" +
                                                 marker + "', 'w').close()\ntime.sleep(600)"));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error_text(), "velto-edge stopped (exit code 5)");
    EXPECT_TRUE(process_gone(agent_pid));
}

TEST_F(StandIn, AgentGrandchildHoldingTheErrorStreamDoesNotKeepTheRunAlive) {
    // A quiet grandchild, and one that never stops writing to the inherited stream.
    const char* grandchildren[] = {
        "['sleep', '600']",
        "['/bin/sh', '-c', 'while :; do echo still here >&2; sleep 0.01; done']",
    };
    // A short grace bounds how long the runner keeps reading the agent's stream after the agent
    // itself has exited.
    settings.timings.agent_output_grace = std::chrono::milliseconds(100);
    for (const char* command : grandchildren) {
        auto server = start_edge_server_with(settings);
        ASSERT_TRUE(server) << server.error_text();
        const std::string held = (dir / "held-pid").string();
        ::testing::internal::CaptureStderr();
        auto end = run_edge_agent(
            std::move(*server), agent(std::string("import subprocess\np = subprocess.Popen(") +
                                      command + ")\nopen('" + held + "', 'w').write(str(p.pid))"));
        (void)::testing::internal::GetCapturedStderr();
        std::ifstream in(held);
        pid_t pid = 0;
        in >> pid;
        // The grandchild is killed once the run returns, so it does not outlive the test.
        if (pid > 0) ::kill(pid, SIGKILL);
        ASSERT_TRUE(end) << command << ": " << end.error_text();
        // The lingering grandchild holds no copy of the watchdog's write end either.
        EXPECT_EQ(read_text(dir / "left"), "watchdog closed") << command;
        fs::remove(dir / "left");
    }
}

}  // namespace
}  // namespace velto
