// TOML text rewritten in ASCII before the parser sees it: the same records come out, and a
// character beyond ASCII where TOML allows none is refused with its position.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/toml.h"
#include "project/project_config.h"

namespace velto {
namespace {

std::string value_of(const std::string& text, const char* key) {
    AsciiToml ascii = ascii_toml(text);
    EXPECT_FALSE(ascii.stray) << text;
    for (unsigned char c : ascii.text)
        EXPECT_LT(c, 0x80) << text;
    toml::table table = toml::parse(ascii.text);
    auto value = table[key].value<std::string>();
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or("");
}

TEST(AsciiToml, StringsKeepTheirValues) {
    struct Case {
        const char* text;
        const char* value;
    };
    const Case cases[] = {
        {"a = \"Caf\u00e9 \U0001F600\"", "Caf\u00e9 \U0001F600"},
        {"a = 'C:\\dir \"q\" \u00e9'", "C:\\dir \"q\" \u00e9"},
        {"a = \"\"\"\nx\n\u00e9\"\"\"", "x\n\u00e9"},
        {"a = '''\nback\\slash \"\"\" \u00e9'''", "back\\slash \"\"\" \u00e9"},
        {"a = '''x'''''", "x''"},
        {"a = \"\"\"x\"\"\"\"\"", "x\"\""},
        {"a = \"q\\\"\u00e9\\\\\"", "q\"\u00e9\\"},
        {"# caf\u00e9\na = \"x\" # \u00e9\n", "x"},
        {"'\u00e9' = 'k'\na = \"y\"", "y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_of(c.text, "a"), c.value) << c.text;
}

TEST(AsciiToml, StrayCharactersAreRefusedWithTheirPosition) {
    struct Case {
        const char* text;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"\u00e9 = 1\n", 1, 1},
        {"a = 1 \u00e9\n", 1, 7},
        {"[\u00e9]\n", 1, 2},
        {"a = \"\u00e9\"\nb = \u00e9\n", 2, 5},
        {"a = \"unterminated \u00e9\n\u00e9 = 1\n", 2, 1},
        {"a = \"\\\u00e9\"\n", 1, 7},
        {"a = \"\xff\"\n", 1, 6},
    };
    for (const auto& c : cases) {
        auto got = ascii_toml(c.text).stray;
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(got->line, c.line) << c.text;
        EXPECT_EQ(got->column, c.column) << c.text;
    }
}

TEST(AsciiToml, ProjectFilesReadThroughIt) {
    auto stray = parse_project_toml("name = \"x\"\n[\u00e9]\n");
    ASSERT_FALSE(stray.ok());
    EXPECT_EQ(stray.error_text(),
              "TOML parse error at line 2, column 2: unexpected character beyond ASCII outside a "
              "string or comment");
    // A malformed line whose string holds such a character is an ordinary parse error.
    EXPECT_FALSE(parse_project_toml("a = 1\"\u00e9\n").ok());
}

}  // namespace
}  // namespace velto
