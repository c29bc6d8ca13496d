#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/fs.h"
#include "platform/temp_names.h"
#include "platform/unique_fd.h"

namespace velto::platform {

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}
bool stdin_is_terminal() {
    return is_terminal(STDIN_FILENO);
}
bool stdout_is_terminal() {
    return is_terminal(STDOUT_FILENO);
}
bool stderr_is_terminal() {
    return is_terminal(STDERR_FILENO);
}

namespace {

std::optional<std::size_t> size_from_env(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec == std::errc() && *end == '\0' && value > 0) return value;
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> terminal_width(int fd) {
    if (!is_terminal(fd)) return std::nullopt;
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return size_from_env("COLUMNS");
}

std::optional<std::size_t> terminal_height(int fd) {
    if (!is_terminal(fd)) return std::nullopt;
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return size_from_env("LINES");
}

namespace {

// The signal handler must find the saved terminal state without arguments, so it lives here,
// touched only by RawMode on the main thread and read by the handler.
struct SavedTerminal {
    termios mode{};
    std::array<struct sigaction, NSIG> old_actions{};  // by signal number, where `taken`
    std::array<bool, NSIG> taken{};
    int depth = 0;
    int fd = -1;          // the console in raw mode: standard input or /dev/tty
    UniqueFd opened_tty;  // fd, when it was opened here; closed on leaving
};
SavedTerminal saved_terminal;

// The signals whose default action ends the process (SIGKILL and SIGSTOP cannot be caught);
// the real-time ones follow at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGPOLL, SIGPWR,    SIGSYS};

template <class F>
void for_each_ending_signal(F&& f) {
    for (int sig : kEndingSignals)
        f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < NSIG; ++sig)
        f(sig);
}

void restore_terminal_mode() {
    ::tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.mode);
}

// Questions read the console: standard input when it is a terminal, else the controlling
// terminal, so a question still reaches the user when standard input is redirected.
struct Console {
    int fd = -1;
    UniqueFd opened;  // fd, when it was opened here
};

Result<Console> open_console() {
    if (is_terminal(STDIN_FILENO)) return Console{STDIN_FILENO, {}};
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.valid() || !is_terminal(tty.get())) return error("not a terminal");
    const int fd = tty.get();
    return Console{fd, std::move(tty)};
}

void close_console() {
    saved_terminal.fd = -1;
    saved_terminal.opened_tty.reset();
}

extern "C" void restore_and_reraise(int sig) {
    restore_terminal_mode();
    // The program is ending: a temporary file listed after the question came up goes too.
    remove_listed_temp_names();
    // A list question hides the cursor; never leave it hidden.
    static const char show_cursor[] = "\x1b[?25h";
    ssize_t ignored = ::write(STDERR_FILENO, show_cursor, sizeof show_cursor - 1);
    (void)ignored;
    // The earlier action again (the default, or the temporary files' handler): the signal ends
    // the process as it would have without us, once this handler (which blocks it) returns.
    ::sigaction(sig, &saved_terminal.old_actions[static_cast<std::size_t>(sig)], nullptr);
    ::raise(sig);
}

// Only a signal left at its default action would end the program; one that is ignored or
// handled elsewhere stays as it is. The temporary files' handler ends it as the default does:
// it is taken over too, and restored before the signal is raised again, so it still runs.
void take_ending_signals() {
    struct sigaction handler {};
    handler.sa_handler = restore_and_reraise;
    sigfillset(&handler.sa_mask);  // one restore at a time, and the raised signal waits for it
    for_each_ending_signal([&](int sig) {
        const auto at = static_cast<std::size_t>(sig);
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) return;
        if (current.sa_handler != SIG_DFL && !is_temp_name_handler(current)) return;
        saved_terminal.taken[at] = ::sigaction(sig, &handler, &saved_terminal.old_actions[at]) == 0;
    });
}

void give_back_signals() {
    for_each_ending_signal([](int sig) {
        const auto at = static_cast<std::size_t>(sig);
        if (!saved_terminal.taken[at]) return;
        ::sigaction(sig, &saved_terminal.old_actions[at], nullptr);
        saved_terminal.taken[at] = false;
    });
}

}  // namespace

Result<RawMode> RawMode::enter() {
    RawMode raw;
    if (saved_terminal.depth > 0) {
        ++saved_terminal.depth;
        raw.active_ = true;
        return raw;
    }
    VELTO_TRY_ASSIGN(console, open_console());
    const int fd = console.fd;
    termios current{};
    if (::tcgetattr(fd, &current) != 0) return error(os_error_text(errno));
    saved_terminal.mode = current;
    saved_terminal.fd = fd;
    saved_terminal.opened_tty = std::move(console.opened);

    termios wanted = current;
    wanted.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    wanted.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    // Output processing stays on so a line feed still returns the carriage.
    take_ending_signals();
    // TCSANOW, not TCSAFLUSH: keys typed ahead must still reach the question.
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
        int err = errno;
        give_back_signals();
        close_console();
        return error(os_error_text(err));
    }
    saved_terminal.depth = 1;
    raw.active_ = true;
    return raw;
}

