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
        // Tab and line feed stay; so does ordinary text of any script.
        {"a\tb\nc", "a\tb\nc"},
        {"\u65e5\u672c \u00e9 \u2014 \U0001F600", "\u65e5\u672c \u00e9 \u2014 \U0001F600"},
        // U+00A0 is the first character after C1: it stays.
        {"\u00a0", "\u00a0"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_safe(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace velto
