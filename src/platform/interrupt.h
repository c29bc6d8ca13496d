// Signals while a child runs in the foreground.
#pragma once

#include <signal.h>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace velto::platform {

inline constexpr std::size_t kChildSignalCount = 5;

// While it lives, SIGINT, SIGQUIT, SIGTERM and SIGHUP no longer end the program: each is
// recorded, and a child's end (SIGCHLD) wakes a waiter too, so no wait sleeps past it. The
// terminal sends Ctrl-C and Ctrl-\ to the whole foreground group, so a child in our group gets
// those itself; SIGTERM and SIGHUP are addressed to us and are for the caller to pass on.
// Handlers (not "ignore") are used because exec resets them: children start with the
// defaults. One instance at a time; dropping it restores the earlier actions. The prompts'
// raw mode (terminal.h) takes over only signals left at their default action, so the two nest.
class ChildSignals {
  public:
    // Error: the system's description, or "already installed".
    static Result<ChildSignals> install();
    ChildSignals(ChildSignals&& other) noexcept;
    ChildSignals& operator=(ChildSignals&&) = delete;
    ChildSignals(const ChildSignals&) = delete;
    ~ChildSignals();

    // Waits until a signal arrives or a child ends, at most `timeout` (nullopt: no limit).
    // Returns the signals that arrived, a child's end left out.
    std::vector<int> wait(std::optional<std::chrono::milliseconds> timeout);
    // Whether SIGINT or SIGQUIT arrived since install.
    bool interrupted() const { return interrupted_; }
    // Whether SIGTERM or SIGHUP arrived since install.
    bool terminated() const { return terminated_; }

  private:
    ChildSignals() = default;
    std::array<struct sigaction, kChildSignalCount> saved_{};  // the actions to restore
    UniqueFd read_fd_;
    bool active_ = false;
    bool interrupted_ = false;
    bool terminated_ = false;
};

// Sends the SIGTERM and SIGHUP among `signals` on to the child (its group when it has one).
void pass_on_signals(const Child& child, const std::vector<int>& signals);

// Waits for a child running in the foreground, passing SIGTERM and SIGHUP on to it.
Result<ExitStatus> wait_foreground(Child& child, ChildSignals& signals);

}  // namespace velto::platform
