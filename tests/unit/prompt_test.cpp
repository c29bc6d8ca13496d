#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prompt/prompt.h"
#include "prompt/terminal_screen.h"

namespace velto {
namespace {

TEST(ConfirmAnswer, ReadingOfTypedAnswers) {
    struct Case {
        const char* typed;
        bool default_yes;
        std::optional<bool> result;  // nullopt: the complaint below
        const char* complaint = "";
    } cases[] = {
        {"", false, false},
        {"", true, true},
        {" \t ", true, true},
        {"\u3000y\u00a0", false, true},  // Unicode blanks are trimmed too
        {"YeS", false, true},
        {"nO", true, false},
        {"yep", false, std::nullopt, "Please enter y or n, got: yep"},
        {" Y E S ", false, std::nullopt, "Please enter y or n, got: y e s"},
        {"\u00c9T\u00c9", false, std::nullopt, "Please enter y or n, got: \u00e9t\u00e9"},
        {"\u0391", false, std::nullopt, "Please enter y or n, got: \u03b1"},
        // An overlong form of "y" is not the letter; the complaint shows replacement characters.
        {"\xC1\xB9", false, std::nullopt, "Please enter y or n, got: \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto r = parse_confirm_answer(c.typed, c.default_yes);
        if (c.result) {
            ASSERT_TRUE(r) << c.typed;
            EXPECT_EQ(*r, *c.result) << c.typed;
        } else {
            ASSERT_FALSE(r) << c.typed;
            EXPECT_EQ(r.error_text(), c.complaint);
        }
    }
}

TEST(ChoiceLines, MarkerOnlyOnTheSelectableEntryAtTheCursor) {
    std::vector<ChoiceItem> items{
        {shown("inbound"), "in"}, {shown("outbound (off)"), std::nullopt}, {shown("later"), "l"}};
    auto lines = [&](std::size_t cursor) {
        std::vector<std::string> out;
        for (const auto& line : choice_lines(shown("Call direction"), items, cursor))
            out.push_back(line.str());
        return out;
    };
    EXPECT_EQ(lines(0), (std::vector<std::string>{"Call direction", "> inbound",
                                                  "  \x1b[2moutbound (off)\x1b[0m", "  later"}));
    EXPECT_EQ(lines(1)[3], "> later");
}

TEST(ResizeReading, TheReportedColumnTellsHowTheTerminalResized) {
    using prompt_detail::Reading;
    struct Case {
        const char* what;
        std::vector<Reading> rewrapped;
        Reading kept;
        std::optional<std::size_t> reported;
        std::size_t rows_up;
    } cases[] = {
        // 72 columns typed at 100 columns, narrowed to 40: re-wrapped, the cursor is on the
        // second row at 32; kept, on the first, moved back to the last column.
        {"re-wrapped", {{1, 32}}, {0, 39}, 32, 1},
        {"kept", {{1, 32}}, {0, 39}, 39, 0},
        {"no answer: taken to re-wrap", {{1, 32}}, {0, 39}, std::nullopt, 1},
        {"neither: the fewer rows", {{1, 32}}, {0, 39}, 7, 0},
        // Both would put the cursor in the same column: the fewer rows erase nothing above.
        {"both", {{2, 5}}, {1, 5}, 5, 1},
        // After the text at the end of a row that is now full: waiting to wrap at its end, or
        // at the start of the next row.
        {"waiting to wrap", {{2, 0}, {1, 40}}, {3, 20}, 40, 1},
        {"wrapped", {{2, 0}, {1, 40}}, {3, 20}, 0, 2},
        {"kept, not wrapped", {{2, 0}, {1, 40}}, {3, 20}, 20, 3},
        {"no answer: the fewer re-wrapped rows", {{2, 0}, {1, 40}}, {3, 20}, std::nullopt, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prompt_detail::rows_up_after_resize(c.rewrapped, c.kept, c.reported), c.rows_up)
            << c.what;
}

TEST(LineEditor, EditsByCharacterNotByte) {
    using platform::Key;
    using platform::KeyKind;
    prompt_detail::LineEditor editor("a\u00e9\u20ac");
    for (auto k : {KeyKind::Left, KeyKind::Backspace})
        editor.apply(Key{k, {}});
    EXPECT_EQ(editor.text(), "a\u20ac");
    EXPECT_EQ(editor.before_cursor(), "a");
    editor.apply(Key{KeyKind::Char, "\U0001F600"});
    editor.apply(Key{KeyKind::Delete, {}});
    EXPECT_EQ(editor.text(), "a\U0001F600");
    for (auto k : {KeyKind::Home, KeyKind::Left, KeyKind::Backspace, KeyKind::Delete})
        editor.apply(Key{k, {}});
    EXPECT_EQ(editor.text(), "\U0001F600");
    for (auto k : {KeyKind::End, KeyKind::Right, KeyKind::Delete})
        editor.apply(Key{k, {}});
    EXPECT_EQ(editor.text(), "\U0001F600");
    EXPECT_FALSE(editor.apply(Key{KeyKind::Enter, {}}));
}

TEST(LineEditor, MovesAndDeletesWholeGraphemeClusters) {
    using platform::Key;
    using platform::KeyKind;
    const std::string mic = "\U0001F399\uFE0F", thumb = "\U0001F44D\U0001F3FD";
    const std::string technologist = "\U0001F469\u200D\U0001F4BB";
    const std::string flag = "\U0001F1E9\U0001F1EA";
    auto keys = [](prompt_detail::LineEditor& editor, std::initializer_list<KeyKind> kinds) {
        for (auto k : kinds)
            editor.apply(Key{k, {}});
    };

    // Backspace after the microphone takes its variation selector with it.
    prompt_detail::LineEditor mic_line("ab" + mic + "cd");
    keys(mic_line, {KeyKind::Left, KeyKind::Left, KeyKind::Backspace});
    EXPECT_EQ(mic_line.text(), "abcd");
    EXPECT_EQ(mic_line.before_cursor(), "ab");
    EXPECT_EQ(mic_line.at_cursor(), "c");

    prompt_detail::LineEditor line("x" + thumb + technologist + flag + "e\u0301");
    keys(line, {KeyKind::Home, KeyKind::Right});
    EXPECT_EQ(line.at_cursor(), thumb);
    keys(line, {KeyKind::Right});
    EXPECT_EQ(line.at_cursor(), technologist);
    keys(line, {KeyKind::Delete});
    EXPECT_EQ(line.at_cursor(), flag);
    keys(line, {KeyKind::End, KeyKind::Left});
    EXPECT_EQ(line.at_cursor(), "e\u0301");
    keys(line, {KeyKind::Left, KeyKind::Backspace});
    EXPECT_EQ(line.text(), "x" + flag + "e\u0301");
    EXPECT_EQ(line.before_cursor(), "x");
}

TEST(LineEditor, TypedCharactersJoinTheirCluster) {
    using platform::Key;
    using platform::KeyKind;
    auto type = [](prompt_detail::LineEditor& editor, const std::string& ch) {
        editor.apply(Key{KeyKind::Char, ch});
    };
    // A skin tone and the second indicator of a flag arrive as keys of their own.
    prompt_detail::LineEditor editor;
    type(editor, "\U0001F44D");
    type(editor, "\U0001F3FD");
    type(editor, "\U0001F1E9");
    type(editor, "\U0001F1EA");
    editor.apply(Key{KeyKind::Left, {}});
    EXPECT_EQ(editor.at_cursor(), "\U0001F1E9\U0001F1EA");
    editor.apply(Key{KeyKind::Backspace, {}});
    EXPECT_EQ(editor.text(), "\U0001F1E9\U0001F1EA");
    // A base typed before a mark takes the mark; the cursor stays after both.
    prompt_detail::LineEditor mark("\u0301");
    mark.apply(Key{KeyKind::Home, {}});
    type(mark, "e");
    EXPECT_EQ(mark.before_cursor(), "e\u0301");
    EXPECT_EQ(mark.at_cursor(), "");
    // Deleting what stood between two indicators makes them one flag: the cursor goes before it.
    prompt_detail::LineEditor split("\U0001F1E9x\U0001F1EA");
    split.apply(Key{KeyKind::Left, {}});
    split.apply(Key{KeyKind::Backspace, {}});
    EXPECT_EQ(split.before_cursor(), "");
    EXPECT_EQ(split.at_cursor(), "\U0001F1E9\U0001F1EA");
}

TEST(LineEditor, IllFormedBytesInTheStartingTextAreCharactersOfTheirOwn) {
    using platform::Key;
    using platform::KeyKind;
    // A lone lead byte must not swallow the letter after it.
    prompt_detail::LineEditor editor(
        "\xC3"
        "A\u00e9");
    for (auto k : {KeyKind::Left, KeyKind::Left, KeyKind::Backspace})
        editor.apply(Key{k, {}});
    EXPECT_EQ(editor.text(), "A\u00e9");
}

}  // namespace
}  // namespace velto
