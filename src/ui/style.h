// The program's own style sequences. They are written unconditionally, also into files and pipes.
#pragma once

#include <string>
#include <string_view>

#include "core/shown.h"

namespace velto::style {

// What a style wraps is Showable: a literal or text that went through the gate already, as it
// is, or a value, which goes in in its one-line form (so style::cyan(path) needs no cleaning of
// its own).
Shown red(const Showable& text);
Shown green(const Showable& text);
Shown yellow(const Showable& text);
Shown blue(const Showable& text);
Shown cyan(const Showable& text);
Shown white(const Showable& text);
Shown bold(const Showable& text);
Shown dim(const Showable& text);
// ESC[1m + colour ... ESC[39m ESC[0m
Shown bold_red(const Showable& text);
Shown bold_yellow(const Showable& text);
Shown bold_green(const Showable& text);
Shown bold_cyan(const Showable& text);
Shown bold_bright_cyan(const Showable& text);
// ESC[4m + colour ... ESC[39m ESC[0m
Shown underline_blue(const Showable& text);
Shown underline_cyan(const Showable& text);

}  // namespace velto::style
