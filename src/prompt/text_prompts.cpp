// One-line text questions and the yes/no question built on them.
#include <algorithm>
#include <functional>

#include "core/utf8.h"
#include "prompt/prompt.h"
#include "prompt/terminal_screen.h"
#include "ui/output.h"

namespace velto {
namespace prompt_detail {
namespace {

struct TextQuestion {
    Shown question;                           // shown in the answered line
    std::optional<std::string> default_text;  // shown in brackets, taken for an empty answer
    std::string initial;                      // pre-filled, editable input
    // An error text makes the question show "error: {}" and ask again.
    std::function<std::optional<std::string>(const std::string&)> validate;
};

// The question's line as drawn: the whole of it, the part before the cursor and the character
// under the cursor (empty at the end). What was typed is shown as any value is: a pasted
// control cannot act on the terminal.
struct TextLine {
    Shown line;
    Shown before;
    Shown at_cursor;
};

TextLine text_line(const Shown& prompt, const LineEditor& editor, bool cursor_at_end) {
    Shown line = prompt + one_line(editor.text());
    if (cursor_at_end || editor.at_cursor().empty()) return TextLine{line, line, {}};
    return TextLine{std::move(line), prompt + one_line(editor.before_cursor()),
                    one_line(editor.at_cursor())};
}

// Where a line leaves the cursor on a terminal `columns` wide, counted in display columns as
// the terminal places wide characters, from the question's first row.
struct TextPlace {
    ScreenPos end;          // after the last character; a full last row counts as wrapped
    bool wrap_now = false;  // the last row is full: the terminal is made to wrap it at once
    ScreenPos at;           // the cursor
    bool past_text = true;  // the cursor is after everything written, on no cell of the text
};

TextPlace place_text(const TextLine& text, std::size_t columns) {
    TextPlace place;
    place.end = advance_on_screen({}, text.line.str(), columns);
    // At a full last row the terminal waits to wrap; make it wrap now so rows are certain.
    place.wrap_now = place.end.col >= columns;
    if (place.wrap_now) place.end = ScreenPos{place.end.row + 1, 0};
    place.at = place.end;
    place.past_text = !place.wrap_now;
    if (!text.at_cursor.empty()) {
        place.at = advance_on_screen({}, text.before.str(), columns);
        // The character under the cursor starts the next row when it does not fit.
        const std::size_t next = std::max<std::size_t>(1, display_width(text.at_cursor.str()));
        if (place.at.col + next > columns) place.at = ScreenPos{place.at.row + 1, 0};
        place.past_text = false;
    }
    return place;
}

// A text question on the screen: the complaint about the last answer (if any) on its own line,
// then the question and what is typed, with the cursor where the editor has it.
class TextDrawing {
  public:
    TextDrawing(Session& session, Shown prompt) : session_(session), prompt_(std::move(prompt)) {}

    // Drawn again in place of the last drawing.
    Result<void> draw(const LineEditor& editor, bool cursor_at_end = false) {
        // A resize whose news has not come yet moved the rows all the same.
        if (drawn_ && screen_size().columns != columns_)
            return follow_resize(editor, cursor_at_end);
        return paint_from(editor, place_.at.row, false, cursor_at_end);
    }
    // After a stop the old drawing is gone (it erased itself) and the shell wrote below it:
    // drawn afresh from the cursor's row, the complaint first.
    Result<void> redraw(const LineEditor& editor) {
        return paint_from(editor, std::nullopt, true, false);
    }
    // The terminal changed its size: everything drawn again to fit it.
    Result<void> follow_resize(const LineEditor& editor, bool cursor_at_end = false) {
        VELTO_TRY_ASSIGN(climb, climb_to_top());
        return paint_from(editor, climb, true, cursor_at_end);
    }
    // A complaint about the answer, shown above the question, which asks again.
    Result<void> complain(Shown complaint, const LineEditor& editor) {
        VELTO_TRY_ASSIGN(climb, climb_to_top());
        complaint_ = std::move(complaint);
        return paint_from(editor, climb, true, false);
    }
    // Erases the question and the complaint, for the answered line in their place.
    Result<Shown> erase() {
        VELTO_TRY_ASSIGN(climb, climb_to_top());
        session_.raw.set_leaving({});
        return clear_rows(climb.value_or(0));
    }

  private:
    // Rows from the cursor up to the complaint (or the question when there is none), as drawn.
    std::size_t rows_up() const { return complaint_rows_ + place_.at.row; }

    // The rows up to the top of what is drawn; after a resize as the terminal says where its
    // cursor went. Nothing when the drawing is gone (the program was stopped meanwhile).
    Result<std::optional<std::size_t>> climb_to_top() {
        if (!drawn_ || screen_size().columns == columns_)
            return std::optional<std::size_t>(rows_up());
        VELTO_TRY_ASSIGN(answer, locate_cursor(session_));
        if (answer.kind == CursorAnswer::Kind::Continued) return std::optional<std::size_t>();
        // The size the answer belongs to.
        const std::size_t columns = screen_size().columns;
        // Rows kept where they were: the cursor went no further than the last column.
        const Reading kept{rows_up(), std::min(place_.at.col, columns - 1)};
        // Lines re-wrapped: the cursor is on its character, wherever that went.
        const std::size_t complaint_rows = complaint_.empty() ? 0 : rows_of(complaint_, columns);
        const TextPlace now = place_text(drawn_text_, columns);
        std::vector<Reading> rewrapped{{complaint_rows + now.at.row, now.at.col}};
        // A cursor after the text, at the end of a row that is now full, is at that row's
        // end for some terminals (waiting to wrap) and at the next row's start for others.
        if (place_.past_text && now.at.col == 0 && now.at.row > 0)
            rewrapped.push_back({complaint_rows + now.at.row - 1, columns});
        std::optional<std::size_t> reported;
        if (answer.kind == CursorAnswer::Kind::Answered) reported = answer.at.col;
        return std::optional<std::size_t>(rows_up_after_resize(rewrapped, kept, reported));
    }

