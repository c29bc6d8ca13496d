// The program's own style sequences. They are written unconditionally, also into files and pipes.
#pragma once

#include <string>
#include <string_view>

#include "core/shown.h"

namespace velto::style {

// What a style wraps: a literal or text that went through the gate already, as it is, or a
// value, which goes in in its one-line form (so style::cyan(path) needs no cleaning of its own).
using Inner = Showable;

Shown red(const Inner& text);
Shown green(const Inner& text);
Shown yellow(const Inner& text);
Shown blue(const Inner& text);
Shown cyan(const Inner& text);
Shown white(const Inner& text);
Shown bold(const Inner& text);
Shown dim(const Inner& text);
// ESC[1m + colour ... ESC[39m ESC[0m
Shown bold_red(const Inner& text);
Shown bold_yellow(const Inner& text);
Shown bold_green(const Inner& text);
Shown bold_cyan(const Inner& text);
Shown bold_bright_cyan(const Inner& text);
// ESC[4m + colour ... ESC[39m ESC[0m
Shown underline_blue(const Inner& text);
Shown underline_cyan(const Inner& text);

}  // namespace velto::style
