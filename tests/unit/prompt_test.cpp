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
        // An overlong form of "y" is not the letter.
        {"\xC1\xB9", false, std::nullopt, "Please enter y or n, got: \xC1\xB9"},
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
        {"inbound", "in"}, {"outbound (off)", std::nullopt}, {"later", "l"}};
    EXPECT_EQ(choice_lines("Call direction", items, 0),
              (std::vector<std::string>{"Call direction", "> inbound",
                                        "  \x1b[2moutbound (off)\x1b[0m", "  later"}));
    EXPECT_EQ(choice_lines("Call direction", items, 1)[3], "> later");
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
