#include "core/toml.h"

#include <cstdio>

#include "core/utf8.h"

namespace velto {
namespace {

enum class Lexeme { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };

bool at(std::string_view text, std::size_t i, std::string_view piece) {
    return text.substr(i, piece.size()) == piece;
}

void append_escape(std::string& out, char32_t cp) {
    char buf[16];
    if (cp <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
    } else {
        std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
    }
    out += buf;
}

}  // namespace

AsciiToml ascii_toml(std::string_view text) {
    AsciiToml result;
    std::string& out = result.text;
    out.reserve(text.size());
    Lexeme state = Lexeme::Code;
    TextPosition pos;
    std::size_t i = 0;
    auto advance = [&](std::size_t bytes) {
        for (std::size_t end = i + bytes; i < end; ++i) {
            if (text[i] == '\n') {
                ++pos.line;
                pos.column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++pos.column;
            }
        }
    };
    auto copy = [&](std::size_t bytes) {
        out.append(text.substr(i, bytes));
        advance(bytes);
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const Utf8Char ch = utf8_char_at(text, i);
            const bool in_string = state != Lexeme::Code && state != Lexeme::Comment;
            if (!ch.valid || (!in_string && state != Lexeme::Comment)) {
                result.stray = pos;
                return result;
            }
            if (in_string) {
                append_escape(out, ch.cp);
            } else {
                out += '?';
            }
            advance(ch.length);
            continue;
        }
        switch (state) {
            case Lexeme::Code:
                if (c == '#') {
                    state = Lexeme::Comment;
                    copy(1);
                } else if (at(text, i, "\"\"\"")) {
                    state = Lexeme::MultiBasic;
                    copy(3);
                } else if (at(text, i, "'''")) {
                    state = Lexeme::MultiLiteral;
                    out += "\"\"\"";
                    advance(3);
                } else if (c == '"') {
                    state = Lexeme::Basic;
                    copy(1);
                } else if (c == '\'') {
                    state = Lexeme::Literal;
                    out += '"';
                    advance(1);
                } else {
                    copy(1);
                }
                break;
            case Lexeme::Comment:
                if (c == '\n') state = Lexeme::Code;
                copy(1);
                break;
            case Lexeme::Basic:
            case Lexeme::MultiBasic:
                if (c == '\\') {
                    // The escaped character must be ASCII (or a line end): copied as it is.
                    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
                        advance(1);
                        result.stray = pos;
                        return result;
                    }
                    copy(i + 1 < text.size() ? 2 : 1);
                } else if (state == Lexeme::Basic ? (c == '"' || c == '\n')
                                                  : at(text, i, "\"\"\"")) {
                    // A one-line string also ends (unterminated) at its line's end.
                    std::size_t quotes = state == Lexeme::Basic ? 1 : 3;
                    // Up to two more quotes close a multi-line string too: they are content.
                    while (state == Lexeme::MultiBasic && quotes < 5 && i + quotes < text.size() &&
                           text[i + quotes] == '"')
                        ++quotes;
                    copy(quotes);
                    state = Lexeme::Code;
                } else {
                    copy(1);
                }
                break;
            case Lexeme::Literal:
            case Lexeme::MultiLiteral:
                if (state == Lexeme::Literal ? (c == '\'' || c == '\n') : at(text, i, "'''")) {
                    if (state == Lexeme::Literal) {
                        out += c == '\'' ? "\"" : "\n";
                        advance(1);
                    } else {
                        std::size_t quotes = 3;
                        while (quotes < 5 && i + quotes < text.size() && text[i + quotes] == '\'')
                            ++quotes;
                        out.append(quotes - 3, '\'');
                        out += "\"\"\"";
                        advance(quotes);
                    }
                    state = Lexeme::Code;
                } else if (c == '\\' || c == '"') {
                    // Plain characters of a literal string, escaped in the basic one.
                    out += '\\';
                    copy(1);
                } else {
                    copy(1);
                }
                break;
        }
    }
    return result;
}

}  // namespace velto
