#include "core/toml.h"

namespace velto {
namespace {

enum class Lexeme { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };

bool starts_with_at(std::string_view text, std::size_t i, std::string_view piece) {
    return text.substr(i, piece.size()) == piece;
}

}  // namespace

std::optional<TextPosition> stray_non_ascii(std::string_view text) {
    Lexeme state = Lexeme::Code;
    TextPosition pos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const TextPosition here = pos;
        if (c == '\n') {
            ++pos.line;
            pos.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++pos.column;  // continuation bytes belong to the character before
        }
        switch (state) {
            case Lexeme::Code:
                if (c >= 0x80) return here;
                if (c == '#') {
                    state = Lexeme::Comment;
                } else if (starts_with_at(text, i, "\"\"\"")) {
                    state = Lexeme::MultiBasic;
                    i += 2;
                    pos.column += 2;
                } else if (starts_with_at(text, i, "'''")) {
                    state = Lexeme::MultiLiteral;
                    i += 2;
                    pos.column += 2;
                } else if (c == '"') {
                    state = Lexeme::Basic;
                } else if (c == '\'') {
                    state = Lexeme::Literal;
                }
                break;
            case Lexeme::Comment:
                if (c == '\n') state = Lexeme::Code;
                break;
            case Lexeme::Basic:
            case Lexeme::Literal:
                // A one-line string ends at its quote, or (unterminated) at the line's end.
                if (c == '\n' || (state == Lexeme::Basic ? c == '"' : c == '\'')) {
                    state = Lexeme::Code;
                } else if (state == Lexeme::Basic && c == '\\' && i + 1 < text.size() &&
                           text[i + 1] != '\n') {
                    ++i;
                    ++pos.column;
                }
                break;
            case Lexeme::MultiBasic:
            case Lexeme::MultiLiteral: {
                const bool basic = state == Lexeme::MultiBasic;
                if (basic && c == '\\' && i + 1 < text.size()) {
                    // An escaped character, or a line-ending backslash, is part of the string.
                    if (text[i + 1] == '\n') {
                        ++pos.line;
                        pos.column = 1;
                    } else {
                        ++pos.column;
                    }
                    ++i;
                } else if (starts_with_at(text, i, basic ? "\"\"\"" : "'''")) {
                    // Up to two more quotes close it too: they belong to the string.
                    std::size_t end = i + 3;
                    while (end < text.size() && end < i + 5 && text[end] == text[i])
                        ++end;
                    pos.column += end - i - 1;
                    i = end - 1;
                    state = Lexeme::Code;
                }
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace velto
