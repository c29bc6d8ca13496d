#include <string>

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace velto {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string fffd(int n = 1) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += kFffd;
    return out;
}

TEST(TerminalSafe, ControlSequencesCannotReachTheTerminal) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        // OSC 52 clipboard write, ended by BEL.
        {"Acme\x1b]52;c;ZXZpbA==\x07", "Acme" + fffd() + "]52;c;ZXZpbA==" + fffd()},
        // Screen clear and cursor home.
        {"x\x1b[2J\x1b[H", "x" + fffd() + "[2J" + fffd() + "[H"},
        // C1 CSI written as UTF-8 (U+009B), and the C1 string terminator U+009C.
        {"a\xC2\x9B"
         "2Jb\xC2\x9C",
         "a" + fffd() + "2Jb" + fffd()},
        // A raw C1 byte is not UTF-8 at all.
        {"a\x9b"
         "2J",
         "a" + fffd() + "2J"},
        // Carriage return, backspace, DEL and NUL can rewrite or hide what is shown.
        {std::string("ok\rno\b\x7f\0z", 9), "ok" + fffd() + "no" + fffd(3) + "z"},
        // Bidirectional embeddings, overrides and isolates reorder what follows them: "evil"
        // behind U+202E reads "live". All nine are replaced.
        {"ab\u202Elive\u202C.txt", "ab" + fffd() + "live" + fffd() + ".txt"},
        {"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", fffd(9)},
        // Their neighbours are ordinary characters (U+2028 and U+2029, just before them, are
        // line breaks: see below).
        {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},
        // Ordinary text of any script stays.
        {"\u65e5\u672c \u00e9 \u2014 \U0001F600", "\u65e5\u672c \u00e9 \u2014 \U0001F600"},
        // U+00A0 is the first character after C1: it stays.
        {"\u00a0", "\u00a0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_safe(c.text), c.shown) << c.text;
        EXPECT_EQ(terminal_safe_lines(c.text), c.shown) << c.text;
    }
}

TEST(TerminalSafe, OnlyTheSeveralLinesFormKeepsLineBreaksAndTabs) {
    struct Case {
        std::string text;
        std::string one_line;
        std::string lines;
    } cases[] = {
        // A tab counts no columns in a table and would pull its row out of line; a line feed
        // would split the row.
        {"a\tb", "a" + fffd() + "b", "a\tb"},
        {"Spring\nSale", "Spring" + fffd() + "Sale", "Spring\nSale"},
        // CR LF is a line break too; a lone CR would draw over the start of its line.
        {"one\r\ntwo\rX", "one" + fffd(2) + "two" + fffd() + "X", "one\ntwo" + fffd() + "X"},
        {"\r\n\r\n", fffd(4), "\n\n"},
        {"end\r", "end" + fffd(), "end" + fffd()},
        // The line and paragraph separators break lines as LF does: replaced on one line, a line
        // feed in the form that keeps lines.
        {"one\u2028two\u2029three", "one" + fffd() + "two" + fffd() + "three", "one\ntwo\nthree"},
        // Other controls stay replaced in both.
        {"a\n\x1b[2Jb", "a" + fffd(2) + "[2Jb", "a\n" + fffd() + "[2Jb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_safe(c.text), c.one_line) << c.text;
        EXPECT_EQ(terminal_safe_lines(c.text), c.lines) << c.text;
    }
}

}  // namespace
}  // namespace velto
