/*
 * Tests the JSON reading layer. parse_json_text wraps the nlohmann parser with a 128-level nesting
 * limit, a NUL-byte check and error text made safe to show. parse_json_document also notes, by
 * JSON pointer, the keys each object repeated, and the field readers use those notes to turn
 * repeated fields into errors. parse_json_keeping_numbers with append_json writes numbers back as
 * they were written. Most tests are tables of cases, each compared against a value or against
 * "error: " plus the error text, as built by an outcome helper.
 */
#include "core/json_reader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace velto {
namespace {

// Builds depth opening brackets, then inside, then as many closing ones. For example, arrays(2,
// "x") gives "[[x]]", so arrays(128) nests exactly 128 levels.
std::string arrays(int depth, const std::string& inside = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + inside +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Goes straight to nlohmann without the reader under test, so its description of a number can
// serve as the reference.
nlohmann::json parsed_number(const char* text) {
    return nlohmann::json::parse(text);
}

// Wraps 1 in depth one-member objects. For example, objects(2) gives {"a":{"a":1}}, so each level
// adds one object.
std::string objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    return text + std::string(static_cast<std::size_t>(depth), '}');
}

// A rejected case must fail with the nesting message itself, not with some other parse error.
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
        // Only a rejection that was expected has its text checked; any other mismatch is already
        // reported by the line above.
        if (!c.accepted && !parsed.ok()) {
            EXPECT_EQ(parsed.error_text(), too_deep) << c.what;
        }
    }
}

TEST(ParseJsonText, ParserMessagesLoseTheirTagAndTheWatchSeesEveryEvent) {
    // Column 7 is the '}' in {"a": }, counting from 1. The expected text has no bracketed
    // exception id of the kind nlohmann puts before its messages.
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

    // The watch sees the events: here, the keys of every object.
    std::vector<std::string> keys;
    // The watch has nlohmann's parser-callback shape (depth, event, value). Returning true keeps
    // every value, so the result is still the whole document.
    auto watched = parse_json_text(R"({"a":{"b":1},"c":[{"d":2}]})",
                                   [&](int, nlohmann::json::parse_event_t event, auto& parsed) {
                                       if (event == nlohmann::json::parse_event_t::key)
                                           keys.push_back(parsed.template get<std::string>());
                                       return true;
                                   });
    ASSERT_TRUE(watched.ok());
    // Keys arrive in text order, depth first: a, then b inside it, then c, then d inside c's
    // array.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d"}));
}

using Repeats = std::map<std::string, std::vector<std::string>, std::less<>>;

