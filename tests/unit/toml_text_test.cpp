// Text refused before the TOML parser sees it: characters beyond ASCII outside strings and
// comments (never valid TOML, and the parser's whitespace test of some of them is undefined).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/toml.h"
#include "project/project_config.h"

namespace velto {
namespace {

struct Case {
    const char* text;
    std::optional<TextPosition> stray;
};

TEST(TomlText, NonAsciiIsFoundOnlyOutsideStringsAndComments) {
    const Case cases[] = {
        {"name = \"Caf\u00e9\"\n", std::nullopt},
        {"name = 'Caf\u00e9'\n", std::nullopt},
        {"a = \"\"\"x\n\u00e9\"\"\"\n", std::nullopt},
        {"a = '''x\n\u00e9'''\n", std::nullopt},
        {"a = \"\"\"x\"\"\"\"\" # \u00e9\n", std::nullopt},
        {"# caf\u00e9\nname = \"x\"\n", std::nullopt},
        {"a = \"q\\\"\u00e9\"\n", std::nullopt},
        {"\u00e9 = 1\n", TextPosition{1, 1}},
        {"a = 1 \u00e9\n", TextPosition{1, 7}},
        {"[\u00e9]\n", TextPosition{1, 2}},
        {"a = \"\u00e9\"\nb = \u00e9\n", TextPosition{2, 5}},
        {"a = \"unterminated \u00e9\n\u00e9 = 1\n", TextPosition{2, 1}},
        {"a = \"\"\"x\"\"\" \u3001\n", TextPosition{1, 13}},
    };
    for (const auto& c : cases) {
        auto got = stray_non_ascii(c.text);
        ASSERT_EQ(got.has_value(), c.stray.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->line, c.stray->line) << c.text;
            EXPECT_EQ(got->column, c.stray->column) << c.text;
        }
    }
}

TEST(TomlText, ProjectFileWithAStrayCharacterIsAParseError) {
    auto read = parse_project_toml("name = \"x\"\n[\u00e9]\n");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error_text(),
              "TOML parse error at line 2, column 2: unexpected character beyond ASCII outside a "
              "string or comment");
    EXPECT_TRUE(parse_project_toml("name = \"Caf\u00e9\"\n").ok());
}

}  // namespace
}  // namespace velto
