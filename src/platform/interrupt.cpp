/*
 * Turns SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGCHLD into bytes on a non-blocking pipe. The
 * handler writes each signal's number to the write end held in g_wake_fd. ChildSignals::wait polls
 * the read end, drains it and records which signals came. wait does nothing until install has
 * succeeded. The destructor restores the saved actions before taking the write end out of
 * g_wake_fd. wait_foreground alternates check_process with wait and forwards SIGTERM and SIGHUP to
 * the child.
 */
#include "platform/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace velto::platform {
namespace {

// The order ties saved_[i] to kHandled[i], and a failed install puts back only the first i
// entries.
constexpr int kHandled[kChildSignalCount] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};

// The one thing a handler needs: the write end of the pipe that wakes the waiter. Set while a
// ChildSignals lives; it also keeps a second one from being installed.
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Runs in signal context, so it does only an atomic load and a write(2), both async-signal-safe.
// It keeps errno so the interrupted code sees its own value.
extern "C" void note_signal(int sig) {
    const int saved_errno = errno;
    int fd = g_wake_fd.load();
    if (fd >= 0) {
        // Each handled signal number fits in one byte, and wait reads them back one per byte.
        auto byte = static_cast<unsigned char>(sig);
        ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe already holds a wake-up
        (void)ignored;
    }
    errno = saved_errno;
}

void restore_actions(const struct sigaction* saved, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        ::sigaction(kHandled[i], &saved[i], nullptr);
}

}  // namespace

Result<ChildSignals> ChildSignals::install() {
    if (g_wake_fd.load() >= 0) return error("already installed");
    VELTO_TRY_ASSIGN(ends, make_pipe(O_NONBLOCK));
    // Published before any handler is installed, so a signal arriving mid-loop already has
    // somewhere to write.
    g_wake_fd.store(ends.write_end.get());
    ChildSignals signals;
    for (std::size_t i = 0; i < kChildSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | (kHandled[i] == SIGCHLD ? SA_NOCLDSTOP : 0);
        if (::sigaction(kHandled[i], &action, &signals.saved_[i]) != 0) {
            int err = errno;
            // Only the first i actions were replaced, so only they are restored. Both pipe ends
            // close when `ends` goes out of scope on return.
            restore_actions(signals.saved_.data(), i);
            g_wake_fd.store(-1);
            return os_error(err);
        }
    }
    signals.read_fd_ = std::move(ends.read_end);
    // From here on the write end is held through g_wake_fd; the destructor closes it.
    (void)ends.write_end.release();
    signals.active_ = true;
    return signals;
}

ChildSignals::ChildSignals(ChildSignals&& other) noexcept
    : saved_(other.saved_),
      read_fd_(std::move(other.read_fd_)),
      active_(std::exchange(other.active_, false)),
      interrupted_(other.interrupted_),
      terminated_(other.terminated_) {}

ChildSignals::~ChildSignals() {
    if (!active_) return;
    restore_actions(saved_.data(), saved_.size());
    UniqueFd wake(g_wake_fd.exchange(-1));
    read_fd_.reset();
}

std::vector<int> ChildSignals::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::vector<int> arrived;
    if (!active_) return arrived;
    pollfd p{read_fd_.get(), POLLIN, 0};
    int wait_ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int ready = ::poll(&p, 1, wait_ms);
    if (ready <= 0) return arrived;  // timed out, or interrupted: the caller looks again
    unsigned char buf[64];
    // Drains all pending bytes; the non-blocking read fails once the pipe is empty, so several
    // signals are handled in one wake.
    for (;;) {
        ssize_t got = ::read(read_fd_.get(), buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            int sig = buf[i];
            if (sig == SIGCHLD) continue;
            if (sig == SIGINT || sig == SIGQUIT) interrupted_ = true;
            if (sig == SIGTERM || sig == SIGHUP) terminated_ = true;
            arrived.push_back(sig);
        }
    }
    return arrived;
}

void pass_on_signals(const Child& child, const std::vector<int>& signals) {
    if (child.pid <= 0) return;
    for (int sig : signals) {
        // A negative pid addresses the child's whole process group.
        if (sig == SIGTERM || sig == SIGHUP) ::kill(child.own_group ? -child.pid : child.pid, sig);
    }
}

Result<ExitStatus> wait_foreground(Child& child, ChildSignals& signals) {
    for (;;) {
        // Checking before each wait returns at once for a child that has already ended. A SIGCHLD
        // landing after the check still wakes the wait, because its byte stays in the pipe.
        VELTO_TRY_ASSIGN(status, check_process(child));
        if (status) return *status;
        pass_on_signals(child, signals.wait(std::nullopt));
    }
}

}  // namespace velto::platform
