// toml++, included through here only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Its internal assertions fire on some malformed files in debug builds (release builds drop
// them and report the parse error), so they are compiled out in every build: a hostile file
// reads the same way whatever the build.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

namespace velto {

struct TextPosition {
    std::size_t line = 1;    // from 1
    std::size_t column = 1;  // in characters, from 1
};

// A TOML text rewritten in ASCII for the parser, with the same meaning: the toml++ release we
// build with reaches undefined behaviour when its whitespace test meets some characters beyond
// ASCII (on a malformed file, even inside a string). Characters in strings become \u escapes
// (a literal string becomes the equal basic string), those in comments '?'. `stray` is set
// instead when such a character (or ill-formed UTF-8) stands where TOML allows none: outside
// strings and comments, or right after a backslash.
struct AsciiToml {
    std::string text;
    std::optional<TextPosition> stray;
};
AsciiToml ascii_toml(std::string_view text);

}  // namespace velto
