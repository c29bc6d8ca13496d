#include "core/graphemes.h"

#include <utf8proc.h>

#include "core/utf8.h"

namespace velto {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;
// Escape sequences in a Shown are the program's own, all far shorter than this.
constexpr std::size_t kLongestEscape = 32;

int boundclass(char32_t cp) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass;
}

bool is_pictographic(char32_t cp) {
    return boundclass(cp) == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

bool is_regional_indicator(char32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

bool is_emoji_modifier(char32_t cp) {
    return cp >= 0x1F3FB && cp <= 0x1F3FF;
}

// The bases of keycap sequences, which take U+FE0F though they are no pictographs.
bool is_keycap_base(char32_t cp) {
    return cp == '#' || cp == '*' || (cp >= '0' && cp <= '9');
}

// Length of the escape sequence starting at `i` (ESC [ ... final byte, or ESC and one byte).
std::size_t escape_length(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return text.size() - i;
    if (text[i + 1] != '[') return 2;
    std::size_t j = i + 2;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e))
        ++j;
    return (j < text.size() ? j + 1 : text.size()) - i;
}

bool is_continuation(std::string_view text, std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// The character that holds byte `i`, found from the bytes just before it: every byte that is
// no continuation byte starts a character, and none is longer than four bytes.
struct Placed {
    std::size_t start = 0;
    Utf8Char c;
};
Placed char_holding(std::string_view text, std::size_t i) {
    for (std::size_t back = 0; back <= 3 && back <= i; ++back) {
        const std::size_t start = i - back;
        if (!is_continuation(text, start)) {
            const Utf8Char c = utf8_char_at(text, start);
            if (start + c.length > i) return {start, c};
            break;
        }
    }
    return {i, utf8_char_at(text, i)};  // a stray continuation byte
}

enum class EscapeSide { None, Inside, RightAfter };
EscapeSide escape_side(std::string_view text, std::size_t pos) {
    const std::size_t from = pos > kLongestEscape ? pos - kLongestEscape : 0;
    const std::size_t esc = text.substr(from, pos - from).rfind('\x1b');
    if (esc == std::string_view::npos) return EscapeSide::None;
    const std::size_t end = from + esc + escape_length(text, from + esc);
    return end > pos ? EscapeSide::Inside : end == pos ? EscapeSide::RightAfter : EscapeSide::None;
}

// Whether the character start `p` is a glyph boundary as far as its neighbours alone tell.
// Only the rules for ZWJ sequences and for flags look further back than one character, so a
// pair they might join is left open (false) rather than guessed.
bool known_boundary(std::string_view text, std::size_t p) {
    if (p == 0 || p >= text.size() || text[p] == '\x1b') return true;
    switch (escape_side(text, p)) {
        case EscapeSide::Inside:
            return false;
        case EscapeSide::RightAfter:
            return true;
        case EscapeSide::None:
            break;
    }
    const Utf8Char before = char_holding(text, p - 1).c;
    const Utf8Char at = utf8_char_at(text, p);
    if (!before.valid || !at.valid) return true;
    if (before.cp == kZeroWidthJoiner ||
        (is_regional_indicator(before.cp) && is_regional_indicator(at.cp)))
        return false;
    return utf8proc_grapheme_break(static_cast<utf8proc_int32_t>(before.cp),
                                   static_cast<utf8proc_int32_t>(at.cp));
}

// A glyph boundary at or before byte `pos`, looking back only as far as needed. The clusters
// after a boundary are the same whether the text is read from there or from its start, so a
// cut in a long text costs a few characters, not the text before it.
std::size_t restart_point(std::string_view text, std::size_t pos) {
    std::size_t p = char_holding(text, pos).start;
    while (!known_boundary(text, p))
        p = char_holding(text, p - 1).start;
    return p;
}

}  // namespace

Glyph glyph_at(std::string_view text, std::size_t pos) {
    if (text[pos] == '\x1b') return Glyph{text.substr(pos, escape_length(text, pos)), 0, true};
    const Utf8Char first = utf8_char_at(text, pos);
    if (!first.valid) return Glyph{text.substr(pos, first.length), 1, false};

    // The base is the first character that is not a prepended mark.
    char32_t base = first.cp;
    bool have_base = boundclass(first.cp) != UTF8PROC_BOUNDCLASS_PREPEND;
    bool presentation = false, modifier = false, joined_pictograph = false;
    std::size_t regional = is_regional_indicator(first.cp) ? 1 : 0;
    utf8proc_int32_t state = 0;
    char32_t previous = first.cp;
    std::size_t end = pos + first.length;
    while (end < text.size() && text[end] != '\x1b') {
        const Utf8Char c = utf8_char_at(text, end);
        if (!c.valid ||
            utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                             static_cast<utf8proc_int32_t>(c.cp), &state))
            break;
        if (!have_base && boundclass(c.cp) != UTF8PROC_BOUNDCLASS_PREPEND) {
            base = c.cp;
            have_base = true;
        }
        presentation = presentation || c.cp == kEmojiPresentation;
        modifier = modifier || is_emoji_modifier(c.cp);
        joined_pictograph =
            joined_pictograph || (previous == kZeroWidthJoiner && is_pictographic(c.cp));
        regional += is_regional_indicator(c.cp) ? 1 : 0;
        previous = c.cp;
        end += c.length;
    }

    const bool emoji = (presentation && (is_pictographic(base) || is_keycap_base(base))) ||
                       (modifier && is_pictographic(base)) || joined_pictograph || regional >= 2;
    const int columns = emoji ? 2 : utf8proc_charwidth(static_cast<utf8proc_int32_t>(base));
    return Glyph{text.substr(pos, end - pos), static_cast<std::size_t>(columns > 0 ? columns : 0),
                 false};
}

std::vector<Glyph> glyphs(std::string_view text) {
    std::vector<Glyph> out;
    for (std::size_t i = 0; i < text.size(); i += out.back().bytes.size())
        out.push_back(glyph_at(text, i));
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Glyph g = glyph_at(text, i);
        width += g.width;
        i += g.bytes.size();
    }
    return width;
}

std::size_t glyph_boundary_from(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    std::size_t at = restart_point(text, pos);
    while (at < pos)
        at += glyph_at(text, at).bytes.size();
    return at;
}

std::size_t glyph_start_of(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    std::size_t at = restart_point(text, pos);
    for (;;) {
        const std::size_t next = at + glyph_at(text, at).bytes.size();
        if (next > pos) return at;
        at = next;
    }
}

}  // namespace velto
