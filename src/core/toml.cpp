#include "core/toml.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "core/utf8.h"

namespace velto {
namespace {

enum class Lexeme { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };

// What the code between strings and comments is reading, as far as nesting goes.
enum class Place {
    LineStart,  // the start of a top-level line: a key, a table header or nothing
    Header,     // the name of a table header
    Key,        // a key, at the top level or in an inline table
    Value,      // a value, an array's items, or the rest of a line
};

// An array or inline table open at the scan's place; its level counts the top-level table as 1.
struct OpenValue {
    bool inline_table = false;
    std::size_t depth = 0;
};

// A key or table header as the file spells it, kept for naming it in the parser's errors.
struct KeySpelling {
    bool header = false;
    TextPosition parser_at;  // where it starts in the rewritten text
    TextPosition at;         // where it starts in the file: its first character, or a header's '['
    std::size_t begin = 0;   // its name, as bytes of the file
    std::size_t end = 0;
};

// Part of a line where the rewrite changed the length: the rewritten columns from parser_begin
// up to parser_end stand for the file's columns from begin up to end.
struct Stretch {
    std::size_t line = 0;
    std::size_t parser_begin = 0;
    std::size_t parser_end = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// How the rewritten text lines up with the file; gathered only to explain a parse error.
struct Layout {
    std::vector<Stretch> stretches;
    std::vector<KeySpelling> keys;
};

constexpr std::string_view kStray = "unexpected character beyond ASCII outside a string or comment";

std::string deeper_than_allowed() {
    return "nesting deeper than " + std::to_string(kMaxTomlDepth) + " levels";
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

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One pass over the text: the ASCII rewrite, the nesting limit and, when asked, the layout.
class Scanner {
  public:
    Scanner(std::string_view text, Layout* layout) : text_(text), layout_(layout) {
        result_.text.reserve(text.size());
    }

    AsciiToml run() && {
        while (i_ < text_.size() && !result_.refused)
            step();
        return std::move(result_);
    }

  private:
    bool at(std::string_view piece) const { return text_.substr(i_, piece.size()) == piece; }

    TextPosition parser_position() const {
        return {pos_.line, result_.text.size() - parser_line_start_ + 1};
    }

    void refuse(TextPosition where, std::string reason) {
        result_.refused = TomlRefusal{where, std::move(reason)};
    }

    void emit(std::string_view piece) {
        result_.text += piece;
        if (auto nl = piece.rfind('\n'); nl != std::string_view::npos)
            parser_line_start_ = result_.text.size() - piece.size() + nl + 1;
    }

    void advance(std::size_t bytes) {
        for (std::size_t end = i_ + bytes; i_ < end; ++i_) {
            if (text_[i_] == '\n') {
                ++pos_.line;
                pos_.column = 1;
            } else if ((static_cast<unsigned char>(text_[i_]) & 0xC0) != 0x80) {
                ++pos_.column;
            }
        }
    }

    void copy(std::size_t bytes) {
        emit(text_.substr(i_, bytes));
        advance(bytes);
    }

    void step() {
        const bool in_code = lexeme_ == Lexeme::Code;
        const bool blank = in_code && is_blank(text_[i_]);
        const TextPosition file_before = pos_;
        const TextPosition parser_before = parser_position();
        if (static_cast<unsigned char>(text_[i_]) >= 0x80) {
            beyond_ascii();
        } else if (in_code) {
            code();
        } else {
            string_or_comment();
        }
        // The name of a key or header ends at its last character outside blanks, a closing quote
        // included.
        if (lexeme_ == Lexeme::Code && !blank && parts_ > 0 &&
            (place_ == Place::Key || place_ == Place::Header))
            key_.end = i_;
        if (layout_ && pos_.line == file_before.line) {
            note_stretch(file_before.line, parser_before.column, parser_position().column,
                         file_before.column, pos_.column);
        }
    }

    void note_stretch(std::size_t line, std::size_t parser_begin, std::size_t parser_end,
                      std::size_t begin, std::size_t end) {
        if (parser_end - parser_begin == end - begin) return;
        auto& stretches = layout_->stretches;
        if (!stretches.empty() && stretches.back().line == line &&
            stretches.back().parser_end == parser_begin && stretches.back().end == begin) {
            stretches.back().parser_end = parser_end;
            stretches.back().end = end;
        } else {
            stretches.push_back({line, parser_begin, parser_end, begin, end});
        }
    }

    void beyond_ascii() {
        const Utf8Char ch = utf8_char_at(text_, i_);
        const bool in_string = lexeme_ != Lexeme::Code && lexeme_ != Lexeme::Comment;
        if (!ch.valid || (!in_string && lexeme_ != Lexeme::Comment)) {
            refuse(pos_, std::string(kStray));
            return;
        }
        if (in_string) {
            std::string escape;
            append_escape(escape, ch.cp);
            emit(escape);
        } else {
            emit("?");
        }
        advance(ch.length);
    }

    void code() {
        const char c = text_[i_];
        switch (c) {
            case '#':
                lexeme_ = Lexeme::Comment;
                copy(1);
                return;
            case '"':
                name_character();
                lexeme_ = at("\"\"\"") ? Lexeme::MultiBasic : Lexeme::Basic;
                copy(lexeme_ == Lexeme::MultiBasic ? 3 : 1);
                return;
            case '\'':
                name_character();
                lexeme_ = at("'''") ? Lexeme::MultiLiteral : Lexeme::Literal;
                emit(lexeme_ == Lexeme::MultiLiteral ? "\"\"\"" : "\"");
                advance(lexeme_ == Lexeme::MultiLiteral ? 3 : 1);
                return;
            case '\n':
                line_end();
                copy(1);
                return;
            case ' ':
            case '\t':
            case '\r':
                copy(1);
                return;
            case '[':
                open_bracket();
                return;
            case ']':
                close_bracket();
                return;
            case '{':
                if (place_ == Place::Value) {
                    if (!open(true)) return;
                    start_key(open_.back().depth);
                }
                copy(1);
                return;
            case '}':
                if ((place_ == Place::Value || place_ == Place::Key) && !open_.empty() &&
                    open_.back().inline_table)
                    close_value();
                copy(1);
                return;
            case ',':
                if (place_ == Place::Value && !open_.empty() && open_.back().inline_table)
                    start_key(open_.back().depth);
                copy(1);
                return;
            case '=':
                if (place_ == Place::Key) {
                    value_depth_ = key_base_ + std::max<std::size_t>(parts_, 1);
                    keep_key();
                    place_ = Place::Value;
                }
                copy(1);
                return;
            case '.':
                if ((place_ == Place::Key || place_ == Place::Header) && parts_ > 0) {
                    ++parts_;
                    if (name_depth() > kMaxTomlDepth) {
                        refuse(pos_, deeper_than_allowed());
                        return;
                    }
                }
                copy(1);
                return;
            default:
                name_character();
                copy(1);
                return;
        }
    }

    void string_or_comment() {
        const char c = text_[i_];
        switch (lexeme_) {
            case Lexeme::Comment:
                if (c == '\n') {
                    lexeme_ = Lexeme::Code;
                    line_end();
                }
                copy(1);
                break;
            case Lexeme::Basic:
            case Lexeme::MultiBasic:
                if (c == '\\') {
                    // The escaped character must be ASCII (or a line end): copied as it is.
                    if (i_ + 1 < text_.size() &&
                        static_cast<unsigned char>(text_[i_ + 1]) >= 0x80) {
                        advance(1);
                        refuse(pos_, std::string(kStray));
                        return;
                    }
                    copy(i_ + 1 < text_.size() ? 2 : 1);
                } else if (lexeme_ == Lexeme::Basic ? (c == '"' || c == '\n') : at("\"\"\"")) {
                    // A one-line string also ends (unterminated) at its line's end.
                    std::size_t quotes = lexeme_ == Lexeme::Basic ? 1 : 3;
                    // Up to two more quotes close a multi-line string too: they are content.
                    while (lexeme_ == Lexeme::MultiBasic && quotes < 5 &&
                           i_ + quotes < text_.size() && text_[i_ + quotes] == '"')
                        ++quotes;
                    copy(quotes);
                    lexeme_ = Lexeme::Code;
                } else {
                    copy(1);
                }
                break;
            case Lexeme::Literal:
            case Lexeme::MultiLiteral:
                if (lexeme_ == Lexeme::Literal ? (c == '\'' || c == '\n') : at("'''")) {
                    if (lexeme_ == Lexeme::Literal) {
                        emit(c == '\'' ? "\"" : "\n");
                        advance(1);
                    } else {
                        std::size_t quotes = 3;
                        while (quotes < 5 && i_ + quotes < text_.size() &&
                               text_[i_ + quotes] == '\'')
                            ++quotes;
                        emit(std::string(quotes - 3, '\'') + "\"\"\"");
                        advance(quotes);
                    }
                    lexeme_ = Lexeme::Code;
                } else if (c == '\\' || c == '"') {
                    // Plain characters of a literal string, escaped in the basic one.
                    emit("\\");
                    copy(1);
                } else {
                    copy(1);
                }
                break;
            case Lexeme::Code:
                break;
        }
    }

    // A character (or opening quote) that can be part of a key's name. The first one of a
    // top-level line starts a key.
    void name_character() {
        if (place_ == Place::LineStart) start_key(table_depth_);
        if ((place_ != Place::Key && place_ != Place::Header) || parts_ > 0) return;
        parts_ = 1;
        key_.begin = i_;
        if (!key_.header) {
            key_.at = pos_;
            key_.parser_at = parser_position();
        }
    }

    void start_key(std::size_t base) {
        place_ = Place::Key;
        key_base_ = base;
        parts_ = 0;
        key_ = KeySpelling{};
    }

    // The level of the last table a key or header names so far.
    std::size_t name_depth() const {
        if (place_ == Place::Header) return 1 + parts_ + (array_header_ ? 1 : 0);
        return key_base_ + parts_ - 1;
    }

    void keep_key() {
        if (layout_) layout_->keys.push_back(key_);
    }

    void line_end() {
        // Arrays go on over lines; anything else left open is the parser's error.
        if (open_.empty()) place_ = Place::LineStart;
    }

    void open_bracket() {
        if (place_ == Place::LineStart) {
            // The parser reports some errors of a header at the start of the next line: a header
            // that never starts at column 1 cannot be mistaken for that next line. The blank is a
            // step of its own, so the layout shows it as one.
            if (parser_position().column == 1) {
                emit(" ");
                return;
            }
            place_ = Place::Header;
            parts_ = 0;
            array_header_ = at("[[");
            key_ = KeySpelling{.header = true, .parser_at = parser_position(), .at = pos_};
            copy(array_header_ ? 2 : 1);
            return;
        }
        if (place_ == Place::Value && !open(false)) return;
        copy(1);
    }

    void close_bracket() {
        if (place_ == Place::Header) {
            table_depth_ = name_depth();
            value_depth_ = table_depth_ + 1;
            keep_key();
            place_ = Place::Value;
            copy(array_header_ && at("]]") ? 2 : 1);
            return;
        }
        if (place_ == Place::Value && !open_.empty() && !open_.back().inline_table) close_value();
        copy(1);
    }

    // Opens an array or inline table as a value; false when that goes too deep.
    bool open(bool inline_table) {
        if (value_depth_ > kMaxTomlDepth) {
            refuse(pos_, deeper_than_allowed());
            return false;
        }
        open_.push_back({inline_table, value_depth_});
        value_depth_ = open_.back().depth + 1;
        return true;
    }

    void close_value() {
        open_.pop_back();
        place_ = Place::Value;
        if (!open_.empty() && !open_.back().inline_table) value_depth_ = open_.back().depth + 1;
    }

    std::string_view text_;
    Layout* layout_;
    AsciiToml result_;
    std::size_t i_ = 0;
    TextPosition pos_;                   // in the file
    std::size_t parser_line_start_ = 0;  // where the current line starts in the rewritten text
    Lexeme lexeme_ = Lexeme::Code;
    Place place_ = Place::LineStart;
    std::vector<OpenValue> open_;
    std::size_t table_depth_ = 1;  // the table of the last header; the top-level table is 1
    std::size_t key_base_ = 1;     // the table the key being read goes into
    std::size_t parts_ = 0;        // parts of that key's (or header's) name so far
    bool array_header_ = false;
    std::size_t value_depth_ = 2;  // the level of an array or inline table opened here
    KeySpelling key_;
};

bool starts_after(const TextPosition& a, const TextPosition& b) {
    return std::tie(a.line, a.column) > std::tie(b.line, b.column);
}

// The file's place of a place in the rewritten text: lines agree, and columns move by the
// stretches before it on its line. A place inside a stretch is the stretch's first column.
TextPosition file_position(const Layout& layout, TextPosition parser_at) {
    const auto& stretches = layout.stretches;
    auto after = std::upper_bound(
        stretches.begin(), stretches.end(), parser_at, [](const TextPosition& p, const Stretch& s) {
            return std::tie(p.line, p.column) < std::tie(s.line, s.parser_begin);
        });
    if (after == stretches.begin() || std::prev(after)->line != parser_at.line) return parser_at;
    const Stretch& s = *std::prev(after);
    if (parser_at.column < s.parser_end) return {parser_at.line, s.begin};
    return {parser_at.line, s.end + (parser_at.column - s.parser_end)};
}

// The key or header a redefinition error is about. The parser reports a header at its '[' or
// after its line, and a key after its '=' (or at one of its parts): in both cases the last one
// of the kind that starts at or before the error.
const KeySpelling* redefined_key(const Layout& layout, bool header, TextPosition parser_at) {
    const KeySpelling* found = nullptr;
    for (const auto& key : layout.keys) {
        if (starts_after(key.parser_at, parser_at)) break;
        if (key.header == header) found = &key;
    }
    return found;
}

std::string toml_error(TextPosition at, std::string_view what) {
    return "TOML parse error at line " + std::to_string(at.line) + ", column " +
           std::to_string(at.column) + ": " + std::string(what);
}

// The parser's error placed in the file. toml++ names a redefined key by the characters it
// read, which come out mangled for a quoted key ("\"naname\" " for "name"), and places it after
// the key's '=': the key is named and placed as the file spells it instead.
std::string describe_parse_error(std::string_view text, const toml::parse_error& e) {
    Layout layout;
    (void)Scanner(text, &layout).run();
    const auto& begin = e.source().begin;
    const TextPosition parser_at{begin.line, begin.column};
    TextPosition at = file_position(layout, parser_at);
    std::string description(e.description());
    const bool redefinition = description.find("cannot redefine existing") != std::string::npos ||
                              description.find("cannot insert '") != std::string::npos;
    // Its texts begin with what it was reading, and hold the key between their first and last
    // quote.
    const bool header = description.starts_with("Error while parsing table header");
    if (const KeySpelling* key =
            redefinition ? redefined_key(layout, header, parser_at) : nullptr) {
        at = key->at;
        const auto first = description.find('\'');
        const auto last = description.rfind('\'');
        if (first != std::string::npos && last > first)
            description.replace(first + 1, last - first - 1,
                                text.substr(key->begin, key->end - key->begin));
    }
    return toml_error(at, description);
}

}  // namespace

AsciiToml ascii_toml(std::string_view text) {
    return Scanner(text, nullptr).run();
}

Result<toml::table> parse_toml(std::string_view text) {
    AsciiToml ascii = ascii_toml(text);
    if (ascii.refused) return error("{}", toml_error(ascii.refused->at, ascii.refused->reason));
    try {
        return toml::parse(ascii.text);
    } catch (const toml::parse_error& e) {
        return error("{}", describe_parse_error(text, e));
    }
}

}  // namespace velto