// Where a text repeated keys, object by object, as the value it was parsed into still holds
// them: the value itself keeps the last of each (the parser's rule).
TEST(ParseJsonDocument, NotesEachObjectsRepeatedKeysByItsPointer) {
    struct Case {
        const char* text;
        Repeats repeats;
    };
    // Each repeats map is keyed by the JSON pointer of the object that repeated ("" for the root,
    // "/d/0" for the first element of d). Each entry holds the keys that object gave more than
    // once.
    const std::vector<Case> cases = {
        {R"({"a":{"a":{"a":1}}})", {}},
        // Equal keys in different objects are fine.
        {R"({"x":{"a":1},"y":{"a":2}})", {}},
        {R"({"a":1,"a":2})", {{"", {"a"}}}},
        // A key given three times is noted once; the keys in the order their repeats came.
        {R"({"b":1,"a":1,"a":2,"b":2,"a":3})", {{"", {"a", "b"}}}},
        {R"({"a":{"b":1,"c":2},"b":{"b":3},"d":[{"x":1,"x":2}],"a":0})",
         {{"", {"a"}}, {"/d/0", {"x"}}}},
        {R"([{"k":1},[{"k":1,"k":2}],{"k":1,"k":2}])", {{"/1/0", {"k"}}, {"/2", {"k"}}}},
        {R"({"s":{"state":"a","state":"b"}})", {{"/s", {"state"}}}},
        // Keys with the pointer's own characters are escaped in it.
        {R"({"a/b":{"k":1,"k":2},"~":{"k":1,"k":2}})", {{"/a~1b", {"k"}}, {"/~0", {"k"}}}},
        // A member given twice takes the second value, and with it only what that one repeated.
        {R"({"s":{"k":1,"k":2,"in":{"j":1,"j":2}},"s":{"m":1},"s!":{"n":1,"n":2}})",
         {{"", {"s"}}, {"/s!", {"n"}}}},
        {R"({"s":{"k":1},"s":{"k":1,"k":2}})", {{"", {"s"}}, {"/s", {"k"}}}},
        {R"([1,"x",{"a":1,"a":1}])", {{"/2", {"a"}}}},
        {R"("text")", {}},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_document(c.text);
        ASSERT_TRUE(doc.ok()) << c.text;
        EXPECT_EQ(doc->repeated_keys, c.repeats) << c.text;
        // The value must equal nlohmann's own parse, so noting repeats never changes which of the
        // values is kept.
        EXPECT_EQ(doc->value, nlohmann::json::parse(c.text)) << c.text;
    }
    // The parser's own failures, as parse_json_text gives them.
    EXPECT_EQ(parse_json_document("{\"a\": }").error_text(),
              parse_json_text("{\"a\": }").error_text());
    EXPECT_EQ(parse_json_document(arrays(129)).error_text(), "nesting deeper than 128 levels");
}