    // From `climb` rows up (afresh from the cursor's row when nothing is drawn any more).
    Result<void> paint_from(const LineEditor& editor, std::optional<std::size_t> climb,
                            bool with_complaint, bool cursor_at_end) {
        if (!climb) with_complaint = true;
        std::size_t up = climb.value_or(0);
        const std::size_t columns = screen_size().columns;
        Shown out;
        if (with_complaint) {
            complaint_rows_ = 0;
            if (!complaint_.empty()) {
                out += shown("{}{}\n", clear_rows(up), complaint_);
                complaint_rows_ = rows_of(complaint_, columns);
                up = 0;
            }
        }
        TextLine text = text_line(prompt_, editor, cursor_at_end);
        const TextPlace place = place_text(text, columns);
        out += clear_rows(up) + text.line;
        if (place.wrap_now) out += shown(" \r");
        out += cursor_up(place.end.row - place.at.row) + cursor_to_column(place.at.col);
        drawn_ = true;
        drawn_text_ = std::move(text);
        place_ = place;
        columns_ = columns;
        // A stop takes the question off the screen; the continue draws it again.
        session_.raw.set_leaving(clear_rows(rows_up()));
        return write_err(out);
    }

    Session& session_;
    Shown prompt_;
    Shown complaint_;
    std::size_t complaint_rows_ = 0;
    bool drawn_ = false;
    TextLine drawn_text_;
    TextPlace place_;
    std::size_t columns_ = 0;
};

Result<std::string> ask_text(const TextQuestion& q) {
    VELTO_TRY_ASSIGN(session, open_session());
    Shown prompt = q.default_text ? shown("{} [{}]: ", q.question, *q.default_text)
                                  : shown("{}: ", q.question);
    TextDrawing drawing(session, prompt);
    LineEditor editor(q.initial);
    VELTO_TRY(drawing.draw(editor));
    for (;;) {
        auto key = next_key(session);
        if (!key || key->kind == platform::KeyKind::CtrlC) {
            (void)drawing.draw(editor, true);
            (void)write_err(shown("\n"));
            return key ? error("interrupted") : key.error();
        }
        if (key->kind == platform::KeyKind::Redraw) {
            VELTO_TRY(drawing.redraw(editor));
            continue;
        }
        if (key->kind == platform::KeyKind::Resize) {
            VELTO_TRY(drawing.follow_resize(editor));
            continue;
        }
        if (key->kind != platform::KeyKind::Enter) {
            if (editor.apply(*key)) VELTO_TRY(drawing.draw(editor));
            continue;
        }
        std::string answer = editor.text();
        if (answer.empty() && q.default_text) answer = *q.default_text;
        if (q.validate) {
            if (auto complaint = q.validate(answer)) {
                editor = LineEditor(q.initial);
                VELTO_TRY(drawing.complain(shown("error: {}", *complaint), editor));
                continue;
            }
        }
        VELTO_TRY_ASSIGN(erase, drawing.erase());
        VELTO_TRY(write_err(erase + answered_line(q.question, answer)));
        return answer;
    }
}

}  // namespace
}  // namespace prompt_detail

using prompt_detail::ask_text;
using prompt_detail::TextQuestion;

Result<bool> confirm(const Showable& question, bool default_yes) {
    TextQuestion q;
    q.question = question.text() + (default_yes ? shown(" [Y/n]") : shown(" [y/N]"));
    auto typed = ask_text(q);
    if (!typed) return error("Confirmation failed: {}", typed.error());
    return parse_confirm_answer(*typed, default_yes);
}

Result<bool> parse_confirm_answer(std::string_view answer, bool default_yes) {
    std::string a = prompt_detail::lowercase_unicode(trim_unicode_whitespace(answer));
    if (a.empty()) return default_yes;
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
    return error("Please enter y or n, got: {}", a);
}

Result<std::string> input_text(const Showable& question) {
    TextQuestion q;
    q.question = question.text();
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: {}", typed.error());
    return typed;
}

Result<std::string> input_text_with_initial(const Showable& question,
                                            std::string_view default_text) {
    TextQuestion q;
    q.question = question.text();
    q.default_text = std::string(default_text);
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: {}", typed.error());
    return typed;
}

Result<std::optional<std::string>> input_optional_text(const Showable& question,
                                                       const std::optional<std::string>& initial) {
    TextQuestion q;
    q.question = question.text();
    q.initial = initial.value_or("");
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: {}", typed.error());
    std::string trimmed(trim_unicode_whitespace(*typed));
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(trimmed));
}

Result<std::string> input_text_validated(
    const Showable& question, std::optional<std::string> default_text,
    const std::function<std::optional<std::string>(const std::string&)>& validate) {
    TextQuestion q;
    q.question = question.text();
    q.default_text = std::move(default_text);
    q.validate = validate;
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: {}", typed.error());
    return typed;
}

}  // namespace velto
