#include "core/json_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velto {
namespace {

std::string arrays(int depth, const std::string& inside = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + inside +
           std::string(static_cast<std::size_t>(depth), ']');
}

std::string objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    return text + std::string(static_cast<std::size_t>(depth), '}');
}

TEST(ParseJsonText, NestingIsLimitedToOneHundredTwentyEightLevels) {
    const std::string too_deep = "nesting deeper than 128 levels";
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"arrays at the limit", arrays(128), true},
        {"arrays one past it", arrays(129), false},
        {"objects one past it", objects(129), false},
        {"objects and arrays mixed", "{\"a\":" + arrays(128) + "}", false},
        {"far past it", arrays(100'000), false},
        {"brackets inside a text", "[\"" + std::string(500, '[') + "\"]", true},
        {"an escaped quote does not end the text", "[\"\\\"" + std::string(500, '{') + "\"]", true},
        {"a text ending in a backslash", "[\"\\\\\"," + arrays(127) + "]", true},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_text(c.text);
        EXPECT_EQ(parsed.ok(), c.accepted) << c.what;
        if (!c.accepted && !parsed.ok()) {
            EXPECT_EQ(parsed.error_text(), too_deep) << c.what;
        }
    }
}

TEST(ParseJsonText, ParserMessagesLoseTheirTagAndTheWatchSeesEveryEvent) {
    auto bad = parse_json_text("{\"a\": }");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text(),
              "parse error at line 1, column 7: syntax error while parsing value - "
              "unexpected '}'; expected '[', '{', or a literal");

    DuplicateKeys keys;
    auto parsed = parse_json_text(R"({"a":{"b":1,"c":2},"b":{"b":3},"d":[{"x":1,"x":2}],"a":0})",
                                  watch_duplicate_keys(keys));
    ASSERT_TRUE(parsed.ok());
    // Equal keys in different objects are fine; the first repeat within one object counts.
    EXPECT_EQ(keys.first, "x");

    DuplicateKeys none;
    ASSERT_TRUE(parse_json_text(R"({"a":{"a":{"a":1}}})", watch_duplicate_keys(none)).ok());
    EXPECT_FALSE(none.first);
}

}  // namespace
}  // namespace velto