// A field the text gave twice fails, in whichever form the record is written, also in a record
// inside a record; keys no reader asks for may repeat, and a bare value knows of no repeats.
TEST(JsonRecordFields, AFieldGivenTwiceIsADuplicate) {
    // A plain object field has only a key.
    const JsonField object{"url"};
    // The listed form also names position 1, which is read when the record is an array: ["a", "x"]
    // gives "x".
    const JsonField listed{"url", 1, RecordForm::ObjectOrArray};
    struct Case {
        const char* text;
        JsonField field;
        std::string required, optional, defaulted_list;
    };
    const std::string duplicate = "error: duplicate field `url`";
    const std::vector<Case> cases = {
        {R"({"url": "a", "url": "b"})", object, duplicate, duplicate, duplicate},
        {R"({"url": null, "url": null})", object, duplicate, duplicate, duplicate},
        {R"({"url": "a", "url": "b"})", listed, duplicate, duplicate, duplicate},
        {R"({"other": 1, "other": 2, "url": "x"})", object, "x", "x",
         "error: invalid type: string \"x\", expected a sequence"},
        {R"({"url": "x", "inner": {"url": 1, "url": 2}})", object, "x", "x",
         "error: invalid type: string \"x\", expected a sequence"},
        // An array has no keys; an object inside it is another record.
        {R"(["a", "x", {"url": 1, "url": 2}])", listed, "x", "x",
         "error: invalid type for `url`: expected a sequence"},
    };
    // Picks the rendering by the result's value type at compile time. A string is shown as it is,
    // an optional as its text or "(none)", and anything else as its items, each followed by ";",
    // inside brackets.
    auto outcome = [](const auto& result) -> std::string {
        if (!result) return "error: " + result.error_text();
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) {
            return *result;
        } else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>,
                                            std::optional<std::string>>) {
            return result->value_or("(none)");
        } else {
            std::string out = "[";
            for (const auto& item : *result)
                out += item + ";";
            return out + "]";
        }
    };
    for (const auto& c : cases) {
        auto doc = parse_json_document(c.text);
        ASSERT_TRUE(doc.ok()) << c.text;
        // The same field goes through all three readers, so a duplicate fails however the field is
        // read.
        EXPECT_EQ(outcome(required_field(*doc, c.field, read_json_text)), c.required) << c.text;
        EXPECT_EQ(outcome(optional_field(*doc, c.field, read_json_text)), c.optional) << c.text;
        EXPECT_EQ(outcome(defaulted_field(*doc, c.field, read_json_texts)), c.defaulted_list)
            << c.text;
        // Read as a bare value, the last of the two counts.
        EXPECT_NE(outcome(required_field(doc->value, c.field, read_json_text)), duplicate)
            << c.text;
    }

    // Records inside records: each element and member knows its own repeats.
    auto read_item = [](const JsonRecord& item) {
        // Reads key k from an object item, or the element at index 0 from an array item, which is
        // how ["b"] yields b below.
        return required_field(item, {"k", 0, RecordForm::ObjectOrArray}, read_json_text);
    };
    // The unary plus turns the captureless lambda into a plain function pointer. It takes a record
    // and a TypeWording, the form of reader required_field is given below.
    auto read_list = +[](const JsonRecord& v, const TypeWording& wording) {
        return read_record_list(
            v,
            [](const JsonRecord& item) {
                return required_field(item, {"k", 0, RecordForm::ObjectOrArray}, read_json_text);
            },
            wording);
    };
    struct Nested {
        const char* text;
        std::string outcome;
    };
    const std::vector<Nested> nested = {
        {R"({"list": [{"k": "a"}, ["b"], {"k": "c", "j": 1, "j": 2}]})", "[a;b;c;]"},
        {R"({"list": [{"k": "a"}, {"k": "b", "k": "c"}]})", "error: duplicate field `k`"},
        {R"([[{"k": "a"}, {"k": "b", "k": "c"}]])", "error: duplicate field `k`"},
        {R"({"list": [{"k": "a"}], "list": [{"k": "b"}]})", "error: duplicate field `list`"},
        {R"({"list": "no"})", "error: invalid type for `list`: expected a sequence"},
    };
    for (const auto& c : nested) {
        auto doc = parse_json_document(c.text);
        ASSERT_TRUE(doc.ok()) << c.text;
        // Reads "list" from the top record and each of its items through read_list, so a repeat is
        // reported at whatever depth the reader meets it.
        auto list = required_field(*doc, {"list", 0, RecordForm::ObjectOrArray}, read_list);
        EXPECT_EQ(outcome(list), c.outcome) << c.text;
    }
    // A member given twice where no record reads it: the last one counts, with its own repeats
    // only.
    for (const char* text : {R"({"list": [{"k": "a", "k": "b"}], "list": [{"k": "c"}]})",
                             R"({"list": [{"k": "c"}], "list": [{"k": "a", "k": "b"}]})"}) {
        auto doc = parse_json_document(text);
        ASSERT_TRUE(doc.ok()) << text;
        // The two texts differ only in which list comes last. The one ending "b"}]} has the
        // repeated k in the list that is kept.
        const bool last_repeats = std::string_view(text).ends_with(R"("b"}]})");
        // member("list") gives read_record_list that member's own record, so the repeats inside
        // the kept list are still known.
        EXPECT_EQ(outcome(read_record_list(JsonRecord(*doc).member("list"), read_item)),
                  last_repeats ? "error: duplicate field `k`" : "[c;]")
            << text;
    }
}

