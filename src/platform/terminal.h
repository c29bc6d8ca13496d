// Terminal checks and raw key reading.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace velto::platform {

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();
// Columns of the terminal on the given descriptor; nullopt when it is not a terminal.
std::optional<std::size_t> terminal_width(int fd);

enum class KeyKind {
    Char, Enter, Backspace, Delete, Left, Right, Up, Down, Home, End, Tab, BackTab, Escape,
    CtrlC, CtrlD, Other
};
struct Key {
    KeyKind kind = KeyKind::Other;
    std::string text;  // the UTF-8 character for Char
};

// Puts the terminal of standard input in raw mode for its lifetime; restores it on
// destruction, and on SIGINT/SIGTERM before the process ends.
class RawMode {
public:
    static Result<RawMode> enter();
    RawMode(RawMode&& other) noexcept;
    RawMode& operator=(RawMode&&) = delete;
    RawMode(const RawMode&) = delete;
    ~RawMode();

private:
    RawMode() = default;
    bool active_ = false;
};

// Reads one key from standard input (raw mode expected). Error: the system's description,
// or "end of input".
Result<Key> read_key();

}  // namespace velto::platform
