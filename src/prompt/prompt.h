// Interactive questions, drawn on the terminal of standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/shown.h"

namespace velto {

// False with the caller's no-prompt flag; otherwise whether standard input is a terminal.
bool is_interactive(bool no_prompt);

// Questions are Showable: a literal, a Shown, or a value in its one-line form. Items of the
// lists are labels (Shown), except select_item's, which are values and come back as chosen.

// "Please enter y or n, got: {}" / "Confirmation failed: {}".
Result<bool> confirm(const Showable& question, bool default_yes);
// The reading of a typed confirmation answer: trimmed, lower-cased, then y/yes, n/no or empty.
Result<bool> parse_confirm_answer(std::string_view answer, bool default_yes);
// "Prompt failed: {}" on terminal failures.
Result<std::string> input_text(const Showable& question);
Result<std::string> input_text_with_initial(const Showable& question,
                                            std::string_view default_text);
Result<std::optional<std::string>> input_optional_text(const Showable& question,
                                                       const std::optional<std::string>& initial);
// A text question that shows "error: {}" under itself and asks again while `validate` returns
// a complaint. "Prompt failed: {}".
Result<std::string> input_text_validated(
    const Showable& question, std::optional<std::string> default_text,
    const std::function<std::optional<std::string>(const std::string&)>& validate);

// List questions: Down/Tab/j and Up/Shift+Tab/k move (wrapping), Enter chooses, Escape cancels.
// "Selection failed: {}".
Result<std::string> select_item(const Showable& question, const std::vector<std::string>& items,
                                std::size_t default_index);
// Returns the index (within `items`) of the chosen entry. "Selection failed: {}".
Result<std::size_t> select_index(const Showable& question, const std::vector<Shown>& items,
                                 std::size_t default_index);

struct OrgChoice {
    Shown label;
    std::size_t number = 0;
};
// "Select an organization"; returns the chosen entry's number.
Result<std::size_t> select_org(const std::vector<OrgChoice>& entries, std::size_t default_index);

struct ChoiceItem {
    Shown label;
    std::optional<std::string> value;  // absent: shown dim, cannot be chosen
};
// "no selectable options", "cancelled", "Selection failed: {}".
Result<std::string> select_with_disabled(const Showable& question,
                                         const std::vector<ChoiceItem>& items);
// The lines select_with_disabled draws with the cursor at position `cursor` of the selectable
// entries: the question, then ">"/" " and a blank before each selectable label, two blanks and
// the dim label for the others.
std::vector<Shown> choice_lines(const Shown& question, const std::vector<ChoiceItem>& items,
                                std::size_t cursor);

// Multi-choice list (Space marks and unmarks); returns the indices of the marked entries in list
// order. "Selection failed: {}".
Result<std::vector<std::size_t>> multi_select(const Showable& question,
                                              const std::vector<Shown>& items,
                                              const std::vector<bool>& initially_marked);

// "  Error: {message}" (Error: in red) on standard error, used by questions that ask again.
void print_reask_error(const Showable& message);

}  // namespace velto
