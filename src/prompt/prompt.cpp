/*
 * Decides whether questions may be asked, and prints the red error line shown before a question
 * asks again.
 */
#include "prompt/prompt.h"

#include "platform/terminal.h"
#include "prompt/terminal_screen.h"
#include "ui/style.h"

namespace velto {

bool is_interactive(bool no_prompt) {
    return !no_prompt && platform::stdin_is_terminal();
}

void print_reask_error(const Showable& message) {
    (void)prompt_detail::write_err(shown("  {} {}\n", style::red("Error:"), message.text()));
}

}  // namespace velto
