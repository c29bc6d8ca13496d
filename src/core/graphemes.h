// Text as a terminal draws it: grapheme clusters and the columns they take.
//
// The width model is Unicode's emoji model, as current width libraries count it: a cluster
// takes its base character's columns (East Asian wide and full-width characters two, combining
// marks and other zero-width characters nothing), except that an emoji presentation sequence
// (U+FE0F), an emoji modifier sequence (U+1F3FB-U+1F3FF), a ZWJ sequence and a pair of
// regional indicators (a flag) take two. Clusters and widths come from utf8proc's Unicode
// tables, whatever the process locale.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velto {

// One piece of text as a terminal draws it: an extended grapheme cluster with the columns it
// takes, or one escape sequence (ESC [ ... final byte, or ESC and one byte), which takes none
// and never joins a cluster. An ill-formed UTF-8 sequence is drawn as one U+FFFD: a cluster of
// its own, one column wide.
struct Glyph {
    std::string_view bytes;  // a view into the text
    std::size_t width = 0;
    bool escape = false;
};

// The glyph that starts at byte `pos`, which must be the start of one (a glyph boundary).
Glyph glyph_at(std::string_view text, std::size_t pos);
// Every glyph of the text, in order.
std::vector<Glyph> glyphs(std::string_view text);

// Columns the text takes on a terminal.
std::size_t display_width(std::string_view text);

// The first glyph boundary at or after byte `pos` (the text's size past its end): where a cut
// that must not split a cluster, a character or an escape sequence moves `pos` to.
std::size_t glyph_boundary_from(std::string_view text, std::size_t pos);
// The start of the glyph that holds byte `pos` (the text's size past its end).
std::size_t glyph_start_of(std::string_view text, std::size_t pos);

}  // namespace velto
