// The drawing surface of the questions: the terminal of standard error, keys from standard input.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/shown.h"
#include "platform/terminal.h"
#include "ui/output.h"

namespace velto::prompt_detail {

// Everything a question needs while it is open: raw keys, and the keys that came while it
// waited for the terminal to answer.
struct Session {
    platform::RawMode raw;
    std::deque<platform::Key> pending;
    bool answers_position = true;  // false once the terminal left a position query unanswered
};

// Refuses ("not a terminal") unless standard error is a terminal and the console can be read
// (standard input when it is a terminal, else the controlling terminal).
Result<Session> open_session();

// The terminal's size now. Every drawing takes it afresh, so a question follows a resize.
struct ScreenSize {
    std::size_t columns;  // for counting wrapped rows; very large when unknown
    std::size_t rows;     // visible rows, for paging long lists
};
ScreenSize screen_size();

// The next key: those kept while waiting for the terminal first.
Result<platform::Key> next_key(Session& session);

// How long a terminal has to say where its cursor is.
inline constexpr int kCursorReportWaitMs = 2000;
struct CursorAnswer {
    enum class Kind {
        Answered,  // `at` is where the terminal's cursor is
        Silent,    // no answer in time; the terminal is not asked again in this session
        Continued  // the program was stopped meanwhile: what was drawn is gone
    };
    Kind kind = Kind::Silent;
    ScreenPos at;
};
// Asks the terminal where its cursor is (ESC [6n), keeping the keys typed meanwhile in order.
Result<CursorAnswer> locate_cursor(Session& session);

// Where a drawing's top row may be after a resize, as one kind of terminal would have it: the
// rows from the cursor up to it, and the column the cursor is then in.
struct Reading {
    std::size_t rows_up = 0;
    std::size_t col = 0;
};
// The rows up to a drawing's top after a resize, told by the column the terminal reports
// (nothing when it did not answer): a terminal that re-wraps its lines keeps the cursor on its
// character (`rewrapped`: one or two places, where such terminals differ), one that does not
// keeps every row where it was and moves the cursor only into the narrower screen (`kept`).
// When both fit the report, or neither does, the fewer rows: rows of ours left over can be
// drawn over, rows erased above the question are lost. Without a report the terminal is taken
// to re-wrap, as most do.
std::size_t rows_up_after_resize(const std::vector<Reading>& rewrapped, const Reading& kept,
                                 std::optional<std::size_t> reported_col);

Result<void> write_err(const Shown& text);
// Rows a line without line ends takes on a terminal `columns` wide (at least one).
std::size_t rows_of(const Shown& line, std::size_t columns);
// Escape sequences that move the cursor: up `n` rows (nothing for 0), to column `col`.
Shown cursor_up(std::size_t n);
Shown cursor_to_column(std::size_t col);
// Up `rows` to the start of that row, and erases from there to the screen's end.
Shown clear_rows(std::size_t rows);

Shown hide_cursor();
Shown show_cursor();

// The theme's answered line: dim question, ": ", dim answer, line end.
Shown answered_line(const Shown& question, const Showable& answer);

// An editable line of UTF-8 text with a cursor that moves, and deletes, by grapheme cluster
// (an ill-formed byte is one of its own). A typed character that joins the cluster before or
// after the cursor (a combining mark, a skin tone, the second half of a flag) becomes part of
// it, and the cursor stays after it.
class LineEditor {
  public:
    explicit LineEditor(std::string_view initial = {});
    // Applies an editing key; false for keys that do not edit (Enter, Ctrl-C and the like).
    bool apply(const platform::Key& key);
    std::string text() const;
    std::string before_cursor() const;
    std::string at_cursor() const;  // the cluster under the cursor; empty at the end

  private:
    std::string text_;
    std::size_t cursor_ = 0;  // a byte offset, always at a cluster boundary
};

// Lower case by Unicode rules (simple case mapping).
std::string lowercase_unicode(std::string_view text);

}  // namespace velto::prompt_detail
