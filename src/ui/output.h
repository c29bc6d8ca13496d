// Terminal output helpers: spinner, progress steps, phone display, text tables.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/graphemes.h"
#include "core/result.h"
#include "core/shown.h"

namespace velto {

// The program's only writers of standard output and standard error (prompts aside, which draw
// on the terminal through the same type): they take nothing but text that went through the
// gate. Each writes the text and flushes at once, so it interleaves rightly with spinners,
// prompts and child processes. A failed write shows in the stream's error flag, which main
// checks.
void print_out(const Shown& text);
void print_err(const Shown& text);
template <class... Args>
void print_out(Format<Args...> format, const Args&... args) {
    print_out(shown(format, args...));
}
template <class... Args>
void print_err(Format<Args...> format, const Args&... args) {
    print_err(shown(format, args...));
}

// A running step drawn on one rewritten line of standard output by a thread of its own.
// Finish it with finish_spinner or fail_spinner; one dropped without that is stopped quietly.
struct Spinner {
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex lock;
        Shown message;
    };
    std::shared_ptr<Shared> shared;
    std::thread thread;

    Spinner() = default;
    Spinner(Spinner&&) noexcept = default;
    Spinner& operator=(Spinner&& other) noexcept;
    ~Spinner();
};

// Texts are Showable: a literal, a Shown, or a value in its one-line form.
Spinner start_spinner(const Showable& message);
void set_spinner_message(Spinner& spinner, const Showable& message);
// Stops and joins the thread, then writes "\r\x1b[2K  " + final_line + "\n".
void finish_spinner(Spinner& spinner, const Showable& final_line);
// finish_spinner with text + "... " + red("failed").
void fail_spinner(Spinner& spinner, const Showable& text);

// The drawing loop of a spinner: before each frame it tests the stop flag, then writes the
// frame through `write` and calls `pause` (100 ms in a real spinner).
void run_spinner(Spinner::Shared& shared, const std::function<void(const Shown&)>& write,
                 const std::function<void()>& pause);
// Frame n of a spinner showing `message`: "\r\x1b[2K  " + green(frame char) + " " + message.
Shown spinner_frame(std::size_t n, const Shown& message);

// A progress step on standard output: "  label... " without a line end, later rewritten as
// "\r\x1b[2K  " + dim(label + "...") + " " + dim(green("done")) + "\n"
// or "\r\x1b[2K  " + label + "... " + red("failed") + "\n".
struct ProgressStep {
    Shown label;
};
ProgressStep begin_step(const Showable& label);
void finish_step_done(const ProgressStep& step);
void finish_step_failed(const ProgressStep& step);
// The texts the three functions above write.
Shown step_open_text(const Showable& label);
Shown step_done_text(const Showable& label);
Shown step_failed_text(const Showable& label);

// Runs `work` (returning a Result) as a progress step: done on success, failed otherwise; the
// result is handed back unchanged.
template <class F>
auto run_step(const Showable& label, F&& work) -> decltype(work()) {
    ProgressStep step = begin_step(label);
    auto result = work();
    if (result) {
        finish_step_done(step);
    } else {
        finish_step_failed(step);
    }
    return result;
}

// "+1" and ten ASCII digits become "+1 (AAA) BBB-CCCC"; anything else is returned unchanged.
// The result is still a value, to be put into a line like any other.
std::string format_phone(std::string_view number);

// Text tables: the borderless layout (no border or separator characters; each cell padded
// with one blank on each side, columns as wide as their widest cell, all in display columns),
// columns fitted to the terminal width when standard output is a terminal, long cells wrapped
// (never inside a grapheme cluster). Otherwise nothing is
// wrapped or cut: a column is padded to at most kMaxColumnWidth columns, and a line of a cell
// that is wider is written whole, moving only the later cells of that line. Cell styles (dark
// grey headers and the like) are applied only when standard output is a terminal; styles
// written inside the cell texts always stay.
enum class CellStyle {
    Plain,
    DarkGrey,
    Cyan,
    Green,
    Yellow,
    Red,
    Magenta,
    BoldGreen,
    BoldYellow,
    Bold
};
struct TableCell {
    Shown text;
    CellStyle style = CellStyle::Plain;
    bool align_right = false;
};
using TableRow = std::vector<TableCell>;
struct Table {
    std::optional<TableRow> header;
    std::vector<TableRow> rows;
};
inline constexpr std::size_t kMaxColumnWidth = 200;
// Renders without a final line end. `width` and `styled` come from the caller so tests can
// fix them; print_table takes them from standard output.
Shown render_table(const Table& table, std::optional<std::size_t> width, bool styled);
void print_table(const Table& table);  // render_table + "\n" on standard output

// Columns a text takes on a terminal: display_width (core/graphemes.h), one grapheme cluster
// at a time.
// Where writing `text` leaves the cursor on a terminal `columns` wide, starting at `from`: a
// cluster that does not fit in what is left of a row starts the next one (so a wide one can
// leave the last column empty). A column equal to `columns` is a full row the terminal has not
// wrapped yet.
struct ScreenPos {
    std::size_t row = 0;
    std::size_t col = 0;
};
ScreenPos advance_on_screen(ScreenPos from, std::string_view text, std::size_t columns);

}  // namespace velto