RawMode::RawMode(RawMode&& other) noexcept : active_(other.active_) {
    other.active_ = false;
}

RawMode::~RawMode() {
    if (!active_) return;
    if (--saved_terminal.depth > 0) return;
    restore_terminal_mode();
    give_back_signals();
    close_console();
}

namespace {

// One byte; nullopt at end of input.
Result<std::optional<unsigned char>> read_byte(int fd) {
    unsigned char c = 0;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return std::optional<unsigned char>(c);
        if (n == 0) return std::optional<unsigned char>();
        if (errno != EINTR) return error(os_error_text(errno));
    }
}

bool byte_follows(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & POLLIN);
    }
}

Key key(KeyKind kind) {
    return Key{kind, {}};
}

// The arrow, Home and End keys by the final byte of their sequence.
std::optional<KeyKind> cursor_key(unsigned char final_byte) {
    switch (final_byte) {
        case 'A':
            return KeyKind::Up;
        case 'B':
            return KeyKind::Down;
        case 'C':
            return KeyKind::Right;
        case 'D':
            return KeyKind::Left;
        case 'H':
            return KeyKind::Home;
        case 'F':
            return KeyKind::End;
        default:
            return std::nullopt;
    }
}

// After ESC [ or ESC O: parameters up to the final byte.
Result<Key> read_sequence(int fd, unsigned char introducer) {
    std::string params;
    for (;;) {
        VELTO_TRY_ASSIGN(b, read_byte(fd));
        if (!b) return key(KeyKind::Escape);
        unsigned char c = *b;
        if (c >= 0x40 && c <= 0x7e) {
            if (params.empty() || introducer == 'O') {
                if (c == 'Z') return key(KeyKind::BackTab);
                return key(cursor_key(c).value_or(KeyKind::Other));
            }
            if (c == '~') {
                if (params == "1" || params == "7") return key(KeyKind::Home);
                if (params == "4" || params == "8") return key(KeyKind::End);
                if (params == "3") return key(KeyKind::Delete);
            }
            // Modified arrows such as ESC [1;5C still move.
            if (params.starts_with("1;")) {
                if (auto moved = cursor_key(c)) return key(*moved);
            }
            return key(KeyKind::Other);
        }
        params.push_back(static_cast<char>(c));
        if (params.size() > 16) return key(KeyKind::Other);
    }
}

}  // namespace

Result<Key> read_key_from(int fd, int escape_wait_ms) {
    VELTO_TRY_ASSIGN(first, read_byte(fd));
    if (!first) return error("end of input");
    unsigned char c = *first;
    switch (c) {
        case 0x03:
            return key(KeyKind::CtrlC);
        case 0x04:
            return key(KeyKind::CtrlD);
        case '\r':
        case '\n':
            return key(KeyKind::Enter);
        case 0x7f:
        case 0x08:
            return key(KeyKind::Backspace);
        case '\t':
            return key(KeyKind::Tab);
        default:
            break;
    }
    if (c == 0x1b) {
        if (!byte_follows(fd, escape_wait_ms)) return key(KeyKind::Escape);
        VELTO_TRY_ASSIGN(next, read_byte(fd));
        if (!next) return key(KeyKind::Escape);
        if (*next == '[' || *next == 'O') return read_sequence(fd, *next);
        return key(KeyKind::Other);  // Alt with a key
    }
    if (c < 0x20) return key(KeyKind::Other);
    if (c < 0x80) return Key{KeyKind::Char, std::string(1, static_cast<char>(c))};

    std::size_t length = (c & 0xe0) == 0xc0   ? 2
                         : (c & 0xf0) == 0xe0 ? 3
                         : (c & 0xf8) == 0xf0 ? 4
                                              : 0;
    if (length == 0) return key(KeyKind::Other);
    std::string text(1, static_cast<char>(c));
    while (text.size() < length) {
        VELTO_TRY_ASSIGN(b, read_byte(fd));
        if (!b) return error("end of input");
        if ((*b & 0xc0) != 0x80) return key(KeyKind::Other);
        text.push_back(static_cast<char>(*b));
    }
    return Key{KeyKind::Char, std::move(text)};
}

Result<Key> read_key() {
    return read_key_from(saved_terminal.depth > 0 ? saved_terminal.fd : STDIN_FILENO);
}

}  // namespace velto::platform