// A value passed on keeps each number's text, where the parser's own numbers round or reshape
// it (1.50 to 1.5, -0 to 0, past 64 bits to a double).
TEST(NumbersAsWritten, ValuesWrittenAgainKeepEveryNumberAsWritten) {
    // Each number is one the parser would change: past 64 bits, one past and exactly at the 64-bit
    // bounds, trailing zeros, exponents and negative zeros, along with plain values.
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
        // Each number is placed in an array, in a nested object and at the top level. For 1.50 the
        // text is {"a":[1.50,{"b":1.50}],"c":1.50}, and the keys are already in byte order, so the
        // written text can match byte for byte.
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
    // The bad inputs cover a syntax error, an exponent too large, a trailing comma, empty text,
    // trailing text, a lone surrogate escape and too deep a nesting. Both readers must reject each
    // of them with the same text.
    const std::string bad[] = {"{\"a\": }", "[1E+400]",      "[1,]",     "",
                               "[1] x",     "[\"\\ud800\"]", arrays(129)};
    for (const std::string& text : bad) {
        // Only the first 40 characters name the case, which keeps the trace for the 129-level
        // array short.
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

// Used only on texts the cases give as valid JSON.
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
    // The object form words its errors as "invalid type: <kind>, expected <type>". The listed form
    // words them as "invalid type for `url`: expected <type>". A missing field fails when
    // required, is "(none)" when optional and is an empty list when defaulted.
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
        // The case is named by its record and key, since a record text appears with both field
        // forms.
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
    // The table shows that u32 takes 0 through 4294967295 and i64 takes down to
    // -9223372036854775808, while 9223372036854775808 is past it. A float fails as a type error
    // even when it is whole: 1e3 is shown as 1000.0.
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

// Names an object with a "marked" member datetime and leaves every other value to
// describe_json_value.
std::string describe_marked(const nlohmann::json& v) {
    return v.is_object() && v.contains("marked") ? "datetime" : describe_json_value(v);
}

TEST(JsonValues, ACallersDescriptionNamesItsOwnKindsInEveryTypeError) {
    // No field is named, so errors take the "invalid type: <kind>, expected <type>" form, with
    // kinds from describe_marked.
    const TypeWording wording{.field = {}, .describe = describe_marked};
    const auto marked = parsed(R"({"marked": true})");
    EXPECT_EQ(read_json_text(marked, wording).error_text(),
              "invalid type: datetime, expected a string");
    EXPECT_EQ(read_json_bool(marked, wording).error_text(),
              "invalid type: datetime, expected a boolean");
    EXPECT_EQ(read_json_u32(marked, wording).error_text(), "invalid type: datetime, expected u32");
    // The describer also names the items inside a sequence, not only the value read.
    EXPECT_EQ(read_json_texts(parsed(R"(["a", {"marked": 1}])"), wording).error_text(),
              "invalid type: datetime, expected a string");
    EXPECT_EQ(read_json_texts(marked, wording).error_text(),
              "invalid type: datetime, expected a sequence");
    // The struct's name is taken into the expectation.
    EXPECT_EQ(require_json_struct(parsed("[1]"), "ProjectInfo").error_text(),
              "invalid type: sequence, expected struct ProjectInfo");
}

TEST(JsonMembers, MembersOfAnotherTypeOrOfNoObjectCountAsAbsent) {
    const auto answer = parsed(
        R"({"name": "a\u001b[31mb", "on": true, "n": 3, "neg": -1, "f": 2.0, "null": null})");
    // text_member gives the text as stored, control byte included.
    EXPECT_EQ(text_member(answer, "name"), "a\x1b[31mb");
    // one_line replaces the escape byte and keeps the text after it unchanged.
    EXPECT_EQ(one_line(*text_member(answer, "name")), "a\xEF\xBF\xBD[31mb");
    EXPECT_EQ(bool_member(answer, "on"), true);
    EXPECT_EQ(bool_member(answer, "n"), std::nullopt);
    EXPECT_EQ(count_member(answer, "n"), 3u);
    // A JSON -0 is read as the integer 0, so it counts.
    EXPECT_EQ(count_member(nlohmann::json{{"n", -0}}, "n"), 0u);
    // count_member gives only non-negative integers: a negative number, a float (even 2.0), null,
    // a string and an absent key all give nullopt.
    for (const char* key : {"neg", "f", "null", "name", "absent"})
        EXPECT_EQ(count_member(answer, key), std::nullopt) << key;
    // json_member points into the value itself, even for a null member, so a null member can be
    // told from an absent one.
    EXPECT_EQ(json_member(answer, "null"), &answer["null"]);
    // An array, a bare string and null have no members, so every member reader treats the key as
    // absent.
    for (const char* other : {R"(["name"])", R"("name")", "null"}) {
        EXPECT_EQ(json_member(parsed(other), "name"), nullptr) << other;
        EXPECT_EQ(text_member(parsed(other), "name"), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace velto
