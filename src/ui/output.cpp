#include "ui/output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/utf8.h"
#include "platform/char_width.h"
#include "platform/terminal.h"
#include "ui/style.h"

namespace velto {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[2K";

constexpr std::string_view kFrames[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                                        "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};

void stop_spinner_thread(Spinner& spinner) {
    if (spinner.shared) spinner.shared->stop.store(true);
    if (spinner.thread.joinable()) spinner.thread.join();
}

}  // namespace

Spinner& Spinner::operator=(Spinner&& other) noexcept {
    if (this != &other) {
        stop_spinner_thread(*this);
        shared = std::move(other.shared);
        thread = std::move(other.thread);
    }
    return *this;
}

Spinner::~Spinner() {
    stop_spinner_thread(*this);
}

std::string spinner_frame(std::size_t n, std::string_view message) {
    std::string out(kEraseLine);
    out += "  ";
    out += style::green(kFrames[n % std::size(kFrames)]);
    out += ' ';
    out += message;
    return out;
}

void run_spinner(Spinner::Shared& shared, const std::function<void(std::string_view)>& write,
                 const std::function<void()>& pause) {
    for (std::size_t n = 0; !shared.stop.load(); ++n) {
        std::string message;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            message = shared.message;
        }
        write(spinner_frame(n, message));
        pause();
    }
}

Spinner start_spinner(std::string message) {
    Spinner spinner;
    spinner.shared = std::make_shared<Spinner::Shared>();
    spinner.shared->message = std::move(message);
    spinner.thread = std::thread([shared = spinner.shared] {
        run_spinner(*shared, print_out,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    });
    return spinner;
}

void set_spinner_message(Spinner& spinner, std::string message) {
    if (!spinner.shared) return;
    std::lock_guard<std::mutex> guard(spinner.shared->lock);
    spinner.shared->message = std::move(message);
}

void finish_spinner(Spinner& spinner, std::string_view final_line) {
    stop_spinner_thread(spinner);
    spinner.shared.reset();
    std::string out(kEraseLine);
    out += "  ";
    out += final_line;
    out += '\n';
    print_out(out);
}

void fail_spinner(Spinner& spinner, std::string_view text) {
    finish_spinner(spinner, std::string(text) + "... " + style::red("failed"));
}

std::string step_open_text(std::string_view label) {
    return "  " + std::string(label) + "... ";
}

std::string step_done_text(std::string_view label) {
    return std::string(kEraseLine) + "  " + style::dim(std::string(label) + "...") + " " +
           style::dim(style::green("done")) + "\n";
}

std::string step_failed_text(std::string_view label) {
    return std::string(kEraseLine) + "  " + std::string(label) + "... " + style::red("failed") +
           "\n";
}

ProgressStep begin_step(std::string_view label) {
    print_out(step_open_text(label));
    return ProgressStep{std::string(label)};
}

void finish_step_done(const ProgressStep& step) {
    print_out(step_done_text(step.label));
}

void finish_step_failed(const ProgressStep& step) {
    print_out(step_failed_text(step.label));
}

// One write, then a flush, so a frame or a final line never reaches the terminal in pieces.
void print_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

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

// Length of the escape sequence starting at `i` (ESC [ ... final byte, or ESC and one byte).
std::size_t escape_length(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return text.size() - i;
    if (text[i + 1] != '[') return 2;
    std::size_t j = i + 2;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e))
        ++j;
    return std::min(j + 1, text.size()) - i;
}

// Splits a text into the pieces a terminal draws: one character with the columns it takes, or
// one escape sequence (no columns). An ill-formed byte is drawn as one replacement character.
struct Glyph {
    std::string_view bytes;
    std::size_t width = 0;
    bool escape = false;
};
std::vector<Glyph> glyphs(std::string_view text) {
    std::vector<Glyph> out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            std::size_t n = escape_length(text, i);
            out.push_back(Glyph{text.substr(i, n), 0, true});
            i += n;
            continue;
        }
        Utf8Char c = utf8_char_at(text, i);
        int columns = c.valid ? platform::char_columns(c.cp) : 1;
        out.push_back(
            Glyph{text.substr(i, c.length), static_cast<std::size_t>(std::max(columns, 0))});
        i += c.length;
    }
    return out;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Word wrap to `width` columns; words longer than a line are cut.
std::vector<std::string> wrap_line(std::string_view line, std::size_t width) {
    if (display_width(line) <= width) return {std::string(line)};
    std::vector<std::string> out;
    std::string current;
    std::size_t current_width = 0;
    auto flush = [&] {
        out.push_back(current);
        current.clear();
        current_width = 0;
    };
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view word = line.substr(start, end - start);
        std::size_t word_width = display_width(word);
        if (current_width > 0 && current_width + 1 + word_width <= width) {
            current += ' ';
            current += word;
            current_width += 1 + word_width;
        } else {
            if (current_width > 0 || !current.empty()) flush();
            for (const auto& g : glyphs(word)) {
                if (g.width > 0 && current_width > 0 && current_width + g.width > width) flush();
                current += g.bytes;
                current_width += g.width;
            }
        }
        start = end + 1;
    }
    if (!current.empty() || out.empty()) out.push_back(current);
    return out;
}

