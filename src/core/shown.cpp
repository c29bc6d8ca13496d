/*
 * Builds Shown text: the out-of-line helpers that the header's shown() template calls slot by
 * slot, a substring that respects glyph boundaries, and the factories that may use Shown's private
 * constructor. shown() calls append_until_slot once before each argument and once after the last,
 * so the format is consumed left to right. Values pass through terminal_safe, and numbers pass
 * through std::to_string.
 */
#include "core/shown.h"

#include <algorithm>
#include <ostream>

#include "core/graphemes.h"
#include "core/utf8.h"

namespace velto {
namespace shown_detail {

void append_until_slot(std::string& out, std::string_view& rest) {
    std::size_t i = 0;
    while (i < rest.size()) {
        char c = rest[i];
        // A doubled brace writes one brace. count_slots has already refused lone braces, so a
        // single '{' here is always a "{}" slot; for example "a{{b{}" writes "a{b" and stops at
        // the slot.
        if ((c == '{' || c == '}') && i + 1 < rest.size() && rest[i + 1] == c) {
            out += c;
            i += 2;
        } else if (c == '{') {
            // Drops the i bytes already copied plus the two bytes of "{}".
            rest.remove_prefix(i + 2);  // the slot "{}"
            return;
        } else {
            out += c;
            ++i;
        }
    }
    // With no slot left everything was copied, and emptying rest makes any later call append
    // nothing.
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

Shown Shown::substr(std::size_t pos, std::size_t count) const {
    std::size_t begin = glyph_boundary_from(text_, pos);
    // Comparing count with the bytes left after pos, instead of adding them, keeps npos from
    // overflowing; for 10 bytes, pos 4 and count npos, end is 10.
    std::size_t end = count >= text_.size() - std::min(pos, text_.size())
                          ? text_.size()
                          : glyph_boundary_from(text_, pos + count);
    // Moving the start forward can pass the end, which yields an empty Shown.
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
    // Only Kind::Value reaches this line, so values get the same one-line form as shown("{}",
    // value).
    return one_line(text_);
}

std::ostream& operator<<(std::ostream& out, const Shown& text) {
    return out << text.str();
}

}  // namespace velto
