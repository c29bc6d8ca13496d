#include "core/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace velto {
namespace {

std::string arrays(int depth, const std::string& inside = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + inside +
           std::string(static_cast<std::size_t>(depth), ']');
}

nlohmann::json parsed_number(const char* text) {
    return nlohmann::json::parse(text);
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
    // What it last read is quoted made safe to show: the parser writes C0 controls as <U+..>
    // itself, but C1 and bidirectional controls would pass.
    auto quoted = parse_json_text("\"ab\u202e\u0085");
    ASSERT_FALSE(quoted.ok());
    EXPECT_EQ(quoted.error_text(),
              "parse error at line 1, column 9: syntax error while parsing value - invalid "
              "string: missing closing quote; last read: '\"ab\uFFFD\uFFFD'");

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

// A value passed on keeps each number's text, where the parser's own numbers round or reshape
// it (1.50 to 1.5, -0 to 0, past 64 bits to a double).
TEST(NumbersAsWritten, ValuesWrittenAgainKeepEveryNumberAsWritten) {
    const char* const numbers[] = {"123456789012345678901234567890",
                                   "-9223372036854775809",
                                   "18446744073709551616",
                                   "18446744073709551615",
                                   "-9223372036854775808",
                                   "1.50",
                                   "1E+2",
                                   "2.5e-7",
                                   "-0",
                                   "-0.0",
                                   "0",
                                   "-5",
                                   "0.1",
                                   "1e308"};
    for (const char* number : numbers) {
        SCOPED_TRACE(number);
        const std::string text =
            std::string("{\"a\":[") + number + ",{\"b\":" + number + "}],\"c\":" + number + "}";
        auto value = parse_json_keeping_numbers(text);
        ASSERT_TRUE(value.ok()) << value.error_text();
        std::string written;
        append_json(written, *value);
        EXPECT_EQ(written, text);
        // Named in errors as the parser's number would be.
        EXPECT_EQ(describe_json_value((*value)["c"]), describe_json_value(parsed_number(number)));
    }
}

TEST(NumbersAsWritten, EverythingElseIsReadAndWrittenAsTheParserDoesIt) {
    const char* const texts[] = {
        R"({"b":1,"a":{"z":[true,false,null],"y":"q\"\\\n\u0001\u00e9"},"b":2})",
        R"([ "x" , [ ] , { } , 3 ])",
        "\"\xC3\xA9\"",
        "null",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto kept = parse_json_keeping_numbers(text);
        ASSERT_TRUE(kept.ok()) << kept.error_text();
        std::string written;
        append_json(written, *kept);
        // A repeated key keeps its last value; keys come in byte order; texts escaped alike.
        EXPECT_EQ(written, parse_json_text(text)->dump());
    }
    const std::string bad[] = {"{\"a\": }", "[1E+400]",      "[1,]",     "",
                               "[1] x",     "[\"\\ud800\"]", arrays(129)};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 40));
        auto kept = parse_json_keeping_numbers(text);
        auto plain = parse_json_text(text);
        ASSERT_FALSE(kept.ok());
        ASSERT_FALSE(plain.ok());
        EXPECT_EQ(kept.error_text(), plain.error_text());
    }
}

// The parser itself takes a NUL byte for the end of the text: no value may end there, in either
// reader.
TEST(ParseJsonText, ANulByteEndsNoTextEarly) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"{\"a\":1}\0{\"b\":2}"s,
         "parse error at line 1, column 8: unexpected NUL byte outside a string"},
        {"{\"a\":1}\n\0"s, "parse error at line 2, column 1: unexpected NUL byte outside a string"},
        {"{\"a\":\0 1}"s, "parse error at line 1, column 6: unexpected NUL byte outside a string"},
        {"[1,\n  \0]"s, "parse error at line 2, column 3: unexpected NUL byte outside a string"},
        {"{x\0"s, "parse error at line 1, column 3: unexpected NUL byte outside a string"},
        // One inside a string is the parser's own error.
        {"[\"a\0\"]"s,
         "parse error at line 1, column 4: syntax error while parsing value - invalid string: "
         "control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
    };
    for (const auto& c : cases) {
        auto got = parse_json_text(c.text);
        ASSERT_FALSE(got.ok()) << c.error;
        EXPECT_EQ(got.error_text(), c.error);
        auto kept = parse_json_keeping_numbers(c.text);
        ASSERT_FALSE(kept.ok()) << c.error;
        EXPECT_EQ(kept.error_text(), c.error);
    }
}

nlohmann::json parsed(const std::string& text) {
    return parse_json_text(text).value();
}

// The outcome of a read as one text: the value, or the error prefixed with "error: ".
template <class T>
std::string outcome(const Result<T>& r) {
    if (!r) return "error: " + r.error_text();
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return r->value_or("(none)");
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        std::string out = "[";
        for (const auto& item : *r)
            out += item + ";";
        return out + "]";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return *r;
    } else {
        return std::to_string(*r);
    }
}