std::string cell_style_open(CellStyle s) {
    switch (s) {
        case CellStyle::Plain:
            return "";
        case CellStyle::DarkGrey:
            return "\x1b[38;5;8m";
        case CellStyle::Red:
            return "\x1b[38;5;9m";
        case CellStyle::Green:
            return "\x1b[38;5;10m";
        case CellStyle::Yellow:
            return "\x1b[38;5;11m";
        case CellStyle::Magenta:
            return "\x1b[38;5;13m";
        case CellStyle::Cyan:
            return "\x1b[38;5;14m";
        case CellStyle::BoldGreen:
            return "\x1b[38;5;10m\x1b[1m";
        case CellStyle::BoldYellow:
            return "\x1b[38;5;11m\x1b[1m";
        case CellStyle::Bold:
            return "\x1b[1m";
    }
    return "";
}

// An attribute (bold) needs the full reset; a colour alone only the default foreground.
std::string cell_style_close(CellStyle s) {
    switch (s) {
        case CellStyle::Plain:
            return "";
        case CellStyle::BoldGreen:
        case CellStyle::BoldYellow:
        case CellStyle::Bold:
            return "\x1b[0m";
        default:
            return "\x1b[39m";
    }
}

// Content widths that fit `budget` columns: narrow columns keep their width, the wide ones
// share what is left.
std::vector<std::size_t> fit_widths(const std::vector<std::size_t>& natural, std::size_t budget) {
    std::vector<std::size_t> widths = natural;
    std::size_t total = 0;
    for (auto w : natural)
        total += w;
    if (total <= budget) return widths;

    std::vector<bool> fixed(natural.size(), false);
    std::size_t remaining = budget;
    std::size_t open = natural.size();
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
    if (open == 0) return widths;
    std::size_t share = remaining / open;
    std::size_t extra = remaining % open;
    for (std::size_t i = 0; i < natural.size(); ++i) {
        if (fixed[i]) continue;
        widths[i] = std::max<std::size_t>(1, share + (extra > 0 ? 1 : 0));
        if (extra > 0) --extra;
    }
    return widths;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (const auto& g : glyphs(text))
        width += g.width;
    return width;
}

ScreenPos advance_on_screen(ScreenPos from, std::string_view text, std::size_t columns) {
    for (const auto& g : glyphs(text)) {
        if (g.width == 0) continue;
        if (from.col + g.width > columns && from.col > 0) from = ScreenPos{from.row + 1, 0};
        from.col += g.width;
    }
    return from;
}

std::string render_table(const Table& table, std::optional<std::size_t> width, bool styled) {
    std::vector<const TableRow*> rows;
    if (table.header) rows.push_back(&*table.header);
    for (const auto& row : table.rows)
        rows.push_back(&row);
    std::size_t columns = 0;
    for (const auto* row : rows)
        columns = std::max(columns, row->size());
    if (columns == 0) return "";

    std::vector<std::vector<std::vector<std::string>>> texts(rows.size());
    std::vector<std::size_t> natural(columns, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        texts[r].resize(columns);
        for (std::size_t c = 0; c < rows[r]->size(); ++c) {
            for (auto& line : split_lines((*rows[r])[c].text)) {
                natural[c] = std::max(natural[c], display_width(line));
                texts[r][c].push_back(std::move(line));
            }
        }
    }
    // Without a terminal width nothing limits a column, so one long cell would pad every row
    // to its length. A column is padded to at most kMaxColumnWidth instead, and a longer line
    // is written whole (scripts read it), pushing only the later cells of its own line.
    std::vector<std::size_t> widths(columns, 0);
    if (width) {
        std::size_t padding = 2 * columns;
        std::size_t budget = *width > padding + columns ? *width - padding : columns;
        widths = fit_widths(natural, budget);
    } else {
        for (std::size_t c = 0; c < columns; ++c)
            widths[c] = std::min(natural[c], kMaxColumnWidth);
    }

    std::string out;
    bool first_line = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TableRow& row = *rows[r];
        std::vector<std::vector<std::string>> cell_lines(columns);
        std::size_t height = 1;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (!width) {
                cell_lines[c] = std::move(texts[r][c]);
            } else {
                for (const auto& line : texts[r][c]) {
                    for (auto& piece : wrap_line(line, widths[c]))
                        cell_lines[c].push_back(std::move(piece));
                }
            }
            height = std::max(height, cell_lines[c].size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            if (!first_line) out += '\n';
            first_line = false;
            for (std::size_t c = 0; c < columns; ++c) {
                if (l >= cell_lines[c].size()) {
                    out.append(widths[c] + 2, ' ');
                    continue;
                }
                const TableCell& cell = row[c];
                const std::string& text = cell_lines[c][l];
                std::size_t fill = widths[c] - std::min(widths[c], display_width(text));
                std::string padded = " ";
                if (cell.align_right) padded.append(fill, ' ');
                padded += text;
                if (!cell.align_right) padded.append(fill, ' ');
                padded += ' ';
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
    bool terminal = platform::stdout_is_terminal();
    auto width = terminal ? platform::terminal_width(STDOUT_FILENO) : std::nullopt;
    print_out(render_table(table, width, terminal) + "\n");
}

}  // namespace velto
