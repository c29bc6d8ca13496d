#include "ui/style.h"

namespace velto::style {

// A colour ends with the default foreground, which leaves bold or dim in force; bold and dim
// end with the full reset; an attribute and a colour together end with both, colour first.
Shown red(const Showable& text) {
    return shown("\x1b[31m{}\x1b[39m", text.text());
}
Shown green(const Showable& text) {
    return shown("\x1b[32m{}\x1b[39m", text.text());
}
Shown yellow(const Showable& text) {
    return shown("\x1b[33m{}\x1b[39m", text.text());
}
Shown blue(const Showable& text) {
    return shown("\x1b[34m{}\x1b[39m", text.text());
}
Shown cyan(const Showable& text) {
    return shown("\x1b[36m{}\x1b[39m", text.text());
}
Shown white(const Showable& text) {
    return shown("\x1b[37m{}\x1b[39m", text.text());
}
Shown bold(const Showable& text) {
    return shown("\x1b[1m{}\x1b[0m", text.text());
}
Shown dim(const Showable& text) {
    return shown("\x1b[2m{}\x1b[0m", text.text());
}
Shown bold_red(const Showable& text) {
    return shown("\x1b[1m\x1b[31m{}\x1b[39m\x1b[0m", text.text());
}
Shown bold_yellow(const Showable& text) {
    return shown("\x1b[1m\x1b[33m{}\x1b[39m\x1b[0m", text.text());
}
Shown bold_green(const Showable& text) {
    return shown("\x1b[1m\x1b[32m{}\x1b[39m\x1b[0m", text.text());
}
Shown bold_cyan(const Showable& text) {
    return shown("\x1b[1m\x1b[36m{}\x1b[39m\x1b[0m", text.text());
}
Shown bold_bright_cyan(const Showable& text) {
    return shown("\x1b[1m\x1b[96m{}\x1b[39m\x1b[0m", text.text());
}
Shown underline_blue(const Showable& text) {
    return shown("\x1b[4m\x1b[34m{}\x1b[39m\x1b[0m", text.text());
}
Shown underline_cyan(const Showable& text) {
    return shown("\x1b[4m\x1b[36m{}\x1b[39m\x1b[0m", text.text());
}

}  // namespace velto::style
