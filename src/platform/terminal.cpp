#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// The signal handlers must find the saved terminal state without arguments, so it lives here,
// touched only by RawMode and read_key on the main thread and read by the handlers.
struct SavedTerminal {
    termios mode{};                                    // the console's own modes
    termios raw{};                                     // the modes of a question
    std::array<struct sigaction, NSIG> old_actions{};  // by signal number, where `taken`
    std::array<bool, NSIG> taken{};
    int depth = 0;
    int fd = -1;          // the console in raw mode: standard input or /dev/tty
    UniqueFd opened_tty;  // fd, when it was opened here; closed on leaving
    // A byte here wakes read_key: kContinued when the program was continued and the question
    // needs drawing afresh, kResized when the terminal changed its size.
    UniqueFd wake_read;
    UniqueFd wake_write;
    // The question's way of erasing itself (RawMode::set_leaving), for the handlers: two
    // buffers, so a handler always finds a whole one while the next is written.
    struct Leaving {
        std::array<char, RawMode::kMaxLeavingBytes> bytes{};
        std::size_t size = 0;
    };
    std::array<Leaving, 2> leaving{};
    std::atomic<std::size_t> leaving_at{0};
    std::atomic<bool> active{false};  // a question holds the console
    // The console is in raw mode by us: off from a stop until we are back in the foreground.
    std::atomic<bool> raw_on{false};
    std::atomic<bool> continue_taken{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
SavedTerminal saved_terminal;

constexpr char kContinued = 'c';
constexpr char kResized = 'w';

// The signals whose default action ends the process (SIGKILL and SIGSTOP cannot be caught);
// the real-time ones follow at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGPOLL, SIGPWR,    SIGSYS};
// The signals that stop the process by default, and the one that continues it.
constexpr int kJobSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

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

void show_cursor() {
    // A list question hides the cursor; never leave it hidden.
    static const char sequence[] = "\x1b[?25h";
    ssize_t ignored = ::write(STDERR_FILENO, sequence, sizeof sequence - 1);
    (void)ignored;
}

void write_leaving() {
    const auto& leaving = saved_terminal.leaving[saved_terminal.leaving_at.load()];
    if (leaving.size == 0) return;
    ssize_t ignored = ::write(STDERR_FILENO, leaving.bytes.data(), leaving.size);
    (void)ignored;
}

void wake(char why) {
    ssize_t ignored = ::write(saved_terminal.wake_write.get(), &why, 1);
    (void)ignored;
}

// Raw mode again, if the console is ours: in the background it belongs to the foreground job,
// and reading it stops us until we are brought back.
void resume_raw_mode(bool redraw) {
    if (!saved_terminal.active) return;
    if (::tcgetpgrp(saved_terminal.fd) != ::getpgrp()) {
        saved_terminal.raw_on = false;
        return;
    }
    if (::tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.raw) != 0) return;
    saved_terminal.raw_on = true;
    if (redraw) wake(kContinued);
}

// Keeps the stop and continue handlers out while the state they read changes. SIGTTOU stays
// open: a tcsetattr from the background must stop us, not change the modes under the
// foreground job.
class JobSignalsHeld {
  public:
    JobSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTSTP);
        sigaddset(&held, SIGTTIN);
        sigaddset(&held, SIGCONT);
        ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~JobSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    JobSignalsHeld(const JobSignalsHeld&) = delete;
    JobSignalsHeld& operator=(const JobSignalsHeld&) = delete;

  private:
    sigset_t before_{};
};

int set_modes(int fd, const termios& modes) {
    int rc = 0;
    while ((rc = ::tcsetattr(fd, TCSANOW, &modes)) != 0 && errno == EINTR) {
    }
    return rc;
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
    saved_terminal.wake_read.reset();
    saved_terminal.wake_write.reset();
}

enum class WakeUp { None, Resized, Continued };

// What the question has to catch up with; empties the wake-up pipe. A continue outweighs a
// resize: the question is then drawn afresh at the size of the moment anyway.
WakeUp take_wake_up() {
    WakeUp woken = WakeUp::None;
    char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(saved_terminal.wake_read.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == kContinued) woken = WakeUp::Continued;
            if (bytes[i] == kResized && woken == WakeUp::None) woken = WakeUp::Resized;
        }
    }
    return woken;
}

termios raw_modes(const termios& cooked) {
    termios wanted = cooked;
    wanted.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    wanted.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    // Ctrl-C and Ctrl-\ come as keys; the suspend key still stops the program (the stop
    // handling puts the terminal back first).
    wanted.c_cc[VINTR] = _POSIX_VDISABLE;
    wanted.c_cc[VQUIT] = _POSIX_VDISABLE;
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    // Output processing stays on so a line feed still returns the carriage.
    return wanted;
}

extern "C" void restore_and_reraise(int sig) {
    if (saved_terminal.raw_on) {
        write_leaving();
        restore_terminal_mode();
    }
    // The program is ending: a temporary file listed after the question came up goes too.
    remove_listed_temp_names();
    show_cursor();
    // The earlier action again (the default, or the temporary files' handler): the signal ends
    // the process as it would have without us, once this handler (which blocks it) returns.
    ::sigaction(sig, &saved_terminal.old_actions[static_cast<std::size_t>(sig)], nullptr);
    ::raise(sig);
}

