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
    std::string question;                     // shown in the answered line
    std::optional<std::string> default_text;  // shown in brackets, taken for an empty answer
    std::string initial;                      // pre-filled, editable input
    // An error text makes the question show "error: {}" and ask again.
    std::function<std::optional<std::string>(const std::string&)> validate;
};

class TextDrawing {
  public:
    TextDrawing(std::string prompt, std::size_t columns)
        : prompt_(std::move(prompt)), columns_(columns) {}

    // Redraws the question and input with the cursor where the editor has it (or at the end).
    // Rows are counted in display columns, as the terminal places wide characters.
    Result<void> draw(const LineEditor& editor, bool cursor_at_end = false) {
        std::string line = prompt_ + editor.text();
        std::string out = "\r" + cursor_up(cursor_row_) + "\x1b[J" + line;
        ScreenPos end = advance_on_screen({}, line, columns_);
        // At a full last row the terminal waits to wrap; make it wrap now so rows are certain.
        if (end.col >= columns_) {
            out += " \r";
            end = ScreenPos{end.row + 1, 0};
        }
        ScreenPos at = end;
        if (!cursor_at_end && !editor.at_cursor().empty()) {
            at = advance_on_screen({}, prompt_ + editor.before_cursor(), columns_);
            // The character under the cursor starts the next row when it does not fit.
            std::size_t next = std::max<std::size_t>(1, display_width(editor.at_cursor()));
            if (at.col + next > columns_) at = ScreenPos{at.row + 1, 0};
        }
        out += cursor_up(end.row - at.row) + cursor_to_column(at.col);
        cursor_row_ = at.row;
        return write_err(out);
    }

    // Draws the question afresh from the cursor's row, the complaint above it first: after a
    // stop the old drawing is somewhere above, under whatever the shell wrote.
    Result<void> redraw(const LineEditor& editor, std::string_view complaint) {
        cursor_row_ = 0;
        if (!complaint.empty()) VELTO_TRY(write_err(clear_rows(0) + std::string(complaint) + "\n"));
        return draw(editor);
    }

    // Erases the question (and the error lines above it).
    std::string erase(std::size_t rows_above) const { return clear_rows(cursor_row_ + rows_above); }
    void forget() { cursor_row_ = 0; }

  private:
    std::string prompt_;
    std::size_t columns_;
    std::size_t cursor_row_ = 0;
};

Result<std::string> ask_text(const TextQuestion& q) {
    VELTO_TRY_ASSIGN(session, open_session());
    std::string prompt =
        q.default_text ? q.question + " [" + *q.default_text + "]: " : q.question + ": ";
    TextDrawing drawing(prompt, session.columns);
    LineEditor editor(q.initial);
    std::string complaint_line;
    std::size_t error_rows = 0;
    VELTO_TRY(drawing.draw(editor));
    for (;;) {
        auto key = platform::read_key();
        if (!key || key->kind == platform::KeyKind::CtrlC) {
            (void)drawing.draw(editor, true);
            (void)write_err("\n");
            return error(key ? "interrupted" : key.error_text());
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
                complaint_line = "error: " + *complaint;
                VELTO_TRY(write_err(drawing.erase(error_rows) + complaint_line + "\n"));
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

Result<bool> confirm(std::string_view question, bool default_yes) {
    TextQuestion q;
    q.question = std::string(question) + (default_yes ? " [Y/n]" : " [y/N]");
    auto typed = ask_text(q);
    if (!typed) return error("Confirmation failed: " + typed.error_text());
    return parse_confirm_answer(*typed, default_yes);
}

Result<bool> parse_confirm_answer(std::string_view answer, bool default_yes) {
    std::string a = prompt_detail::lowercase_unicode(trim_unicode_whitespace(answer));
    if (a.empty()) return default_yes;
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
    return error("Please enter y or n, got: " + a);
}

Result<std::string> input_text(std::string_view question) {
    TextQuestion q;
    q.question = std::string(question);
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: " + typed.error_text());
    return typed;
}

Result<std::string> input_text_with_initial(std::string_view question,
                                            std::string_view default_text) {
    TextQuestion q;
    q.question = std::string(question);
    q.default_text = std::string(default_text);
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: " + typed.error_text());
    return typed;
}

Result<std::optional<std::string>> input_optional_text(std::string_view question,
                                                       const std::optional<std::string>& initial) {
    TextQuestion q;
    q.question = std::string(question);
    q.initial = initial.value_or("");
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: " + typed.error_text());
    std::string trimmed(trim_unicode_whitespace(*typed));
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(trimmed));
}

Result<std::string> input_text_validated(
    std::string_view question, std::optional<std::string> default_text,
    const std::function<std::optional<std::string>(const std::string&)>& validate) {
    TextQuestion q;
    q.question = std::string(question);
    q.default_text = std::move(default_text);
    q.validate = validate;
    auto typed = ask_text(q);
    if (!typed) return error("Prompt failed: " + typed.error_text());
    return typed;
}

}  // namespace velto
