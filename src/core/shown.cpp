#include "core/shown.h"

#include <ostream>

#include "core/utf8.h"

namespace velto {
namespace shown_detail {

void append_until_slot(std::string& out, std::string_view& rest) {
    std::size_t i = 0;
    while (i < rest.size()) {
        char c = rest[i];
        if ((c == '{' || c == '}') && i + 1 < rest.size() && rest[i + 1] == c) {
            out += c;
            i += 2;
        } else if (c == '{') {
            rest.remove_prefix(i + 2);  // the slot "{}"
            return;
        } else {
            out += c;
            ++i;
        }
    }
    rest = {};
}

void append_value(std::string& out, std::string_view value) {
    out += terminal_safe(value);
}

void append_number(std::string& out, long long value) {
    out += std::to_string(value);
}

void append_number(std::string& out, unsigned long long value) {
    out += std::to_string(value);
}

const std::string& text_of(const Shown& shown) {
    return shown.str();
}

}  // namespace shown_detail

namespace {

// Where the piece that covers byte `i` ends: a whole escape sequence (ESC [ ... final byte, or
// ESC and one byte) or one character.
std::size_t piece_end(std::string_view text, std::size_t i) {
    if (text[i] != '\x1b') return i + utf8_char_at(text, i).length;
    if (i + 1 >= text.size()) return text.size();
    if (text[i + 1] != '[') return i + 2;
    std::size_t j = i + 2;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e))
        ++j;
    return std::min(j + 1, text.size());
}

// The first piece boundary at or after `at`. Escape sequences in a Shown are only the
// program's own, which are short, so looking back a little finds one that `at` falls in.
std::size_t boundary_from(std::string_view text, std::size_t at) {
    constexpr std::size_t kLongestEscape = 32;
    if (at >= text.size()) return text.size();
    std::size_t back = at > kLongestEscape ? at - kLongestEscape : 0;
    std::size_t esc = text.substr(back, at - back).rfind('\x1b');
    if (esc != std::string_view::npos) {
        std::size_t end = piece_end(text, back + esc);
        if (end > at) return end;
    }
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

}  // namespace

Shown Shown::substr(std::size_t pos, std::size_t count) const {
    std::size_t begin = boundary_from(text_, pos);
    std::size_t end = count >= text_.size() - std::min(pos, text_.size())
                          ? text_.size()
                          : boundary_from(text_, pos + count);
    return Shown(text_.substr(begin, end > begin ? end - begin : 0));
}

Shown one_line(std::string_view value) {
    return shown("{}", value);
}

Shown multi_line(std::string_view value) {
    return Shown(terminal_safe_lines(value));
}

Shown pass_through(std::string_view text) {
    return Shown(std::string(text));
}

Shown spaces(std::size_t count) {
    return Shown(std::string(count, ' '));
}

Shown Showable::text() const {
    switch (kind_) {
        case Kind::Own:
            return Shown(std::string(text_));
        case Kind::Shown:
            return *shown_;
        case Kind::Value:
            break;
    }
    return one_line(text_);
}

std::ostream& operator<<(std::ostream& out, const Shown& text) {
    return out << text.str();
}

}  // namespace velto