extern "C" void restore_and_stop(int sig);
extern "C" void resume_after_continue(int sig);

struct sigaction job_action(int sig) {
    struct sigaction action {};
    action.sa_handler = sig == SIGCONT ? resume_after_continue : restore_and_stop;
    sigfillset(&action.sa_mask);
    // A read from the background raises SIGTTIN; that read must come back (EINTR) so the key
    // loop sees whether it was continued in the foreground. The others restart what they cut.
    action.sa_flags = sig == SIGTTIN ? 0 : SA_RESTART;
    return action;
}

extern "C" void restore_and_stop(int sig) {
    const int saved_errno = errno;
    if (saved_terminal.raw_on) {
        // The question goes while the shell has the terminal; the continue draws it again.
        write_leaving();
        restore_terminal_mode();
        show_cursor();
        saved_terminal.raw_on = false;
    }
    // Stop by the default action, which the shell sees; the raised signal waits for the
    // unblocking.
    const auto at = static_cast<std::size_t>(sig);
    ::sigaction(sig, &saved_terminal.old_actions[at], nullptr);
    ::raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Continued, or the stop was discarded (no shell in the session could continue us).
    const struct sigaction again = job_action(sig);
    ::sigaction(sig, &again, nullptr);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool continued = sigismember(&pending, SIGCONT) == 1;
    // A taken SIGCONT resumes once this handler returns; without it, resume here.
    if (!continued || !saved_terminal.continue_taken)
        resume_raw_mode(continued || !saved_terminal.continue_taken);
    errno = saved_errno;
}

// Also after SIGSTOP, which cannot be caught: the shell may have reset the terminal meanwhile.
extern "C" void resume_after_continue(int) {
    const int saved_errno = errno;
    resume_raw_mode(true);
    errno = saved_errno;
}

// Only while the question holds the terminal: in the background the size is taken afresh once
// it is ours again.
extern "C" void note_resize(int) {
    const int saved_errno = errno;
    if (saved_terminal.active && saved_terminal.raw_on) wake(kResized);
    errno = saved_errno;
}

// Only a signal left at its default action would end or stop the program; one that is ignored
// or handled elsewhere stays as it is.
bool at_default(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

// The temporary files' handler ends the program as the default does: it is taken over too, and
// restored before the signal is raised again, so it still runs.
void take_signals() {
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
    for (int sig : kJobSignals) {
        const auto at = static_cast<std::size_t>(sig);
        if (!at_default(sig)) continue;
        const struct sigaction action = job_action(sig);
        saved_terminal.taken[at] = ::sigaction(sig, &action, &saved_terminal.old_actions[at]) == 0;
    }
    saved_terminal.continue_taken = saved_terminal.taken[SIGCONT];
    if (at_default(SIGWINCH)) {
        struct sigaction action {};
        action.sa_handler = note_resize;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        saved_terminal.taken[SIGWINCH] =
            ::sigaction(SIGWINCH, &action, &saved_terminal.old_actions[SIGWINCH]) == 0;
    }
}

void give_back_signals() {
    auto give_back = [](int sig) {
        const auto at = static_cast<std::size_t>(sig);
        if (!saved_terminal.taken[at]) return;
        ::sigaction(sig, &saved_terminal.old_actions[at], nullptr);
        saved_terminal.taken[at] = false;
    };
    for_each_ending_signal(give_back);
    for (int sig : kJobSignals)
        give_back(sig);
    give_back(SIGWINCH);
    saved_terminal.continue_taken = false;
}

// Raw mode again from the key loop, once the stop handling left it off. From the background
// the tcsetattr stops us (SIGTTOU) and goes through once we are brought back, so no moment
// between a check and the change is lost; with SIGTTOU not ours, only in the foreground. True
// when raw mode is back.
bool reclaim_raw_mode() {
    {
        JobSignalsHeld held;
        if (saved_terminal.raw_on) return true;
        if (!saved_terminal.taken[SIGTTOU] && ::tcgetpgrp(saved_terminal.fd) != ::getpgrp())
            return false;
        if (set_modes(saved_terminal.fd, saved_terminal.raw) != 0) return false;
        saved_terminal.raw_on = true;
    }
    // The continue that let it through asked for the redraw the caller is about to do.
    (void)take_wake_up();
    return true;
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
    if (::tcgetattr(fd, &current) != 0) return os_error(errno);
    VELTO_TRY_ASSIGN(wake_up, make_pipe(O_NONBLOCK));
    saved_terminal.mode = current;
    saved_terminal.raw = raw_modes(current);
    saved_terminal.fd = fd;
    saved_terminal.opened_tty = std::move(console.opened);
    saved_terminal.wake_read = std::move(wake_up.read_end);
    saved_terminal.wake_write = std::move(wake_up.write_end);
    saved_terminal.leaving[saved_terminal.leaving_at.load()].size = 0;

    take_signals();
    {
        JobSignalsHeld held;
        // TCSANOW, not TCSAFLUSH: keys typed ahead must still reach the question.
        if (set_modes(fd, saved_terminal.raw) != 0) {
            int err = errno;
            give_back_signals();
            close_console();
            return os_error(err);
        }
        saved_terminal.raw_on = true;
        saved_terminal.active = true;
        saved_terminal.depth = 1;
    }
    // Nothing is drawn yet, so a continue on the way in needs no redraw.
    (void)take_wake_up();
    raw.active_ = true;
    return raw;
}

RawMode::RawMode(RawMode&& other) noexcept : active_(other.active_) {
    other.active_ = false;
}

void RawMode::set_leaving(const Shown& text) const {
    if (!active_) return;
    const std::string_view bytes = text.str();
    const std::size_t next = 1 - saved_terminal.leaving_at.load();
    auto& leaving = saved_terminal.leaving[next];
    leaving.size = 0;
    if (bytes.size() <= leaving.bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), leaving.bytes.begin());
        leaving.size = bytes.size();
    }
    saved_terminal.leaving_at.store(next);
}

