// toml++, included through here only, and the one reader of untrusted TOML text over it.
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

#include "core/result.h"

namespace velto {

struct TextPosition {
    std::size_t line = 1;    // from 1
    std::size_t column = 1;  // in characters, from 1

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// Deeper nesting is refused before the parser sees the text: it builds one table per part of a
// dotted key or table header, and its tables are freed (and walked by their readers) one
// recursion per level, so a key of 50,000 parts would exhaust the stack. Levels are counted on
// the text, as the objects and arrays of JSON are: the top-level table is level 1, each part of
// a key or header name one more (an array-of-tables header one more again), each array or inline
// table one more; `a.b = [1]` reaches level 3. A header part that names an earlier array of
// tables counts once though the parser goes through the array and its last table, so its tree
// stays within twice the limit.
inline constexpr std::size_t kMaxTomlDepth = 128;

// A TOML text rewritten in ASCII for the parser, with the same meaning: the toml++ release we
// build with reaches undefined behaviour when its whitespace test meets some characters beyond
// ASCII (on a malformed file, even inside a string). Characters in strings become \u escapes
// (a literal string becomes the equal basic string), those in comments '?', and a blank goes
// before a table header that starts its line. Lines stay as they are; only columns move.
// `refused` is set instead, with the place in the text as given, when such a character (or
// ill-formed UTF-8) stands where TOML allows none (outside strings and comments, or right after
// a backslash), or when the nesting goes deeper than kMaxTomlDepth.
struct TomlRefusal {
    TextPosition at;
    std::string reason;
};
struct AsciiToml {
    std::string text;
    std::optional<TomlRefusal> refused;
};
AsciiToml ascii_toml(std::string_view text);

// The text read as TOML through ascii_toml. Errors read "TOML parse error at line {}, column
// {}: {}", placed in the text as given (columns in characters), and a key defined twice is named
// as the file spells it, at its second spelling.
Result<toml::table> parse_toml(std::string_view text);

}  // namespace velto
