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

// One character of UTF-8 text: its code point and byte length, or, for an ill-formed sequence,
// `valid` false and the length of the bytes that one U+FFFD stands for.
struct Utf8Char {
    char32_t cp = 0;
    std::size_t length = 1;
    bool valid = false;
};
// The character starting at byte `i` (which must be inside the text).
Utf8Char utf8_char_at(std::string_view text, std::size_t i);
// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// The text made well-formed (utf8_lossy), then its longest prefix of at most `max_bytes` bytes
// that ends on a character boundary: every character that fits is kept.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);
// How much of a service's text an error quotes: a body, a token, a value (cut by utf8_prefix).
inline constexpr std::size_t kQuotedExcerptBytes = 500;
// A service's text as errors quote it: its first kQuotedExcerptBytes once well-formed, cut on
// a character boundary.
inline std::string quoted_excerpt(std::string_view text) {
    return utf8_prefix(text, kQuotedExcerptBytes);
}

// Text from a remote service made safe to write to a terminal: ill-formed UTF-8, every control
// character (C0, DEL, C1) and the bidirectional controls U+202A-U+202E and U+2066-U+2069
// become U+FFFD, so nothing in it can act on the terminal or reorder what is shown. This form
// is for texts shown on one line (names, codes, ids, numbers, status words, messages): tab,
// line feed, carriage return and the line and paragraph separators U+2028 and U+2029 are
// replaced too, so a table row or a "label: value" line stays one line and keeps its columns.
std::string terminal_safe(std::string_view text);
// The same for texts of several lines (transcripts, whole answer bodies): tab and line feed
// stay, a carriage return right before a line feed is dropped, and U+2028 and U+2029 become
// line feeds, the line breaks they stand for.
std::string terminal_safe_lines(std::string_view text);
// Whether terminal_safe replaces the character (as utf8_char_at reads it).
bool replaced_on_one_line(const Utf8Char& c);

}  // namespace velto
