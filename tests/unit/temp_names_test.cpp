// The list of named temporary files that the ending signals remove, and how it shares those
// signals with a running child's ChildSignals and the prompts' raw mode.
#include "platform/temp_names.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "scaffold_test_support.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

using testing_support::names_in;
using testing_support::TempDir;
using testing_support::write_text;

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs `body` in a child process (no core files) and returns its wait status: exit 0 when
// `body` returns true, 1 when false, or the signal that ended it.
int in_child(const std::function<bool()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::_exit(body() ? 0 : 1);
    }
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

bool ended_by(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

bool exited_ok(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool handler_on(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && is_temp_name_handler(current);
}

bool default_on(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

TEST(TempNames, ListedPathsGoWithTheSignalThatEndsTheProgram) {
    for (int sig : kCleanedSignals) {
        TempDir dir;
        for (const char* name : {"listed", "unlisted", "other"})
            write_text(dir / name, "x");
        const int status = in_child([&] {
            auto listed = ListedTempName::list(dir / "listed");
            auto unlisted = ListedTempName::list(dir / "unlisted");
            unlisted.unlist();
            if (!listed.listed()) return false;
            ::raise(sig);
            return false;
        });
        EXPECT_TRUE(ended_by(status, sig)) << sig << ": " << status;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other", "unlisted"})) << sig;
    }
}

volatile sig_atomic_t hup_seen = 0;
extern "C" void note_hup(int) {
    hup_seen = 1;
}

// An ignored signal or one with a handler of its own does not end the program: the file stays
// for the save to finish, and the signal's action is not touched.
TEST(TempNames, SignalsThatDoNotEndTheProgramAreLeftAlone) {
    TempDir dir;
    write_text(dir / "listed", "x");
    const int status = in_child([&] {
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGHUP, note_hup);
        auto listed = ListedTempName::list(dir / "listed");
        ::raise(SIGTERM);
        ::raise(SIGHUP);
        struct sigaction term {};
        ::sigaction(SIGTERM, nullptr, &term);
        return hup_seen == 1 && term.sa_handler == SIG_IGN && fs::exists(dir / "listed");
    });
    EXPECT_TRUE(exited_ok(status)) << status;
}

TEST(TempNames, TheDefaultActionsComeBackWhenNothingIsListed) {
    TempDir dir;
    const int status = in_child([&] {
        auto first = ListedTempName::list(dir / "a");
        auto second = ListedTempName::list(dir / "b");
        bool ok = std::all_of(std::begin(kCleanedSignals), std::end(kCleanedSignals), handler_on);
        first.unlist();
        ok = ok && std::all_of(std::begin(kCleanedSignals), std::end(kCleanedSignals), handler_on);
        second.unlist();
        return ok &&
               std::all_of(std::begin(kCleanedSignals), std::end(kCleanedSignals), default_on);
    });
    EXPECT_TRUE(exited_ok(status)) << status;
}

// While a child runs, its ChildSignals keeps the program alive through SIGINT: the file stays.
// Once it is gone the list's handler is back, and SIGINT removes the file and ends the program.
TEST(TempNames, ARunningChildsSignalsNestWithTheList) {
    TempDir dir;
    write_text(dir / "listed", "x");
    const int status = in_child([&] {
        auto listed = ListedTempName::list(dir / "listed");
        {
            auto signals = ChildSignals::install();
            if (!signals) return false;
            ::raise(SIGINT);
            if (signals->wait(std::chrono::milliseconds(0)) != std::vector<int>{SIGINT} ||
                !fs::exists(dir / "listed"))
                return false;
        }
        ::raise(SIGINT);
        return false;
    });
    EXPECT_TRUE(ended_by(status, SIGINT)) << status;
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A question on the terminal while a file is listed, in either order of the two: SIGTERM
// restores the terminal, removes the file and ends the program.
TEST(TempNames, ThePromptsRawModeRestoresTheTerminalAndTheFileGoes) {
    for (bool listed_first : {true, false}) {
        TempDir dir;
        write_text(dir / "listed", "x");
        int pty = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(pty, 0);
        ASSERT_EQ(::grantpt(pty), 0);
        ASSERT_EQ(::unlockpt(pty), 0);
        const std::string terminal = ::ptsname(pty);
        const int status = in_child([&] {
            // The terminal becomes this session's own and standard input; the cursor sequence
            // the restore writes goes nowhere.
            ::setsid();
            int fd = ::open(terminal.c_str(), O_RDWR);
            int null = ::open("/dev/null", O_WRONLY);
            if (fd < 0 || null < 0 || ::dup2(fd, STDIN_FILENO) < 0 ||
                ::dup2(null, STDERR_FILENO) < 0)
                return false;
            ListedTempName listed;
            if (listed_first) listed = ListedTempName::list(dir / "listed");
            auto raw = RawMode::enter();
            if (!raw) return false;
            if (!listed_first) listed = ListedTempName::list(dir / "listed");
            ::raise(SIGTERM);
            return false;
        });
        EXPECT_TRUE(ended_by(status, SIGTERM)) << listed_first << ": " << status;
        EXPECT_TRUE(names_in(dir.path()).empty()) << listed_first;
        int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios mode{};
        ASSERT_EQ(::tcgetattr(fd, &mode), 0);
        EXPECT_TRUE((mode.c_lflag & ICANON) && (mode.c_lflag & ECHO)) << listed_first;
        ::close(fd);
        ::close(pty);
    }
}

}  // namespace
}  // namespace velto::platform
