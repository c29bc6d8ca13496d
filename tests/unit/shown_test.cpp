#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json_reader.h"
#include "core/result.h"
#include "core/shown.h"
#include "ui/style.h"

namespace velto {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Shown, FormatKeepsItsOwnTextAndCleansEveryValue) {
    const std::string hostile = "a\x1b]52;c;eA==\x07\nb\u202E";
    const std::string cleaned =
        std::string("a") + kFffd + "]52;c;eA==" + kFffd + kFffd + "b" + kFffd;
    struct Case {
        Shown got;
        std::string want;
    } cases[] = {
        // The format's literal is ours: escapes and line feeds stay.
        {shown("\x1b[31m{}\x1b[39m\n", hostile), "\x1b[31m" + cleaned + "\x1b[39m\n"},
        // Every kind of text is a value.
        {shown("{}|{}|{}", std::string_view(hostile), hostile.c_str(),
               std::filesystem::path("/tmp/x\ty")),
         cleaned + "|" + cleaned + "|/tmp/x" + kFffd + "y"},
        {shown("{} {} {} {}", -3, 42u, std::size_t{7}, 'q'), "-3 42 7 q"},
        {shown("{{}} {{ {} }}", 1), "{} { 1 }"},
        // Gated text and errors go in as they are.
        {shown("[{}]", style::cyan(hostile)), "[\x1b[36m" + cleaned + "\x1b[39m]"},
        {shown("{}", multi_line("one\ttwo\r\nthree\x1b")), std::string("one\ttwo\nthree") + kFffd},
        {shown("{}", pass_through("raw\x1b[2J")), "raw\x1b[2J"},
        {shown("x{}y", spaces(3)), "x   y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got.str(), c.want);
}

TEST(Shown, ShowableTakesALiteralAsOwnTextAndAnyStringAsAValue) {
    const std::string value = "v\nw";
    auto text = [](const Showable& s) { return s.text().str(); };
    EXPECT_EQ(text("own\n\x1b[1m"), "own\n\x1b[1m");
    EXPECT_EQ(text(value), std::string("v") + kFffd + "w");
    EXPECT_EQ(text(std::string_view(value)), std::string("v") + kFffd + "w");
    EXPECT_EQ(text(shown("{}\n", value)), std::string("v") + kFffd + "w\n");
    // Nested styles keep the inner sequences.
    EXPECT_EQ(style::dim(style::green("done")).str(), "\x1b[2m\x1b[32mdone\x1b[39m\x1b[0m");
}

TEST(Shown, ErrorsWrapInnerErrorsWithoutCleaningThemAgain) {
    ErrorMessage body =
        error("403 Forbidden from {}: {}", "http://h/x", multi_line("line 1\nline 2"));
    ErrorMessage outer = error("Failed to list: {}", body);
    EXPECT_EQ(outer.text(), "Failed to list: 403 Forbidden from http://h/x: line 1\nline 2");
    // A text taken out of an error and put in again is a value like any other.
    EXPECT_EQ(error("{}", body.text()).text(),
              std::string("403 Forbidden from http://h/x: line 1") + kFffd + "line 2");
    EXPECT_EQ(error("plain").text(), "plain");
}

TEST(Shown, SubstrNeverCutsACharacterOrAnEscapeSequence) {
    const Shown text = style::red("\u00e9t\u00e9") + shown("!");
    // "\x1b[31m" is 5 bytes, each é 2 bytes.
    EXPECT_EQ(text.substr(0, 5).str(), "\x1b[31m");
    EXPECT_EQ(text.substr(2, 4).str(), "\u00e9");   // from inside the escape: after it
    EXPECT_EQ(text.substr(6, 3).str(), "t\u00e9");  // from inside é: after it, whole ends
    EXPECT_EQ(text.substr(5).str(), "\u00e9t\u00e9\x1b[39m!");
    EXPECT_EQ(text.substr(100).str(), "");
}

TEST(Shown, SubstrNeverCutsAGraphemeCluster) {
    // "\x1b[31m" is 5 bytes; the thumb and its skin tone 4 bytes each, so are both indicators.
    const Shown text = style::red("\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA") + shown("!");
    EXPECT_EQ(text.substr(5, 4).str(), "\U0001F44D\U0001F3FD");  // the end moves past the tone
    EXPECT_EQ(text.substr(9, 8).str(), "\U0001F1E9\U0001F1EA");  // both ends past the inside
    EXPECT_EQ(text.substr(17).str(), "\x1b[39m!");               // never half a flag
}

TEST(JsonErrorText, AQuotedTokenIsCutAsABodyExcerptIs) {
    // NOLINTNEXTLINE(bugprone-string-constructor): a token of ten million bytes is the point
    const std::string digits(10'000'000, '9');
    auto parsed = parse_json_text("[" + digits + "]");
    ASSERT_FALSE(parsed);
    const std::string& text = parsed.error_text();
    EXPECT_LT(text.size(), 1000u) << text.substr(0, 200);
    EXPECT_NE(text.find("number overflow parsing '" + std::string(500, '9') + "'"),
              std::string::npos)
        << text;
    // Cut on a character boundary.
    auto wide = parse_json_text("\"" + std::string(499, 'a') + "\u00e9" + "\x01\"");
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error_text().find('\xc3'), std::string::npos) << wide.error_text();
    // A string named in a type error is cut the same way.
    auto long_string = read_json_bool(nlohmann::json(std::string(100'000, 's')));
    ASSERT_FALSE(long_string);
    EXPECT_LT(long_string.error_text().size(), 600u);
}

}  // namespace
}  // namespace velto
