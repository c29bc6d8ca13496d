// UTF-8 text helpers shared by every module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

// The bytes as UTF-8 text: every ill-formed sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Unicode white space removed at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
// Unicode scalar values in well-formed UTF-8 text (an ill-formed byte counts as one).
std::size_t utf8_char_count(std::string_view text);

}  // namespace velto
