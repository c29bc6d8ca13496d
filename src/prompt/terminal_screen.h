// The drawing surface of the questions: the terminal of standard error, keys from standard input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/shown.h"
#include "platform/terminal.h"

namespace velto::prompt_detail {

// Everything a question needs while it is open: raw keys and the screen geometry.
struct Session {
    platform::RawMode raw;
    std::size_t columns;  // for counting wrapped rows; very large when unknown
    std::size_t rows;     // visible rows, for paging long lists
};

// Refuses ("not a terminal") unless standard error is a terminal and the console can be read
// (standard input when it is a terminal, else the controlling terminal).
Result<Session> open_session();

Result<void> write_err(const Shown& text);
// Rows a line without line ends takes on a terminal `columns` wide (at least one).
std::size_t rows_of(const Shown& line, std::size_t columns);
// Escape sequences that move the cursor: up `n` rows (nothing for 0), to column `col`.
Shown cursor_up(std::size_t n);
Shown cursor_to_column(std::size_t col);
// From the start of the row after the last drawn one: up `rows`, erase to the screen's end.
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
