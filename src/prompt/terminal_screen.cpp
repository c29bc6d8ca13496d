#include "prompt/terminal_screen.h"

#include <unistd.h>

#include <locale.h>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cwctype>

#include "core/graphemes.h"
#include "core/utf8.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto::prompt_detail {

Result<Session> open_session() {
    if (!platform::stderr_is_terminal()) return error("not a terminal");
    VELTO_TRY_ASSIGN(raw, platform::RawMode::enter());
    return Session{std::move(raw), {}, true};
}

ScreenSize screen_size() {
    return ScreenSize{platform::terminal_width(STDERR_FILENO).value_or(1'000'000),
                      platform::terminal_height(STDERR_FILENO).value_or(24)};
}

Result<platform::Key> next_key(Session& session) {
    if (session.pending.empty()) return platform::read_key();
    platform::Key key = std::move(session.pending.front());
    session.pending.pop_front();
    return key;
}

Result<CursorAnswer> locate_cursor(Session& session) {
    using platform::KeyKind;
    if (!session.answers_position) return CursorAnswer{};
    VELTO_TRY(write_err(shown("\x1b[6n")));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorReportWaitMs);
    for (;;) {
        VELTO_TRY_ASSIGN(key, platform::read_key_until(deadline));
        if (!key) {
            // A late answer comes as a key of its own, which no question acts on.
            session.answers_position = false;
            return CursorAnswer{};
        }
        switch (key->kind) {
            case KeyKind::CursorReport:
                return CursorAnswer{CursorAnswer::Kind::Answered, ScreenPos{key->row, key->col}};
            case KeyKind::Redraw:
                // The stop erased the question; whatever answer comes is about the shell's
                // screen, and the question is drawn afresh.
                return CursorAnswer{CursorAnswer::Kind::Continued, {}};
            case KeyKind::Resize:
                // The caller takes the size after the answer; one more look follows it.
                if (std::none_of(session.pending.begin(), session.pending.end(),
                                 [](const platform::Key& k) { return k.kind == KeyKind::Resize; }))
                    session.pending.push_back(std::move(*key));
                break;
            default:
                session.pending.push_back(std::move(*key));
        }
    }
}

std::size_t rows_up_after_resize(const std::vector<Reading>& rewrapped, const Reading& kept,
                                 std::optional<std::size_t> reported_col) {
    std::optional<std::size_t> fewest_rewrapped;
    std::optional<std::size_t> matching_rewrapped;
    for (const auto& r : rewrapped) {
        fewest_rewrapped = std::min(fewest_rewrapped.value_or(r.rows_up), r.rows_up);
        if (reported_col && r.col == *reported_col)
            matching_rewrapped = std::min(matching_rewrapped.value_or(r.rows_up), r.rows_up);
    }
    if (!reported_col) return fewest_rewrapped.value_or(kept.rows_up);
    const bool kept_matches = kept.col == *reported_col;
    if (!matching_rewrapped)
        return kept_matches ? kept.rows_up
                            : std::min(fewest_rewrapped.value_or(kept.rows_up), kept.rows_up);
    return kept_matches ? std::min(*matching_rewrapped, kept.rows_up) : *matching_rewrapped;
}

// The questions' one writer: only text that went through the gate reaches the terminal.
Result<void> write_err(const Shown& text) {
    return platform::write_fd(STDERR_FILENO, text.str());
}

std::size_t rows_of(const Shown& line, std::size_t columns) {
    if (columns == 0) return 1;
    return advance_on_screen({}, line.str(), columns).row + 1;
}

Shown cursor_up(std::size_t n) {
    return n == 0 ? Shown() : shown("\x1b[{}A", n);
}

Shown cursor_to_column(std::size_t col) {
    return col == 0 ? shown("\r") : shown("\r\x1b[{}C", col);
}

Shown clear_rows(std::size_t rows) {
    // The row, then the rest from its second column: an erase below from the screen's first
    // cell is a clear screen to tmux, which keeps what it erased in its history, where a later
    // resize can bring it back into view.
    return shown("\r{}\x1b[K\x1b[1C\x1b[J\r", cursor_up(rows));
}

Shown hide_cursor() {
    return shown("\x1b[?25l");
}

Shown show_cursor() {
    return shown("\x1b[?25h");
}

Shown answered_line(const Shown& question, const Showable& answer) {
    return shown("{}: {}\n", style::dim(question), style::dim(answer));
}

LineEditor::LineEditor(std::string_view initial) : text_(initial), cursor_(text_.size()) {}

bool LineEditor::apply(const platform::Key& key) {
    using platform::KeyKind;
    const std::size_t size = text_.size();
    switch (key.kind) {
        case KeyKind::Char:
            text_.insert(cursor_, key.text);
            cursor_ = glyph_boundary_from(text_, cursor_ + key.text.size());
            return true;
        case KeyKind::Backspace:
            if (cursor_ > 0) {
                const std::size_t start = glyph_start_of(text_, cursor_ - 1);
                text_.erase(start, cursor_ - start);
                // What is left on both sides may form one cluster now (two halves of a flag).
                cursor_ = glyph_start_of(text_, start);
            }
            return true;
        case KeyKind::Delete:
            if (cursor_ < size) {
                text_.erase(cursor_, glyph_boundary_from(text_, cursor_ + 1) - cursor_);
                cursor_ = glyph_start_of(text_, cursor_);
            }
            return true;
        case KeyKind::Left:
            if (cursor_ > 0) cursor_ = glyph_start_of(text_, cursor_ - 1);
            return true;
        case KeyKind::Right:
            if (cursor_ < size) cursor_ = glyph_boundary_from(text_, cursor_ + 1);
            return true;
        case KeyKind::Home:
            cursor_ = 0;
            return true;
        case KeyKind::End:
            cursor_ = size;
            return true;
        default:
            return false;
    }
}

std::string LineEditor::text() const {
    return text_;
}

std::string LineEditor::at_cursor() const {
    return text_.substr(cursor_, glyph_boundary_from(text_, cursor_ + 1) - cursor_);
}

std::string LineEditor::before_cursor() const {
    return text_.substr(0, cursor_);
}

std::string lowercase_unicode(std::string_view text) {
    // The C.UTF-8 locale carries the full Unicode case tables whatever the user's locale is.
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_char_at(text, i);
        if (c.valid && c.cp < 0x80) {
            out += static_cast<char>(c.cp >= 'A' && c.cp <= 'Z' ? c.cp + 32 : c.cp);
        } else if (c.valid && utf8) {
            append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c.cp), utf8)));
        } else {
            // Ill-formed bytes stay as they are: an overlong form never turns into ASCII.
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

}  // namespace velto::prompt_detail
