/*
 * Tests that glyphs() splits UTF-8 text into grapheme clusters and that display_width() counts the
 * terminal columns they take. Ill-formed bytes and terminal escape sequences each come back as
 * pieces of their own. The second test takes the cluster starts found by reading from the
 * beginning and checks glyph_boundary_from() and glyph_start_of() against them at every byte
 * offset, including the end of the text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/graphemes.h"

namespace velto {
namespace {

const std::string kMic = "\U0001F399\uFE0F";                     // studio microphone, emoji style
const std::string kThumbMedium = "\U0001F44D\U0001F3FD";         // thumbs up, medium skin tone
const std::string kTechnologist = "\U0001F469\u200D\U0001F4BB";  // woman, ZWJ, laptop
const std::string kFlagDe = "\U0001F1E9\U0001F1EA";              // regional indicators D, E
// The first half of kFlagDe on its own, so runs of regional indicators can be given an odd length.
const std::string kLoneD = "\U0001F1E9";

// Copies each Glyph's bytes into a string, so a whole split can be compared with an expected
// vector and printed when it differs.
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    for (const Glyph& g : glyphs(text))
        out.emplace_back(g.bytes);
    return out;
}

TEST(Graphemes, ClustersAndTheirColumns) {
    using Pieces = std::vector<std::string>;
    // Each case gives the exact pieces glyphs() must return and the total columns for the same
    // text. For example, "a" + kMic + "b" is three pieces taking 1 + 2 + 1 = 4 columns. The name
    // is streamed into failure messages because the loop gives no other way to tell which case
    // failed.
    struct Case {
        const char* name;
        std::string text;
        Pieces clusters;
        std::size_t columns;
    } cases[] = {
        {"empty", "", {}, 0},
        {"ascii", "ab", {"a", "b"}, 2},
        {"cjk: two each", "\u65e5\u672c", {"\u65e5", "\u672c"}, 4},
        {"full-width latin", "\uff21", {"\uff21"}, 2},
        {"em dash: narrow", "\u2014", {"\u2014"}, 1},
        {"combining marks add nothing", "e\u0301\u0323x", {"e\u0301\u0323", "x"}, 2},
        {"hangul jamo make one syllable", "\u1100\u1161\u11a8", {"\u1100\u1161\u11a8"}, 2},
        {"emoji presentation sequence", "a" + kMic + "b", {"a", kMic, "b"}, 4},
        {"the same pictograph in text style", "\U0001F399", {"\U0001F399"}, 1},
        {"keycap", "1\uFE0F\u20E3", {"1\uFE0F\u20E3"}, 2},
        {"emoji modifier sequence", kThumbMedium, {kThumbMedium}, 2},
        {"modifier on a text-style base", "\u261D\U0001F3FD", {"\u261D\U0001F3FD"}, 2},
        {"zwj sequence", kTechnologist, {kTechnologist}, 2},
        {"flag", kFlagDe, {kFlagDe}, 2},
        {"lone regional indicator", kLoneD, {kLoneD}, 1},
        {"indicators pair from the left", kFlagDe + kLoneD, {kFlagDe, kLoneD}, 3},
        {"ill-formed bytes: one U+FFFD each", "\xff\xfe", {"\xff", "\xfe"}, 2},
        {"truncated sequence: one U+FFFD", "\xe6\x97", {"\xe6\x97"}, 1},
        {"ill-formed byte takes no mark", "\xff\u0301", {"\xff", "\u0301"}, 1},
        {"stray continuation bytes", "a\x80\x80", {"a", "\x80", "\x80"}, 3},
        {"escape sequences take nothing",
         "\x1b[1m\u65e5\x1b[0m",
         {"\x1b[1m", "\u65e5", "\x1b[0m"},
         2},
        {"an escape never joins a cluster",
         "\U0001F44D\x1b[39m\U0001F3FD",
         {"\U0001F44D", "\x1b[39m", "\U0001F3FD"},
         4},
        {"line end after carriage return", "a\r\nb", {"a", "\r\n", "b"}, 2},
    };
    // EXPECT rather than ASSERT, so a wrong split does not hide a wrong width for the same case,
    // or any later case.
    for (const auto& c : cases) {
        EXPECT_EQ(pieces(c.text), c.clusters) << c.name;
        EXPECT_EQ(display_width(c.text), c.columns) << c.name;
    }
}

// Cuts look back only a few characters; wherever they fall, they must agree with the
// clusters read from the start of the text.
TEST(Graphemes, CutsAgreeWithTheClustersReadFromTheStart) {
    // Texts where finding a boundary depends on earlier characters: the parity of a run of
    // regional indicators, joiners, escapes, long runs of stray continuation bytes, prepended and
    // spacing marks, and a flag far from the start.
    const std::string texts[] = {
        "ab" + kMic + "cd",
        kFlagDe + kFlagDe + kLoneD + kFlagDe,           // an odd run of indicators
        "x" + kTechnologist + "\u200D" + kThumbMedium,  // a joiner left at the end of one
        "\x1b[38;5;8m" + kThumbMedium + "\x1b[39m e\u0301\u0301",
        "a" + std::string(40, '\x80') + "\xE2\x82\x80\x80\xC3",
        "\u0600\u0661 \u0915\u093F",  // a prepended mark, a spacing mark
        std::string(64, 'n') + kFlagDe,
    };
    for (const std::string& text : texts) {
        std::vector<std::size_t> starts;
        for (const Glyph& g : glyphs(text))
            starts.push_back(static_cast<std::size_t>(g.bytes.data() - text.data()));
        std::size_t next = 0;  // index of the first start after the byte
        for (std::size_t pos = 0; pos <= text.size(); ++pos) {
            while (next < starts.size() && starts[next] <= pos)
                ++next;
            // Worked case for "ab" + kMic + "cd": kMic is 4 + 3 bytes, so the starts are {0, 1, 2,
            // 9, 10}. At pos 5, next stops at 3, start is 2, and after is 9. At pos 2, on_start
            // holds and after is 2 itself.
            const std::size_t start = next > 0 ? starts[next - 1] : 0;
            const bool on_start = next > 0 && start == pos;
            const std::size_t after = on_start               ? pos
                                      : next < starts.size() ? starts[next]
                                                             : text.size();
            // At the end of the text, both functions must return text.size() rather than the start
            // of the last cluster.
            EXPECT_EQ(glyph_boundary_from(text, pos), pos == text.size() ? text.size() : after)
                << text << " @" << pos;
            EXPECT_EQ(glyph_start_of(text, pos), pos == text.size() ? text.size() : start)
                << text << " @" << pos;
        }
    }
}

}  // namespace
}  // namespace velto