RawMode::~RawMode() {
    if (!active_) return;
    if (--saved_terminal.depth > 0) return;
    {
        JobSignalsHeld held;
        saved_terminal.active = false;
        // In the background the console's modes are the foreground job's.
        if (saved_terminal.raw_on) (void)set_modes(saved_terminal.fd, saved_terminal.mode);
        saved_terminal.raw_on = false;
        give_back_signals();
        saved_terminal.leaving[saved_terminal.leaving_at.load()].size = 0;
    }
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
        if (errno != EINTR) return os_error(errno);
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

// ESC [ row ; col R, the answer to a cursor position query (1-based).
std::optional<Key> cursor_report(std::string_view params) {
    const std::size_t semicolon = params.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<std::size_t> {
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size() || value == 0)
            return std::nullopt;
        return value;
    };
    auto row = number(params.substr(0, semicolon));
    auto col = number(params.substr(semicolon + 1));
    if (!row || !col) return std::nullopt;
    Key report = key(KeyKind::CursorReport);
    report.row = *row - 1;
    report.col = *col - 1;
    return report;
}

// After ESC [ or ESC O: parameters up to the final byte.
Result<Key> read_sequence(int fd, unsigned char introducer) {
    std::string params;
    for (;;) {
        VELTO_TRY_ASSIGN(b, read_byte(fd));
        if (!b) return key(KeyKind::Escape);
        unsigned char c = *b;
        if (c >= 0x40 && c <= 0x7e) {
            if (c == 'R' && introducer == '[') {
                if (auto report = cursor_report(params)) return *report;
            }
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

// The key that starts with byte `c`, reading the rest of it from `fd`.
Result<Key> decode_key(int fd, unsigned char c, int escape_wait_ms) {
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

}  // namespace

Result<Key> read_key_from(int fd, int escape_wait_ms) {
    VELTO_TRY_ASSIGN(first, read_byte(fd));
    if (!first) return error("end of input");
    return decode_key(fd, *first, escape_wait_ms);
}

namespace {

// Milliseconds until `deadline` for poll, rounded up; -1 without one.
int wait_ms(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// `timed_out` is set when the deadline passed first.
Result<Key> wait_for_key(const std::optional<std::chrono::steady_clock::time_point>& deadline,
                         bool& timed_out) {
    const int fd = saved_terminal.fd;
    for (;;) {
        switch (take_wake_up()) {
            case WakeUp::Continued:
                return key(KeyKind::Redraw);
            case WakeUp::Resized:
                return key(KeyKind::Resize);
            case WakeUp::None:
                break;
        }
        if (!saved_terminal.raw_on && reclaim_raw_mode()) return key(KeyKind::Redraw);
        if (saved_terminal.raw_on) {
            // A key or a wake-up; a signal interrupts the wait.
            std::array<pollfd, 2> waits{
                {{fd, POLLIN, 0}, {saved_terminal.wake_read.get(), POLLIN, 0}}};
            const int ready = ::poll(waits.data(), waits.size(), wait_ms(deadline));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            if (ready == 0) {
                timed_out = true;
                return Key{};
            }
            if (waits[1].revents != 0 || waits[0].revents == 0) continue;
        }
        // Without raw mode we are in the background: the read stops us (SIGTTIN) and, once
        // continued, comes back with EINTR.
        unsigned char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return error("end of input");
        return decode_key(fd, c, kEscapeWaitMs);
    }
}

}  // namespace

Result<Key> read_key() {
    if (saved_terminal.depth == 0) return read_key_from(STDIN_FILENO);
    bool timed_out = false;
    return wait_for_key(std::nullopt, timed_out);
}

Result<std::optional<Key>> read_key_until(std::chrono::steady_clock::time_point deadline) {
    if (saved_terminal.depth == 0) return error("not a terminal");
    bool timed_out = false;
    VELTO_TRY_ASSIGN(got, wait_for_key(deadline, timed_out));
    if (timed_out) return std::optional<Key>();
    return std::optional<Key>(std::move(got));
}

}  // namespace velto::platform
