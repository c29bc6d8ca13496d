// Named temporary files that SIGINT, SIGTERM, SIGHUP and SIGQUIT remove before they end the
// program.
//
// A signal handler reaches nothing but process-wide state, so this is the one place that keeps
// such state for files: a fixed number of slots whose paths sit in preallocated buffers, each
// claimed through an atomic, so the handler unlinks without locks or allocation. TempFile lists
// every temporary name it makes: a nameless file's from just before its link to its rename,
// the fallback's (a file system that cannot make a nameless file) from before its creation.
#pragma once

#include <signal.h>

#include <filesystem>

namespace velto::platform {

// A path on the list while this lives. While anything is listed, each of the four signals
// that is at its default action gets the list's handler, which unlinks every listed path,
// restores the default action and raises the signal again: the program still ends by it, with
// its own exit status. A signal that is ignored or handled elsewhere (a running child's
// ChildSignals, which keeps the program alive) is left alone; the prompts' raw mode takes the
// handler for a default one and chains to it (terminal.h).
class ListedTempName {
  public:
    // A path too long for a slot, or a full list, is not listed: that file is then left to the
    // sweep of a later save, as after SIGKILL.
    static ListedTempName list(const std::filesystem::path& path);

    ListedTempName() = default;
    ListedTempName(ListedTempName&& other) noexcept;
    ListedTempName& operator=(ListedTempName&& other) noexcept;
    ListedTempName(const ListedTempName&) = delete;
    ListedTempName& operator=(const ListedTempName&) = delete;
    ~ListedTempName();

    bool listed() const { return slot_ >= 0; }
    // Takes the path off the list; the file itself is not touched.
    void unlist();

  private:
    int slot_ = -1;
};

// Unlinks every listed path, once. Async-signal-safe: for a handler about to end the program
// by a signal.
void remove_listed_temp_names() noexcept;

// Whether `action` is the list's handler, which ends the program as the default action does.
bool is_temp_name_handler(const struct sigaction& action);

}  // namespace velto::platform
