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

class TextDrawing {
  public:
    TextDrawing(Shown prompt, std::size_t columns)
        : prompt_(std::move(prompt)), columns_(columns) {}

    // Redraws the question and input with the cursor where the editor has it (or at the end).
    // Rows are counted in display columns, as the terminal places wide characters.
    Result<void> draw(const LineEditor& editor, bool cursor_at_end = false) {
        // What was typed is shown as any value is: a pasted control cannot act on the terminal.
        Shown line = prompt_ + one_line(editor.text());
        Shown out = shown("\r{}\x1b[J{}", cursor_up(cursor_row_), line);
        ScreenPos end = advance_on_screen({}, line.str(), columns_);
        // At a full last row the terminal waits to wrap; make it wrap now so rows are certain.
        if (end.col >= columns_) {
            out += shown(" \r");
            end = ScreenPos{end.row + 1, 0};
        }
        ScreenPos at = end;
        if (!cursor_at_end && !editor.at_cursor().empty()) {
            at =
                advance_on_screen({}, (prompt_ + one_line(editor.before_cursor())).str(), columns_);
            // The character under the cursor starts the next row when it does not fit.
            std::size_t next =
                std::max<std::size_t>(1, display_width(one_line(editor.at_cursor()).str()));
            if (at.col + next > columns_) at = ScreenPos{at.row + 1, 0};
        }
        out += cursor_up(end.row - at.row) + cursor_to_column(at.col);
        cursor_row_ = at.row;
        return write_err(out);
    }

    // Draws the question afresh from the cursor's row, the complaint above it first: after a
    // stop the old drawing is somewhere above, under whatever the shell wrote.
    Result<void> redraw(const LineEditor& editor, const Shown& complaint) {
        cursor_row_ = 0;
        if (!complaint.empty()) VELTO_TRY(write_err(shown("{}{}\n", clear_rows(0), complaint)));
        return draw(editor);
    }

    // Erases the question (and the error lines above it).
    Shown erase(std::size_t rows_above) const { return clear_rows(cursor_row_ + rows_above); }
    void forget() { cursor_row_ = 0; }

  private:
    Shown prompt_;
    std::size_t columns_;
    std::size_t cursor_row_ = 0;
};

Result<std::string> ask_text(const TextQuestion& q) {
    VELTO_TRY_ASSIGN(session, open_session());
    Shown prompt = q.default_text ? shown("{} [{}]: ", q.question, *q.default_text)
                                  : shown("{}: ", q.question);
    TextDrawing drawing(prompt, session.columns);
    LineEditor editor(q.initial);
    Shown complaint_line;
    std::size_t error_rows = 0;
    VELTO_TRY(drawing.draw(editor));
    for (;;) {
        auto key = platform::read_key();
        if (!key || key->kind == platform::KeyKind::CtrlC) {
            (void)drawing.draw(editor, true);
            (void)write_err(shown("\n"));
            return key ? error("interrupted") : key.error();
        }
        if (key->kind == platform::KeyKind::Redraw) {
            VELTO_TRY(drawing.redraw(editor, complaint_line));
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
                complaint_line = shown("error: {}", *complaint);
                VELTO_TRY(write_err(shown("{}{}\n", drawing.erase(error_rows), complaint_line)));
                drawing.forget();
                error_rows = rows_of(complaint_line, session.columns);
                editor = LineEditor(q.initial);
                VELTO_TRY(drawing.draw(editor));
                continue;
            }
        }
        VELTO_TRY(write_err(drawing.erase(error_rows) + answered_line(q.question, answer)));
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
