// TOML text rewritten in ASCII before the parser sees it: the same records come out, a
// character beyond ASCII where TOML allows none and nesting past the limit are refused with
// their position, and the parser's errors are placed and worded in the file's own terms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/toml.h"
#include "project/project_config.h"

namespace velto {
namespace {

std::string value_of(const std::string& text, const char* key) {
    AsciiToml ascii = ascii_toml(text);
    EXPECT_FALSE(ascii.refused) << text;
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
        auto got = ascii_toml(c.text).refused;
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(got->at.line, c.line) << c.text;
        EXPECT_EQ(got->at.column, c.column) << c.text;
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

// `n` copies of `part` joined by `separator`.
std::string repeated(const std::string& part, std::size_t n, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? separator : "") + part;
    return out;
}

// `n` lines (or items) made by `make` from the names k0, k1, ... joined by `separator`.
template <class Make>
std::string numbered(std::size_t n, const std::string& separator, Make make) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? separator : "") + make("k" + std::to_string(i));
    return out;
}

// Keys, headers, arrays and inline tables count together against the limit of 128 levels (the
// top-level table is level 1); what lies in strings, comments and scalar values does not count.
TEST(AsciiToml, NestingPastTheLimitIsRefusedWhereItStarts) {
    const std::string keys128 = repeated("x", 128, ".");
    const std::string keys99 = repeated("k", 99, ".");
    struct Case {
        std::string text;
        std::optional<TextPosition> refused;  // nothing: reads
    };
    const std::vector<Case> cases = {
        // A dotted key: 128 parts reach level 128; the 129th part starts at the 128th dot.
        {keys128 + " = 1", std::nullopt},
        {repeated("x", 129, ".") + " = 1", TextPosition{1, 256}},
        {repeated("x", 50'000, ".") + " = 1", TextPosition{1, 256}},
        {repeated("\"x\"", 129, " . ") + " = 1", TextPosition{1, 128 * 6 - 1}},
        // Table headers: the 128th part of a table (the 127th of an array of tables) goes past.
        {"[" + repeated("x", 127, ".") + "]", std::nullopt},
        {"[" + repeated("x", 128, ".") + "]", TextPosition{1, 255}},
        {"[" + repeated("x", 50'000, ".") + "]", TextPosition{1, 255}},
        {"[[" + repeated("x", 126, ".") + "]]", std::nullopt},
        {"[[" + repeated("x", 127, ".") + "]]", TextPosition{1, 254}},
        // A header's depth carries over to the keys under it, up to the next header.
        {"[" + repeated("t", 64, ".") + "]\n" + repeated("k", 64, ".") + " = 1", std::nullopt},
        {"[" + repeated("t", 64, ".") + "]\n" + repeated("k", 65, ".") + " = 1",
         TextPosition{2, 128}},
        // Arrays and inline tables in the value of a deep key, with dotted keys of their own.
        {repeated("k", 100, ".") + " = " + std::string(28, '[') + std::string(28, ']'),
         std::nullopt},
        {repeated("k", 100, ".") + " = " + std::string(29, '[') + std::string(29, ']'),
         TextPosition{1, 199 + 3 + 29}},
        {repeated("k", 100, ".") + " = [" + repeated("{a.b = ", 13, "") + "1" +
             std::string(13, '}') + "]",
         std::nullopt},
        {repeated("k", 100, ".") + " = [" + repeated("{a.b = ", 14, "") + "1" +
             std::string(14, '}') + "]",
         TextPosition{1, 297}},  // the dot of the 14th `a.b`: its table `a` is level 129
        {"a = [" +
             repeated("[1, {b = [" + std::string(60, '[') + std::string(60, ']') + "]}]", 3, ", ") +
             "]",
         std::nullopt},
        {"a = [\n" + std::string(200, '[') + "\n" + std::string(200, ']') + "]",
         TextPosition{2, 127}},
        // Levels end with their line, array or inline table.
        {numbered(50, "\n", [&](const std::string& n) { return n + "." + keys99 + " = [[1]]"; }),
         std::nullopt},
        {"a = [" + repeated(std::string(100, '[') + std::string(100, ']'), 50, ", ") + "]",
         std::nullopt},
        {"t = {" +
             numbered(50, ", ", [&](const std::string& n) { return n + "." + keys99 + " = 1"; }) +
             "}",
         std::nullopt},
        {numbered(50, "\n", [&](const std::string& n) { return "[" + n + "." + keys99 + "]"; }),
         std::nullopt},
        {"[" + repeated("t", 100, ".") + "]\n[b]\n" + repeated("k", 127, ".") + " = 1",
         std::nullopt},
        // A header part naming an earlier array of tables is counted as one level, though the
        // parser goes through the array and its last table: its tree stays within twice the limit.
        {[] {
             std::string text;
             for (std::size_t parts = 1; parts <= 126; ++parts)
                 text += "[[" + repeated("x", parts, ".") + "]]\n";
             return text;
         }(),
         std::nullopt},
        // Dots and brackets in strings, comments and numbers are no nesting.
        {"\"" + repeated("x", 300, ".") + "\" = '" + repeated("[x", 300, ".") + "'", std::nullopt},
        {"# " + std::string(300, '[') + "\na = \"\"\"" + std::string(300, '{') + "\"\"\"",
         std::nullopt},
        {"a = [" + repeated("1.5", 300, ", ") + "]", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 60);
        auto got = ascii_toml(c.text).refused;
        if (!c.refused) {
            EXPECT_FALSE(got.has_value()) << shown << ": " << got->at.line << ":" << got->at.column;
            auto parsed = parse_toml(c.text);
            EXPECT_TRUE(parsed.ok()) << shown << ": " << (parsed ? "" : parsed.error_text());
            continue;
        }
        ASSERT_TRUE(got.has_value()) << shown;
        EXPECT_EQ(got->reason, "nesting deeper than 128 levels") << shown;
        EXPECT_EQ(got->at, *c.refused) << shown << ": " << got->at.line << ":" << got->at.column;
    }
    // The deepest table reads back, 128 levels down.
    auto table = parse_toml(keys128 + " = 7").value();
    const toml::node* node = &table;
    for (int level = 1; level < 128; ++level)
        node = node->as_table()->get("x");
    EXPECT_EQ(node->as_table()->get("x")->value<int>(), 7);
}

// Error positions are the file's own line and column, columns counted in characters as Python's
// tomllib counts them (its columns for these texts are the ones below), whatever the rewrite
// for the parser changed on the line.
TEST(AsciiToml, ParseErrorsArePlacedInTheFile) {
    struct Case {
        const char* text;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"name = \"caf\u00e9\u00e9\u00e9\" x", 1, 17},
        {"a = 'C:\\x\\y' z", 1, 14},
        {"a = \"\\\\\" # \u00e9\nb = 1 x", 2, 7},
        {"a = \"\"\"\n\u00e9\"\"\" x", 2, 6},
        {"a = [\"\u00e9\", \"\u00fc\",\n  \"\u00f6\" 1]", 2, 7},
        {"a = {b = \"\u00e9\", c = 1 d}", 1, 21},
        {"a = \"\U0001F600\" \"", 1, 9},
        {"[a]x", 1, 4},
        {" [a] x", 1, 6},
        {"[[a]] x", 1, 7},
    };
    for (const auto& c : cases) {
        auto got = parse_toml(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        const std::string at = "TOML parse error at line " + std::to_string(c.line) + ", column " +
                               std::to_string(c.column) + ": ";
        EXPECT_EQ(got.error_text().substr(0, at.size()), at) << c.text << "\n" << got.error_text();
    }
}

// A key defined twice is named as the file spells it, at the start of its second spelling (a
// header at its '[').
TEST(AsciiToml, RedefinedKeysAreNamedAsSpelled) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"name = \"a\"\n\"name\" = \"b\"",
         "line 2, column 1: Error while parsing key-value pair: cannot redefine existing string "
         "'\"name\"'"},
        {"name = 1\n  'name' = 2",
         "line 2, column 3: Error while parsing key-value pair: cannot redefine existing integer "
         "''name''"},
        {"name = \"a\"\n\"n\\u0061me\" = \"b\"",
         "line 2, column 1: Error while parsing key-value pair: cannot redefine existing string "
         "'\"n\\u0061me\"'"},
        {"\"caf\u00e9\" = 1\n\"caf\u00e9\" = 2",
         "line 2, column 1: Error while parsing key-value pair: cannot redefine existing integer "
         "'\"caf\u00e9\"'"},
        {"a.b = 1\n\"a\" . b = 2",
         "line 2, column 1: Error while parsing key-value pair: cannot redefine existing integer "
         "'\"a\" . b'"},
        {"x = {a = 1, \"a\" = 2}",
         "line 1, column 13: Error while parsing key-value pair: cannot redefine existing integer "
         "'\"a\"'"},
        {"a = 1\na.b = 2",
         "line 2, column 1: Error while parsing key-value pair: cannot redefine existing integer "
         "as dotted key-value pair"},
        {"[a]\n[ \"a\" ]",
         "line 2, column 1: Error while parsing table header: cannot redefine existing table "
         "'\"a\"'"},
        {"a = \"\u00e9\"\n  [[a]]",
         "line 2, column 3: Error while parsing table header: cannot redefine existing string 'a' "
         "as array-of-tables"},
        // Reported by the parser after the header's line, which the next header starts.
        {"a = 1\n[a.'b']\n[c]",
         "line 2, column 1: Error while parsing table header: cannot redefine existing integer "
         "'a.'b'' as table"},
        {"x = {}\n[x.y]\nc = 1",
         "line 2, column 1: Error while parsing table header: cannot insert 'x.y' into existing "
         "inline table"},
    };
    for (const auto& c : cases) {
        auto got = parse_toml(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_EQ(got.error_text(), std::string("TOML parse error at ") + c.error) << c.text;
    }
}

}  // namespace
}  // namespace velto
