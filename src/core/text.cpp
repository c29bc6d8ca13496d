/*
 * Provides ASCII case and white-space helpers plus shell_quote, which turns any text into one
 * POSIX shell word. shell_quote walks the text one UTF-8 character at a time and keeps at most one
 * piece open: a single-quoted run, a $'...' escaped run, or none. The enter lambda closes the open
 * piece before it opens another, so the pieces join with no spaces between them. Bytes the
 * terminal gate would replace are written as $'...' escapes.
 */
#include "core/text.h"

#include "core/utf8.h"

namespace velto {

std::string_view trim_ascii_space(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto first = s.find_first_not_of(kSpace);
    // Empty or all-blank text gives an empty view.
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(kSpace);
    // last exists once first does; for "  ab " first is 2 and last is 3, which gives "ab".
    return s.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

// Only these bytes can stand unquoted in a shell word.
bool shell_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// One byte inside $'...'.
void append_shell_escape(std::string& out, char byte) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    switch (byte) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            // The unsigned cast keeps bytes at or above 0x80 from indexing with a negative value;
            // 0xE2 becomes \xE2.
            const auto b = static_cast<unsigned char>(byte);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
}

}  // namespace

std::string shell_quote(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    if (text.empty()) return "''";
    bool plain = true;
    for (char c : text)
        plain = plain && shell_plain(c);
    if (plain) return std::string(text);

    // The word is a row of pieces side by side: 'quoted', $'escaped' and "'" for a quote.
    enum class Piece { None, Quoted, Escaped };
    Piece open = Piece::None;
    std::string out;
    // Both kinds of piece end with a single quote, so closing is the same for each; Piece::None
    // only closes.
    auto enter = [&](Piece piece) {
        if (open == piece) return;
        if (open != Piece::None) out += '\'';
        if (piece == Piece::Quoted) out += '\'';
        if (piece == Piece::Escaped) out += "$'";
        open = piece;
    };
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_char_at(text, i);
        const std::string_view bytes = text.substr(i, c.length);
        // Every byte of a replaced character is escaped separately, so ill-formed bytes keep their
        // exact values.
        if (replaced_on_one_line(c)) {
            enter(Piece::Escaped);
            for (char byte : bytes)
                append_shell_escape(out, byte);
        } else if (bytes == "'") {
            // A quote cannot sit inside single quotes, so the open piece closes first: it's
            // becomes 'it'"'"'s'.
            enter(Piece::None);
            out += "\"'\"";
        } else {
            enter(Piece::Quoted);
            out += bytes;
        }
        i += c.length;
    }
    // Closes the last piece: "a\nb" ends up as 'a'$'\n''b'.
    enter(Piece::None);
    return out;
}

}  // namespace velto
