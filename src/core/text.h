// Small text steps.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// Without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return)
// at either end.
std::string_view trim_ascii_space(std::string_view s);
// ASCII capitals in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view s);
// ASCII small letters in upper case; every other byte unchanged.
std::string ascii_upper(std::string_view s);

// The text as one word of a POSIX shell, for the commands the program suggests: unchanged when
// it needs no quoting, else in single quotes, with each quote as "'" between them and what the
// terminal gate would replace (controls, ill-formed bytes, bidirectional controls, the line
// and paragraph separators) as $'...' escapes, as bash and zsh read them and `ls` writes them.
// So the command stays one line that the gate leaves as it is, and pasted, names the same
// bytes. A text holding a NUL, which no argument can, comes back unchanged.
std::string shell_quote(std::string_view text);

}  // namespace velto
