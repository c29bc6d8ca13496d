// Terminal checks and raw key reading.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/shown.h"
#include "platform/fd_io.h"

namespace velto::platform {

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();
bool is_terminal(int fd);
// Columns of the terminal on the given descriptor (falling back to $COLUMNS when the terminal
// does not say); nullopt when it is not a terminal or the width is unknown.
std::optional<std::size_t> terminal_width(int fd);
// Rows of the terminal on the given descriptor ($LINES as the fallback); nullopt when unknown.
std::optional<std::size_t> terminal_height(int fd);

enum class KeyKind {
    Char,
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    Tab,
    BackTab,
    Escape,
    CtrlC,
    CtrlD,
    Other,
    // Not a key: the program was stopped and has been continued, in the foreground and in raw
    // mode again. Others may have written to the screen meanwhile, so the question is drawn
    // afresh from the cursor's row.
    Redraw,
    // Not a key: the terminal changed its size (SIGWINCH) while the question held it.
    Resize,
    // Not a key: the terminal's answer (ESC [ row ; col R) to a cursor position query.
    CursorReport
};
struct Key {
    KeyKind kind = KeyKind::Other;
    std::string text;  // the UTF-8 character for Char
    // Where the terminal's cursor is, for CursorReport: counted from 0.
    std::size_t row = 0;
    std::size_t col = 0;
};

// Puts the console in raw mode for its lifetime (no echo, no line editing, the interrupt and
// quit keys arrive as keys, the suspend key still stops the program, pending input is kept);
// restores it on destruction, and before the process ends by any signal left at a default
// action that ends it (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and the like), which then ends
// the process as it would have; the cursor is shown again too. The stop signals left at their
// default (SIGTSTP, SIGTTIN, SIGTTOU) likewise restore the terminal and show the cursor before
// the program stops; once continued in the foreground (also after SIGSTOP, while SIGCONT is at
// its default) raw mode is back and read_key gives a Redraw. Continued in the background, it
// waits for the foreground, as a background reader does. Listed temporary files are removed
// before an ending signal ends the process (temp_names.h). The console is standard input when
// that is a terminal, else the controlling terminal. Nested instances leave the restoring to
// the outer one. While it is in raw mode, a change of the terminal's size (SIGWINCH, when left
// at its default) makes read_key give a Resize.
// Error: "not a terminal" or the system's description.
class RawMode {
  public:
    static Result<RawMode> enter();
    // What is written to standard error when a stop or an ending signal takes the terminal
    // back from the question, before the cursor is shown: the question erasing itself, so the
    // shell writes where it was. At most kMaxLeavingBytes; a longer text leaves nothing.
    void set_leaving(const Shown& text) const;
    static constexpr std::size_t kMaxLeavingBytes = 64;
    RawMode(RawMode&& other) noexcept;
    RawMode& operator=(RawMode&&) = delete;
    RawMode(const RawMode&) = delete;
    ~RawMode();

  private:
    RawMode() = default;
    bool active_ = false;
};

// How long a lone ESC waits for the rest of a key's sequence.
inline constexpr int kEscapeWaitMs = 50;

// Reads one key from the console in raw mode (standard input outside raw mode) with read(2),
// byte by byte, so nothing typed is held in a buffer of ours; in raw mode a Redraw comes first
// when the program was continued since the last key, then a Resize when the terminal changed
// its size. Error: the system's description, or "end of input".
Result<Key> read_key();
// The same, giving up at `deadline`: nothing then.
Result<std::optional<Key>> read_key_until(std::chrono::steady_clock::time_point deadline);
// The same decoder on any descriptor. A lone Escape is told from the start of a sequence by
// waiting `escape_wait_ms` for a following byte.
Result<Key> read_key_from(int fd, int escape_wait_ms = kEscapeWaitMs);

}  // namespace velto::platform
