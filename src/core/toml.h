// toml++, included through here only.
#pragma once

#include <cstddef>
#include <optional>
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

// The first character beyond ASCII that stands outside a string and a comment. Such a text is
// never valid TOML (bare keys and every other token are ASCII), and the parser of the toml++
// release we build with reaches undefined behaviour on one (its whitespace test of some
// non-ASCII characters), so callers refuse the text before parsing it.
std::optional<TextPosition> stray_non_ascii(std::string_view text);

}  // namespace velto
