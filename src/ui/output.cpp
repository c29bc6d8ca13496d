/*
 * Writes terminal output: a spinner animated on its own thread, one-line progress steps, flushed
 * writes to standard output and error, US phone formatting and text tables. start_spinner creates
 * state shared with a thread that redraws the line every 100 ms; set_spinner_message swaps the
 * text under its lock, and finish_spinner joins the thread before printing the final line.
 * render_table splits cells into lines, measures columns, fits them to the terminal width with
 * fit_widths, wraps each line with wrap_line and pads every cell with one blank on each side.
 */
#include "ui/output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/terminal.h"
#include "ui/style.h"

namespace velto {
namespace {

// Frame n uses entry n mod 10, so the animation loops.
constexpr std::string_view kFrames[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                                        "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};

// The flag must be set before the join, because the loop ends only when it sees the flag; a
// moved-from spinner has no state and is only joined if needed.
void stop_spinner_thread(Spinner& spinner) {
    if (spinner.shared) spinner.shared->stop.store(true);
    if (spinner.thread.joinable()) spinner.thread.join();
}

}  // namespace

// The current thread is stopped first, since assigning over a joinable std::thread calls
// std::terminate.
Spinner& Spinner::operator=(Spinner&& other) noexcept {
    if (this != &other) {
        stop_spinner_thread(*this);
        shared = std::move(other.shared);
        thread = std::move(other.thread);
    }
    return *this;
}

// A std::thread still joinable at destruction calls std::terminate, so the destructor always stops
// and joins.
Spinner::~Spinner() {
    stop_spinner_thread(*this);
}

// "\r" and "\x1b[2K" return to the line start and erase it, so each frame replaces the last.
Shown spinner_frame(std::size_t n, const Shown& message) {
    return shown("\r\x1b[2K  {} {}", style::green(kFrames[n % std::size(kFrames)]), message);
}

// The message is copied under the lock and written outside it, so set_spinner_message never waits
// on a slow write; start_spinner supplies print_out and a 100 ms sleep.
void run_spinner(Spinner::Shared& shared, const std::function<void(const Shown&)>& write,
                 const std::function<void()>& pause) {
    for (std::size_t n = 0; !shared.stop.load(); ++n) {
        Shown message;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            message = shared.message;
        }
        write(spinner_frame(n, message));
        pause();
    }
}

Spinner start_spinner(const Showable& message) {
    Spinner spinner;
    spinner.shared = std::make_shared<Spinner::Shared>();
    spinner.shared->message = message.text();
    // The lambda holds its own shared_ptr, so the state outlives a move or reset of the Spinner
    // while the thread runs.
    spinner.thread = std::thread([shared = spinner.shared] {
        run_spinner(
            *shared, [](const Shown& frame) { print_out(frame); },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    });
    return spinner;
}

void set_spinner_message(Spinner& spinner, const Showable& message) {
    // After finish_spinner the state is gone and a new message is ignored.
    if (!spinner.shared) return;
    Shown text = message.text();
    std::lock_guard<std::mutex> guard(spinner.shared->lock);
    spinner.shared->message = std::move(text);
}

// Joining before the final line means no late frame can overwrite it; resetting the state turns
// later calls into no-ops.
void finish_spinner(Spinner& spinner, const Showable& final_line) {
    stop_spinner_thread(spinner);
    spinner.shared.reset();
    print_out("\r\x1b[2K  {}\n", final_line.text());
}

void fail_spinner(Spinner& spinner, const Showable& text) {
    finish_spinner(spinner, shown("{}... {}", text.text(), style::red("failed")));
}

Shown step_open_text(const Showable& label) {
    // No line end, so the "done" or "failed" text can later erase and rewrite the same line.
    return shown("  {}... ", label.text());
}

Shown step_done_text(const Showable& label) {
    return shown("\r\x1b[2K  {} {}\n", style::dim(label.text() + shown("...")),
                 style::dim(style::green("done")));
}

Shown step_failed_text(const Showable& label) {
    return shown("\r\x1b[2K  {}... {}\n", label.text(), style::red("failed"));
}

ProgressStep begin_step(const Showable& label) {
    ProgressStep step{label.text()};
    print_out(step_open_text(step.label));
    return step;
}

void finish_step_done(const ProgressStep& step) {
    print_out(step_done_text(step.label));
}

void finish_step_failed(const ProgressStep& step) {
    print_out(step_failed_text(step.label));
}

// One write, then a flush, so a frame or a final line never reaches the terminal in pieces.
void print_out(const Shown& text) {
    std::fwrite(text.str().data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_err(const Shown& text) {
    std::fwrite(text.str().data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Only "+1" followed by exactly 10 digits is reshaped, e.g. "+12345678901" into "+1 (234)
// 567-8901"; anything else comes back unchanged.
std::string format_phone(std::string_view number) {
    if (number.size() != 12 || !number.starts_with("+1")) return std::string(number);
    for (char c : number.substr(2)) {
        if (c < '0' || c > '9') return std::string(number);
    }
    std::string out = "+1 (";
    out.append(number.substr(2, 3)).append(") ");
    out.append(number.substr(5, 3)).append("-");
    out.append(number.substr(8, 4));
    return out;
}

// ---- text tables ----

namespace {

// A piece of a cell's text: byte offset and length.
struct Span {
    std::size_t pos = 0;
    std::size_t len = 0;
};

// Always at least one span: "" gives one empty span, and "a\n" gives "a" plus an empty one.
std::vector<Span> split_lines(std::string_view text) {
    std::vector<Span> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back({start, text.size() - start});
            return lines;
        }
        lines.push_back({start, end - start});
        start = end + 1;
    }
}

// Word wrap of one line of `text` to `width` columns; words longer than a line are cut
// between grapheme clusters. Every piece is a run of the line itself (a break drops the blank
// it falls on).
std::vector<Span> wrap_line(std::string_view text, Span line, std::size_t width) {
    const std::string_view l = text.substr(line.pos, line.len);
    // A line that fits is returned whole, with no glyph split.
    if (display_width(l) <= width) return {line};
    const std::vector<Glyph> gs = glyphs(l);
    // Maps a glyph index to its byte offset in the full text; an index past the end maps to the
    // line's end.
    auto offset = [&](std::size_t g) {
        return g < gs.size() ? line.pos + static_cast<std::size_t>(gs[g].bytes.data() - l.data())
                             : line.pos + l.size();
    };
    // Only a plain space is a break point; tabs and other blanks stay inside words.
    auto is_blank = [&](std::size_t g) { return gs[g].bytes == " "; };
    std::vector<Span> out;
    std::size_t from = line.pos, to = line.pos;  // the piece being filled
    std::size_t current_width = 0;
    auto flush = [&] {
        out.push_back({from, to - from});
        from = to;
        current_width = 0;
    };
    // Each pass takes one word from `start` to the next blank; setting start to end and the loop's
    // increment skip that blank.
    for (std::size_t start = 0; start <= gs.size(); ++start) {
        std::size_t end = start;
        std::size_t word_width = 0;
        for (; end < gs.size() && !is_blank(end); ++end)
            word_width += gs[end].width;
        // The word joins the current piece together with the blank before it when both fit.
        if (current_width > 0 && current_width + 1 + word_width <= width) {
            to = offset(end);
            current_width += 1 + word_width;
        } else {
            // Otherwise the piece is flushed and a new one starts at the word, so the blank
            // between them is dropped.
            if (current_width > 0 || to > from) flush();
            from = to = offset(start);
            for (std::size_t g = start; g < end; ++g) {
                // A word wider than the line is cut glyph by glyph; a zero-width glyph never
                // starts a new piece, so it stays with the glyph before it. With width 5, "ab
                // cdefgh" gives "ab", "cdefg", "h".
                if (gs[g].width > 0 && current_width > 0 && current_width + gs[g].width > width)
                    flush();
                to += gs[g].bytes.size();
                current_width += gs[g].width;
            }
        }
        start = end;
    }
    // The last piece is kept, and an empty line still yields one empty span.
    if (to > from || out.empty()) out.push_back({from, to - from});
    return out;
}

// 256-colour foreground codes, with bold added after the colour for the bold styles.
Shown cell_style_open(CellStyle s) {
    switch (s) {
        case CellStyle::Plain:
            return {};
        case CellStyle::DarkGrey:
            return shown("\x1b[38;5;8m");
        case CellStyle::Red:
            return shown("\x1b[38;5;9m");
        case CellStyle::Green:
            return shown("\x1b[38;5;10m");
        case CellStyle::Yellow:
            return shown("\x1b[38;5;11m");
        case CellStyle::Magenta:
            return shown("\x1b[38;5;13m");
        case CellStyle::Cyan:
            return shown("\x1b[38;5;14m");
        case CellStyle::BoldGreen:
            return shown("\x1b[38;5;10m\x1b[1m");
        case CellStyle::BoldYellow:
            return shown("\x1b[38;5;11m\x1b[1m");
        case CellStyle::Bold:
            return shown("\x1b[1m");
    }
    return {};
}

// An attribute (bold) needs the full reset; a colour alone only the default foreground.
Shown cell_style_close(CellStyle s) {
    switch (s) {
        case CellStyle::Plain:
            return {};
        case CellStyle::BoldGreen:
        case CellStyle::BoldYellow:
        case CellStyle::Bold:
            return shown("\x1b[0m");
        default:
            return shown("\x1b[39m");
    }
}

// Content widths that fit `budget` columns: narrow columns keep their width, the wide ones
// share what is left, each keeping at least `floor` (its widest cluster, which no wrap can
// split) even where the budget runs out, so that every row keeps the header's columns.
std::vector<std::size_t> fit_widths(const std::vector<std::size_t>& natural,
                                    const std::vector<std::size_t>& floor, std::size_t budget) {
    // With natural {4,30,50} and budget 40: the share 13 fixes the first column, leaving 36 for
    // two; the share 18 fixes nothing more, so the result is {4,18,18}.
    std::vector<std::size_t> widths = natural;
    std::size_t total = 0;
    for (auto w : natural)
        total += w;
    if (total <= budget) return widths;

    std::vector<bool> fixed(natural.size(), false);
    std::size_t remaining = budget;
    std::size_t open = natural.size();
    // Passes repeat because fixing a narrow column raises the share left for the others.
    for (bool changed = true; changed && open > 0;) {
        changed = false;
        std::size_t share = remaining / open;
        for (std::size_t i = 0; i < natural.size(); ++i) {
            if (!fixed[i] && natural[i] <= share) {
                fixed[i] = true;
                remaining -= natural[i];
                --open;
                changed = true;
            }
        }
    }
    // Guards the division below; with the total over the budget every column cannot be fixed.
    if (open == 0) return widths;
    std::size_t share = remaining / open;
    std::size_t extra = remaining % open;
    for (std::size_t i = 0; i < natural.size(); ++i) {
        if (fixed[i]) continue;
        // The remainder goes one column each to the leftmost open columns; a floor can push the
        // total past the budget.
        widths[i] = std::max<std::size_t>(floor[i], share + (extra > 0 ? 1 : 0));
        if (extra > 0) --extra;
    }
    return widths;
}

}  // namespace

// Tracks where the cursor ends after writing text on a screen `columns` wide: a glyph that does
// not fit starts the next row, unless the cursor is already at column 0; zero-width glyphs do not
// move it.
ScreenPos advance_on_screen(ScreenPos from, std::string_view text, std::size_t columns) {
    for (const auto& g : glyphs(text)) {
        if (g.width == 0) continue;
        if (from.col + g.width > columns && from.col > 0) from = ScreenPos{from.row + 1, 0};
        from.col += g.width;
    }
    return from;
}

Shown render_table(const Table& table, std::optional<std::size_t> width, bool styled) {
    std::vector<const TableRow*> rows;
    // The header, when present, is laid out as the first row.
    if (table.header) rows.push_back(&*table.header);
    for (const auto& row : table.rows)
        rows.push_back(&row);
    std::size_t columns = 0;
    for (const auto* row : rows)
        columns = std::max(columns, row->size());
    // No row has a cell, so there is nothing to print.
    if (columns == 0) return {};

    std::vector<std::vector<std::vector<Span>>> texts(rows.size());
    std::vector<std::size_t> natural(columns, 0);
    // Starting at 1 keeps every floor at one column at least; the widest cluster is measured only
    // when a width limits the columns.
    std::vector<std::size_t> widest_glyph(columns, 1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        texts[r].resize(columns);
        for (std::size_t c = 0; c < rows[r]->size(); ++c) {
            const std::string& text = (*rows[r])[c].text.str();
            for (const Span& line : split_lines(text)) {
                // A column's natural width is its widest single line, not its whole cell text.
                natural[c] = std::max(natural[c], display_width(text.substr(line.pos, line.len)));
                texts[r][c].push_back(line);
            }
            if (width) {
                for (const Glyph& g : glyphs(text))
                    widest_glyph[c] = std::max(widest_glyph[c], g.width);
            }
        }
    }
    // Without a terminal width nothing limits a column, so one long cell would pad every row
    // to its length. A column is padded to at most kMaxColumnWidth instead, and a longer line
    // is written whole (scripts read it), pushing only the later cells of its own line.
    std::vector<std::size_t> widths(columns, 0);
    if (width) {
        std::size_t padding = 2 * columns;
        // Each column costs two blanks of padding; with width 80 and 3 columns the budget is 74,
        // and a screen too narrow for that falls back to one column each.
        std::size_t budget = *width > padding + columns ? *width - padding : columns;
        widths = fit_widths(natural, widest_glyph, budget);
    } else {
        for (std::size_t c = 0; c < columns; ++c)
            widths[c] = std::min(natural[c], kMaxColumnWidth);
    }

    Shown out;
    bool first_line = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TableRow& row = *rows[r];
        std::vector<std::vector<Span>> cell_lines(columns);
        std::size_t height = 1;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (!width) {
                // Without a width the lines are taken unwrapped and moved out, since each row is
                // visited once.
                cell_lines[c] = std::move(texts[r][c]);
            } else {
                for (const Span& line : texts[r][c]) {
                    // Spans are offsets into the cell's own text, so wrapping works on that same
                    // string.
                    for (const Span& piece : wrap_line(row[c].text.str(), line, widths[c]))
                        cell_lines[c].push_back(piece);
                }
            }
            // The row is as tall as its tallest cell.
            height = std::max(height, cell_lines[c].size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            if (!first_line) out += shown("\n");
            first_line = false;
            for (std::size_t c = 0; c < columns; ++c) {
                // A cell with fewer lines, or missing from a short row, is filled with blanks of
                // its column's width plus its two padding blanks.
                if (l >= cell_lines[c].size()) {
                    out += spaces(widths[c] + 2);
                    continue;
                }
                const TableCell& cell = row[c];
                const Span& piece = cell_lines[c][l];
                Shown text = cell.text.substr(piece.pos, piece.len);
                // The fill is clamped at zero, so a line wider than its column is printed whole
                // and pushes only the later cells.
                std::size_t fill = widths[c] - std::min(widths[c], display_width(text.str()));
                Shown padded = shown(" ");
                if (cell.align_right) padded += spaces(fill);
                padded += text;
                if (!cell.align_right) padded += spaces(fill);
                padded += shown(" ");
                // The style wraps the padding too, so the colour covers the whole cell.
                if (styled && cell.style != CellStyle::Plain) {
                    out += cell_style_open(cell.style) + padded + cell_style_close(cell.style);
                } else {
                    out += padded;
                }
            }
        }
    }
    return out;
}

void print_table(const Table& table) {
    // Width and styling are used only when standard output is a terminal, so piped output gets
    // plain, unwrapped rows.
    bool terminal = platform::stdout_is_terminal();
    auto width = terminal ? platform::terminal_width(STDOUT_FILENO) : std::nullopt;
    print_out("{}\n", render_table(table, width, terminal));
}

}  // namespace velto
