/*
 * Finds the first byte of interest eight bytes at a time, and writes text as a quoted JSON string.
 * find_first tests whole 64-bit words with bit tricks and checks the last few bytes one by one.
 * The JSON and CSV finders each give it a word test and a matching byte test. append_json_string
 * copies the stretches between hits in bulk and escapes each hit.
 */
#include "contacts/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velto {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Eight bytes at a time: each test sets the high bit of the bytes it finds. Above a found byte
// the borrow can flag more, so only the lowest flag is taken, and that one is exact.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Flags each byte below `limit`. The `~word` term drops bytes with the high bit set, so this holds
// only for limits up to 0x80. Example: byte 0x0a with limit 0x20 borrows, so its high bit is set
// and the byte is flagged.
constexpr std::uint64_t bytes_below(std::uint64_t word, unsigned char limit) {
    return (word - kOnes * limit) & ~word & kHighs;
}
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char value) {
    // XOR turns exactly the bytes equal to `value` into zero, so looking for bytes below 1 finds
    // them.
    return bytes_below(word ^ (kOnes * value), 1);
}

template <class Flags, class Match>
std::size_t find_first(std::string_view text, std::size_t from, Flags flags, Match match) {
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the eight bytes whatever the alignment of the text.
        std::memcpy(&word, text.data() + i, 8);
        if (std::uint64_t hit = flags(word)) {
            // The lowest set flag gives the byte's place: a hit in byte 3 sets bit 31, and 31 / 8
            // = 3.
            return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
        }
    }
    // The fewer than eight bytes left over are checked with the same rule, one at a time.
    for (; i < text.size(); ++i) {
        if (match(static_cast<unsigned char>(text[i]))) return i;
    }
    return text.size();
}

}  // namespace

std::size_t find_json_escape(std::string_view text, std::size_t from) {
    return find_first(
        text, from,
        [](std::uint64_t w) {
            return bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\');
        },
        [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

std::size_t find_csv_field_end(std::string_view text, std::size_t from) {
    return find_first(
        text, from,
        [](std::uint64_t w) {
            return bytes_equal(w, ',') | bytes_equal(w, '\n') | bytes_equal(w, '\r');
        },
        [](unsigned char c) { return c == ',' || c == '\n' || c == '\r'; });
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the pending stretch that needs no escape
    for (;;) {
        const std::size_t i = find_json_escape(text, run);
        // Copies the stretch before the hit, or the last stretch when no hit is left (i == size).
        out.append(text.data() + run, i - run);
        if (i == text.size()) break;
        // Scanning resumes just past the byte being escaped.
        run = i + 1;
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, 6);
            }
        }
    }
    out.push_back('"');
}

}  // namespace velto
