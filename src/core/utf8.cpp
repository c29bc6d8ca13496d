#include "core/utf8.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace velto {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or the number of bytes that make up its
// longest ill-formed prefix (at least 1) as a negative value.
int utf8_step(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (i + static_cast<std::size_t>(k) >= s.size()) return -k;
        auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) return -k;
    }
    return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        int step = utf8_step(bytes, i);
        if (step > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(step)));
            i += static_cast<std::size_t>(step);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-step);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII, eight bytes at a time: contacts files are mostly that.
        while (bytes.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        int step = utf8_step(bytes, i);
        if (step < 0) return false;
        i += static_cast<std::size_t>(step);
    }
    return true;
}

namespace {

// The code point at `i` and its length; nullopt for an ill-formed sequence.
std::optional<std::pair<char32_t, int>> decode_at(std::string_view s, std::size_t i) {
    int len = utf8_step(s, i);
    if (len < 0) return std::nullopt;
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return std::pair<char32_t, int>{cp, len};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        auto cp = decode_at(text, 0);
        if (!cp || !is_white_space(cp->first)) break;
        text.remove_prefix(static_cast<std::size_t>(cp->second));
    }
    while (!text.empty()) {
        // Step back to the start of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto cp = decode_at(text, start);
        if (!cp || start + static_cast<std::size_t>(cp->second) != text.size() ||
            !is_white_space(cp->first))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::size_t utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        int step = utf8_step(text, i);
        i += static_cast<std::size_t>(step < 0 ? -step : step);
        ++count;
    }
    return count;
}

Utf8Char utf8_char_at(std::string_view text, std::size_t i) {
    int step = utf8_step(text, i);
    if (step < 0) return Utf8Char{0xFFFD, static_cast<std::size_t>(-step), false};
    auto cp = decode_at(text, i);
    return Utf8Char{cp->first, static_cast<std::size_t>(step), true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
    // Made valid before it is cut, so a stray continuation byte is a character of its own and
    // never hides where the one before it ends. A replacement is never shorter than the bytes
    // it stands for, so the cut only ever falls in what the first max_bytes bytes became; four
    // more keep a character that starts inside them whole.
    std::string out = utf8_lossy(text.substr(0, max_bytes + 4));
    if (out.size() <= max_bytes) return out;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
        --cut;
    out.resize(cut);
    return out;
}

namespace {

// Controls (C0, DEL, C1) and the bidirectional embeddings, overrides and isolates, which
// reorder what follows them on screen.
bool unsafe_on_terminal(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// The line and paragraph separators: line breaks to a reader, which terminals draw each in
// their own way (a blank, a box, nothing).
bool unicode_line_break(char32_t cp) {
    return cp == 0x2028 || cp == 0x2029;
}

std::string shown_safely(std::string_view text, bool keep_lines) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Utf8Char c = utf8_char_at(text, i);
        if (!keep_lines) {
            if (replaced_on_one_line(c)) {
                out += kReplacement;
            } else {
                out.append(text.substr(i, c.length));
            }
        } else if (c.cp == '\r' && text.substr(i + 1, 1) == "\n") {
            // The line feed after it ends the line.
        } else if (c.valid && unicode_line_break(c.cp)) {
            // Where the text breaks its line, the terminal does too.
            out += '\n';
        } else if (c.valid && (c.cp == '\t' || c.cp == '\n' || !unsafe_on_terminal(c.cp))) {
            out.append(text.substr(i, c.length));
        } else {
            out += kReplacement;
        }
        i += c.length;
    }
    return out;
}

}  // namespace

bool replaced_on_one_line(const Utf8Char& c) {
    return !c.valid || unsafe_on_terminal(c.cp) || unicode_line_break(c.cp);
}

std::string terminal_safe(std::string_view text) {
    return shown_safely(text, false);
}

std::string terminal_safe_lines(std::string_view text) {
    return shown_safely(text, true);
}

}  // namespace velto