TEST(JsonFields, BothRecordFormsWordTheirErrorsAsTheirReadersDo) {
    const JsonField object{"url"};
    const JsonField listed{"url", 1, RecordForm::ObjectOrArray};
    struct Case {
        const char* record;
        JsonField field;
        std::string required, optional, defaulted_list;
    };
    const std::vector<Case> cases = {
        {R"({"url": "x"})", object, "x", "x",
         "error: invalid type: string \"x\", expected a sequence"},
        {R"({"url": ["a", "b"]})", object, "error: invalid type: sequence, expected a string",
         "error: invalid type: sequence, expected a string", "[a;b;]"},
        {R"({})", object, "error: missing field `url`", "(none)", "[]"},
        {R"({"url": null})", object, "error: invalid type: null, expected a string", "(none)",
         "error: invalid type: null, expected a sequence"},
        {R"({"url": 5})", object, "error: invalid type: integer `5`, expected a string",
         "error: invalid type: integer `5`, expected a string",
         "error: invalid type: integer `5`, expected a sequence"},
        // An object record never looks into an array.
        {R"(["a", "x"])", object, "error: missing field `url`", "(none)", "[]"},
        {R"(["a", "x"])", listed, "x", "x", "error: invalid type for `url`: expected a sequence"},
        {R"(["a"])", listed, "error: missing field `url`", "(none)", "[]"},
        {R"(["a", 5])", listed, "error: invalid type for `url`: expected a string",
         "error: invalid type for `url`: expected a string",
         "error: invalid type for `url`: expected a sequence"},
        {R"({"url": false})", listed, "error: invalid type for `url`: expected a string",
         "error: invalid type for `url`: expected a string",
         "error: invalid type for `url`: expected a sequence"},
        {R"({"url": [7]})", listed, "error: invalid type for `url`: expected a string",
         "error: invalid type for `url`: expected a string",
         "error: invalid type for `url`: expected a string"},
        {R"("text")", listed, "error: invalid type: expected a map",
         "error: invalid type: expected a map", "error: invalid type: expected a map"},
    };
    for (const auto& c : cases) {
        const auto record = parsed(c.record);
        const std::string where = std::string(c.record) + " " + std::string(c.field.key);
        EXPECT_EQ(outcome(required_field(record, c.field, read_json_text)), c.required) << where;
        EXPECT_EQ(outcome(optional_field(record, c.field, read_json_text)), c.optional) << where;
        EXPECT_EQ(outcome(defaulted_field(record, c.field, read_json_texts)), c.defaulted_list)
            << where;
    }
}

TEST(JsonValues, IntegersKeepToTheirRangeAndOtherKindsAreTypeErrors) {
    struct Case {
        const char* value;
        std::string u32, i64;
    };
    const std::vector<Case> cases = {
        {"0", "0", "0"},
        {"4294967295", "4294967295", "4294967295"},
        {"4294967296", "error: invalid value: integer `4294967296`, expected u32", "4294967296"},
        {"-1", "error: invalid value: integer `-1`, expected u32", "-1"},
        {"-9223372036854775808",
         "error: invalid value: integer `-9223372036854775808`, expected u32",
         "-9223372036854775808"},
        {"9223372036854775808", "error: invalid value: integer `9223372036854775808`, expected u32",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"1.5", "error: invalid type: floating point `1.5`, expected u32",
         "error: invalid type: floating point `1.5`, expected i64"},
        {"1e3", "error: invalid type: floating point `1000.0`, expected u32",
         "error: invalid type: floating point `1000.0`, expected i64"},
        {"\"7\"", "error: invalid type: string \"7\", expected u32",
         "error: invalid type: string \"7\", expected i64"},
        {"true", "error: invalid type: boolean `true`, expected u32",
         "error: invalid type: boolean `true`, expected i64"},
    };
    for (const auto& c : cases) {
        const auto value = parsed(c.value);
        EXPECT_EQ(outcome(read_json_u32(value)), c.u32) << c.value;
        EXPECT_EQ(outcome(read_json_i64(value)), c.i64) << c.value;
    }
}

std::string describe_marked(const nlohmann::json& v) {
    return v.is_object() && v.contains("marked") ? "datetime" : describe_json_value(v);
}

TEST(JsonValues, ACallersDescriptionNamesItsOwnKindsInEveryTypeError) {
    const TypeWording wording{.field = {}, .describe = describe_marked};
    const auto marked = parsed(R"({"marked": true})");
    EXPECT_EQ(read_json_text(marked, wording).error_text(),
              "invalid type: datetime, expected a string");
    EXPECT_EQ(read_json_bool(marked, wording).error_text(),
              "invalid type: datetime, expected a boolean");
    EXPECT_EQ(read_json_u32(marked, wording).error_text(), "invalid type: datetime, expected u32");
    EXPECT_EQ(read_json_texts(parsed(R"(["a", {"marked": 1}])"), wording).error_text(),
              "invalid type: datetime, expected a string");
    EXPECT_EQ(read_json_texts(marked, wording).error_text(),
              "invalid type: datetime, expected a sequence");
    EXPECT_EQ(require_json_struct(parsed("[1]"), "ProjectInfo").error_text(),
              "invalid type: sequence, expected struct ProjectInfo");
}

TEST(JsonMembers, MembersOfAnotherTypeOrOfNoObjectCountAsAbsent) {
    const auto answer = parsed(
        R"({"name": "a\u001b[31mb", "on": true, "n": 3, "neg": -1, "f": 2.0, "null": null})");
    EXPECT_EQ(text_member(answer, "name"), "a\x1b[31mb");
    EXPECT_EQ(one_line(*text_member(answer, "name")), "a\xEF\xBF\xBD[31mb");
    EXPECT_EQ(bool_member(answer, "on"), true);
    EXPECT_EQ(bool_member(answer, "n"), std::nullopt);
    EXPECT_EQ(count_member(answer, "n"), 3u);
    EXPECT_EQ(count_member(nlohmann::json{{"n", -0}}, "n"), 0u);
    for (const char* key : {"neg", "f", "null", "name", "absent"})
        EXPECT_EQ(count_member(answer, key), std::nullopt) << key;
    EXPECT_EQ(json_member(answer, "null"), &answer["null"]);
    for (const char* other : {R"(["name"])", R"("name")", "null"}) {
        EXPECT_EQ(json_member(parsed(other), "name"), nullptr) << other;
        EXPECT_EQ(text_member(parsed(other), "name"), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace velto
