#include "prompt/prompt.h"

#include "platform/terminal.h"
#include "prompt/terminal_screen.h"
#include "ui/style.h"

namespace velto {

bool is_interactive(bool no_prompt) {
    return !no_prompt && platform::stdin_is_terminal();
}

void print_reask_error(std::string_view message) {
    (void)prompt_detail::write_err("  " + style::red("Error:") + " " + std::string(message) + "\n");
}

}  // namespace velto
