/*
 * Tests the key decoder and the refusal of raw mode. Each decoding test writes its bytes into a
 * pipe, closes the write end and calls read_key_from until it fails, so every byte is already
 * waiting before the first read and the sequence ends with an "end of input" error. The tables fix
 * how plain characters, UTF-8, control bytes, escape sequences and cursor reports map to Key
 * kinds, text and positions. The raw-mode test runs only when the process has no terminal at all.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace velto::platform {
namespace {

// Feeds bytes through a pipe and decodes keys until the input ends.
std::vector<Key> decode(const std::string& bytes) {
    // The pipe has to hold every byte before any key is read, so the single write must take the
    // whole string at once.
    auto ends = make_pipe();
    EXPECT_TRUE(ends);
    EXPECT_EQ(::write(ends->write_end.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    // Closing the write end lets the reader meet end of file once the bytes are used up, so
    // read_key_from reports "end of input" instead of waiting for more.
    ends->write_end.reset();
    std::vector<Key> keys;
    for (;;) {
        auto key = read_key_from(ends->read_end.get(), 20);
        // The loop stops at the first error, and that error has to be the end of input; any other
        // error fails the test.
        if (!key) {
            EXPECT_EQ(key.error_text(), "end of input");
            break;
        }
        keys.push_back(*key);
    }
    return keys;
}

// Each byte string must give exactly one key. Char keys carry their own UTF-8 bytes as text and
// every other kind has empty text. CR and LF both give Enter, DEL and BS both give Backspace, and
// the CSI and SS3 forms agree. A modifier parameter as in "1;5C" still gives Right, an unknown
// tilde code gives Other, and a lone ESC followed by end of input gives Escape.
TEST(ReadKey, DecodesSingleKeys) {
    struct Case {
        std::string bytes;
        KeyKind kind;
        std::string text;
    } cases[] = {
        {"a", KeyKind::Char, "a"},
        {" ", KeyKind::Char, " "},
        {"\xc3\xa9", KeyKind::Char, "\xc3\xa9"},
        {"\xe2\x82\xac", KeyKind::Char, "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", KeyKind::Char, "\xf0\x9f\x98\x80"},
        {"\r", KeyKind::Enter, ""},
        {"\n", KeyKind::Enter, ""},
        {"\x7f", KeyKind::Backspace, ""},
        {"\x08", KeyKind::Backspace, ""},
        {"\t", KeyKind::Tab, ""},
        {"\x03", KeyKind::CtrlC, ""},
        {"\x04", KeyKind::CtrlD, ""},
        {"\x1b[A", KeyKind::Up, ""},
        {"\x1b[B", KeyKind::Down, ""},
        {"\x1b[C", KeyKind::Right, ""},
        {"\x1b[D", KeyKind::Left, ""},
        {"\x1bOA", KeyKind::Up, ""},
        {"\x1b[H", KeyKind::Home, ""},
        {"\x1b[F", KeyKind::End, ""},
        {"\x1bOH", KeyKind::Home, ""},
        {"\x1b[1~", KeyKind::Home, ""},
        {"\x1b[7~", KeyKind::Home, ""},
        {"\x1b[4~", KeyKind::End, ""},
        {"\x1b[8~", KeyKind::End, ""},
        {"\x1b[3~", KeyKind::Delete, ""},
        {"\x1b[Z", KeyKind::BackTab, ""},
        {"\x1b[1;5C", KeyKind::Right, ""},
        {"\x1b[15~", KeyKind::Other, ""},
        {"\x1b", KeyKind::Escape, ""},
        {"\x01", KeyKind::Other, ""},
    };
    for (const auto& c : cases) {
        auto keys = decode(c.bytes);
        // ASSERT rather than EXPECT, so keys[0] is never read when decoding yields no key.
        ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(c.bytes);
        EXPECT_EQ(keys[0].kind, c.kind) << testing::PrintToString(c.bytes);
        EXPECT_EQ(keys[0].text, c.text) << testing::PrintToString(c.bytes);
    }
}

TEST(ReadKey, SequencesBackToBackStayApart) {
    // Six keys with no pause between them: each escape sequence has to end at its final byte and
    // each UTF-8 character after its own length, which puts the two-byte character at index 4.
    auto keys = decode("x\x1b[Ay\x1b[3~\xc3\xa9\r");
    std::vector<KeyKind> kinds;
    kinds.reserve(keys.size());
    for (const auto& k : keys)
        kinds.push_back(k.kind);
    EXPECT_EQ(kinds, (std::vector<KeyKind>{KeyKind::Char, KeyKind::Up, KeyKind::Char,
                                           KeyKind::Delete, KeyKind::Char, KeyKind::Enter}));
    EXPECT_EQ(keys[4].text, "\xc3\xa9");
}

// Reports carry one-based row;col in the bytes and zero-based places in the Key: "12;40" gives row
// 11, col 39, and "1;1" gives 0, 0.
TEST(ReadKey, CursorReportsGiveThePlaceFromZero) {
    auto keys = decode(
        "\x1b[12;40R"
        "a"
        "\x1b[1;1R");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].kind, KeyKind::CursorReport);
    EXPECT_EQ(keys[0].row, 11u);
    EXPECT_EQ(keys[0].col, 39u);
    EXPECT_EQ(keys[1].kind, KeyKind::Char);
    EXPECT_EQ(keys[2].kind, KeyKind::CursorReport);
    EXPECT_EQ(keys[2].row, 0u);
    EXPECT_EQ(keys[2].col, 0u);
    // Not reports: a zero, a missing number, other final bytes.
    for (const char* bytes : {"\x1b[0;5R", "\x1b[;5R", "\x1b[5R", "\x1b[2;3r"}) {
        // Each of these is one key of kind Other. The test does not check how its bytes are taken
        // apart.
        auto other = decode(bytes);
        ASSERT_EQ(other.size(), 1u) << testing::PrintToString(bytes);
        EXPECT_EQ(other[0].kind, KeyKind::Other) << testing::PrintToString(bytes);
    }
}

// A lead byte followed by ASCII, and a byte that never starts UTF-8: the first key must be Other.
// The test does not fix how many keys follow.
TEST(ReadKey, BrokenUtf8IsNotAChar) {
    for (const std::string& bytes : {std::string("\xc3"
                                                 "a"),
                                     std::string("\xff")}) {
        auto keys = decode(bytes);
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys[0].kind, KeyKind::Other);
    }
}

TEST(RawMode, RefusedWithoutATerminal) {
    // ctest runs the tests without a terminal, neither on standard input nor as the controlling
    // terminal (which questions read when standard input is redirected).
    if (stdin_is_terminal()) GTEST_SKIP() << "standard input is a terminal";
    // O_NOCTTY keeps this probe from making /dev/tty the controlling terminal. If the open
    // succeeds, a terminal exists that raw mode could reach, so the test skips.
    if (int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
        ::close(tty);
        GTEST_SKIP() << "a controlling terminal is present";
    }
    auto raw = RawMode::enter();
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error_text(), "not a terminal");
}

}  // namespace
}  // namespace velto::platform
