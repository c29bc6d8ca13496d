/*
 * Unit tests for the API layer. They cover token and session expiry with a 30-second margin and
 * overflow guards, UTF-8 safe cutting of error excerpts, and turning HTTP responses into JSON
 * values or error texts. They also cover strict reading of token and OAuth error records, request
 * building and path escaping, and building an API context from the config file. Most tests loop
 * over a table of cases and stream the case name or input into the failure message, so a failing
 * row can be found.
 */
#include "api/api.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "platform/file_reader.h"

namespace velto {
namespace {

// Largest int64, used to show that expiry arithmetic near the top of the range fails instead of
// wrapping.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Expected login hints wrapped in ANSI colour codes: yellow for session errors from
// build_api_context, blue for the 401 text from check_response.
const std::string kYellowLogin = "\x1b[33mvelto login\x1b[39m";
const std::string kBlueLogin = "\x1b[34mvelto login\x1b[39m";

TEST(ExpiryRule, AccessTokenAndSession) {
    // A fixed clock keeps the cases independent of when the test runs.
    const std::int64_t now = 1'700'000'000;
    // A token is fresh only with more than 30 seconds left: now+31 is fresh, now+30 is not, and an
    // absent expiry never is.
    struct Case {
        std::optional<std::int64_t> expires_at;
        bool fresh;
    } access[] = {
        {now + 31, true},   {now + 30, false},     {now + 29, false},
        {now - 100, false}, {std::nullopt, false}, {kMax, true},
    };
    for (const auto& c : access) {
        EXPECT_EQ(access_token_fresh(c.expires_at, now), c.fresh)
            << (c.expires_at ? std::to_string(*c.expires_at - now) : "absent");
    }
    // Close to the end of the 64-bit range the margin itself must not overflow.
    EXPECT_FALSE(access_token_fresh(kMax, kMax - 10));

    // A session is active when a refresh token exists and its expiry, if any, is more than 30
    // seconds ahead; a missing refresh expiry never runs out, and the access token plays no part.
    struct SessionCase {
        const char* name;
        std::optional<std::string> refresh_token;
        std::optional<std::int64_t> refresh_expires_at;
        bool active;
    } sessions[] = {
        {"no refresh token", std::nullopt, now + 1000, false},
        {"no expiry", "r", std::nullopt, true},
        {"31 s left", "r", now + 31, true},
        {"30 s left", "r", now + 30, false},
        {"expired", "r", now - 1, false},
    };
    for (const auto& c : sessions) {
        CliConfig config;
        config.refresh_token = c.refresh_token;
        config.refresh_expires_at = c.refresh_expires_at;
        config.access_token = "ignored";
        EXPECT_EQ(session_active(config, now), c.active) << c.name;
    }
}

// expiry_time adds a lifetime to now and gives nothing when the sum leaves the int64 range: 100 +
// (kMax - 100) is exactly kMax, kMax - 99 overflows by one, and -100 plus int64 min underflows.
TEST(ExpiryRule, ExpiryTimeRefusesOverflow) {
    EXPECT_EQ(expiry_time(100, 3600), 3700);
    EXPECT_EQ(expiry_time(100, -200), -100);
    EXPECT_EQ(expiry_time(100, kMax - 100), kMax);
    EXPECT_FALSE(expiry_time(100, kMax - 99));
    EXPECT_FALSE(expiry_time(-100, std::numeric_limits<std::int64_t>::min()));
}

// The cut backs off to the start of a character that would be split: a two-byte character at bytes
// 499 and 500 gives 499, one ending exactly at byte 500 is kept, and a four-byte one at 498 to 501
// is dropped whole.
TEST(Utf8Prefix, CutsOnCharacterBoundary) {
    std::string two_byte_at_499 = std::string(499, 'a') + "\xC3\xA9" + std::string(99, 'b');
    ASSERT_EQ(two_byte_at_499.size(), 600u);
    struct Case {
        const char* name;
        std::string text;
        std::size_t expected;
    } cases[] = {
        {"short", "abc", 3},
        {"exactly 500", std::string(500, 'x'), 500},
        {"ascii longer", std::string(600, 'x'), 500},
        {"two-byte char over the cut", two_byte_at_499, 499},
        {"two-byte char ending at the cut", std::string(498, 'a') + "\xC3\xA9" + "zz", 500},
        {"four-byte char over the cut", std::string(498, 'a') + "\xF0\x9F\x98\x80", 498},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_prefix(c.text, 500).size(), c.expected) << c.name;
}

// Invalid bytes become the three-byte replacement character before the cut is made. With 10
// letters and 600 stray bytes, 490 bytes of room hold 163 replacements, giving 499 bytes. A
// two-byte letter leaves exactly 166. A lone lead byte after 400 letters takes 3 bytes, leaving
// room for 97 'b'.
TEST(Utf8Prefix, CutsTheTextMadeValidAndKeepsEveryCharacterThatFits) {
    const std::string fffd = "\xEF\xBF\xBD";
    auto repeated = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        // Stray continuation bytes are characters of their own, never part of the last letter.
        {"letters then stray bytes", std::string(10, 'a') + std::string(600, '\x80'),
         std::string(10, 'a') + repeated(fffd, 163)},
        {"a two-byte letter then stray bytes", "\xC3\xA9" + std::string(600, '\x80'),
         "\xC3\xA9" + repeated(fffd, 166)},
        {"a lone lead byte", std::string(400, 'a') + "\xC3" + std::string(200, 'b'),
         std::string(400, 'a') + fffd + std::string(97, 'b')},
        {"short and ill-formed",
         "v\xFF"
         "1",
         "v" + fffd + "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_prefix(c.text, 500), c.expected) << c.name;
        EXPECT_EQ(quoted_excerpt(c.text), c.expected) << c.name;
    }
}

// A fixed URL lets the expected error texts spell it out.
HttpResponse response(long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.url = "http://127.0.0.1:9/v1/x";
    r.body = std::move(body);
    return r;
}

// Non-success statuses give "code reason from url: body", with the body made valid UTF-8 and not
// cut (all 700 bytes stay). A 401 gives a login hint instead of the body, an unknown code gets a
// placeholder reason, and a 302 counts as failure. On success, a body that is not JSON or nests
// past 128 levels gives Invalid JSON with the parser message and the body.
TEST(CheckResponse, ErrorTexts) {
    std::string long_text = std::string(499, 'a') + "\xC3\xA9" + std::string(99, 'b');
    std::string too_deep = std::string(129, '[') + std::string(129, ']');
    struct Case {
        const char* name;
        long status;
        std::string body;
        std::string error;
    } cases[] = {
        {"401 hides the body", 401, "{\"secret\":1}",
         "Unauthorized. Run " + kBlueLogin + " to re-authenticate."},
        {"403 with reason and whole body", 403, std::string(700, 'f'),
         "403 Forbidden from http://127.0.0.1:9/v1/x: " + std::string(700, 'f')},
        {"404", 404, "no route", "404 Not Found from http://127.0.0.1:9/v1/x: no route"},
        {"unknown status", 599, "x", "599 <unknown status code> from http://127.0.0.1:9/v1/x: x"},
        {"redirect status is not success", 302, "", "302 Found from http://127.0.0.1:9/v1/x: "},
        {"invalid utf-8 replaced", 500,
         "a\xFF"
         "b",
         "500 Internal Server Error from http://127.0.0.1:9/v1/x: a\xEF\xBF\xBD"
         "b"},
        {"empty body", 200, "",
         "Invalid JSON from http://127.0.0.1:9/v1/x: parse error at line 1, column 1: syntax error "
         "while parsing value - unexpected end of input; expected '[', '{', or a literal\nBody: "},
        {"nesting too deep", 200, too_deep,
         "Invalid JSON from http://127.0.0.1:9/v1/x: nesting deeper than 128 levels\nBody: " +
             too_deep},
    };
    for (const auto& c : cases) {
        auto got = check_response(response(c.status, c.body));
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error_text(), c.error) << c.name;
    }

    // A 600-byte non-JSON body on success: its excerpt is cut to 499 bytes because the two-byte
    // character straddles byte 500.
    auto cut = check_response(response(200, long_text));
    ASSERT_FALSE(cut);
    const std::string& text = cut.error_text();
    auto body_at = text.find("\nBody: ");
    ASSERT_NE(body_at, std::string::npos);
    EXPECT_EQ(text.rfind("Invalid JSON from http://127.0.0.1:9/v1/x: ", 0), 0u);
    // 7 is the length of the "\nBody: " marker, so only the excerpt is compared.
    EXPECT_EQ(text.substr(body_at + 7), std::string(499, 'a'));
}

// Any status from 200 to 299 with a valid JSON body of any kind, null and a bare number included,
// succeeds with that value.
TEST(CheckResponse, AnyJsonValueOnSuccess) {
    struct Case {
        long status;
        const char* body;
        nlohmann::json value;
    } cases[] = {
        {200, R"({"a":[1,2]})", nlohmann::json{{"a", {1, 2}}}},
        {201, "[]", nlohmann::json::array()},
        {204, "null", nullptr},
        {299, " \"s\" ", "s"},
        {200, "42", 42},
    };
    for (const auto& c : cases) {
        auto got = check_response(response(c.status, c.body));
        ASSERT_TRUE(got) << c.body << ": " << got.error_text();
        EXPECT_EQ(*got, c.value) << c.body;
    }
    // 128 levels of nesting are still an answer.
    auto deepest =
        check_response(response(200, std::string(127, '[') + "{\"k\":1}" + std::string(127, ']')));
    EXPECT_TRUE(deepest) << deepest.error_text();
    // Brackets inside texts (escaped quotes included) are not nesting.
    const std::string brackets(300, '[');
    // The first text starts with an escaped quote and ends with an escaped backslash. A scanner
    // that ignored escapes would close it at that quote and count the 300 brackets as nesting.
    auto in_text = check_response(
        response(200, R"(["\")" + brackets + R"(\\", {"k":")" + brackets + R"("}])"));
    EXPECT_TRUE(in_text) << in_text.error_text();
}

// Required fields must be present and not null. Integers must fit int64 and be written without
// fraction or exponent. Unknown fields such as x are ignored, and optional ones may be null or
// absent.
TEST(TokenRecords, ReadTokenResponse) {
    auto ok = read_token_response(
        R"({"access_token":"a","expires_in":60,"refresh_expires_in":-1,"refresh_token":null,"x":1})");
    ASSERT_TRUE(ok) << ok.error_text();
    EXPECT_EQ(ok->access_token, "a");
    EXPECT_EQ(ok->expires_in, 60);
    EXPECT_EQ(ok->refresh_expires_in, -1);
    EXPECT_FALSE(ok->refresh_token);
    EXPECT_FALSE(ok->org_id);

    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"expires_in":1,"refresh_expires_in":1})", "missing field `access_token`"},
        {R"({"access_token":"a","refresh_expires_in":1})", "missing field `expires_in`"},
        {R"({"access_token":"a","expires_in":1})", "missing field `refresh_expires_in`"},
        {R"({"access_token":null,"expires_in":1,"refresh_expires_in":1})",
         "missing field `access_token`"},
        {R"({"access_token":"a","expires_in":1.5,"refresh_expires_in":1})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"access_token":"a","expires_in":1e2,"refresh_expires_in":1})",
         "invalid type: floating point `100.0`, expected i64"},
        {R"({"access_token":"a","expires_in":9223372036854775808,"refresh_expires_in":1})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"access_token":7,"expires_in":1,"refresh_expires_in":1})",
         "invalid type: integer `7`, expected a string"},
        {"[1]", "invalid type: sequence, expected struct TokenResponse"},
        {"\"tok\"", "invalid type: string \"tok\", expected struct TokenResponse"},
    };
    for (const auto& c : cases) {
        auto got = read_token_response(c.body);
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error_text(), c.error) << c.body;
    }
    // Non-JSON fails inside the parser, so only the start of its message is fixed.
    auto not_json = read_token_response("<html>");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error_text().rfind("parse error", 0), 0u) << not_json.error_text();
}

// Both fields are optional: an empty object gives a record with nothing set, and only a non-object
// fails.
TEST(TokenRecords, ReadOAuthError) {
    auto both = read_oauth_error(R"({"error":"invalid_grant","error_description":"bad code"})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->error, "invalid_grant");
    EXPECT_EQ(both->error_description, "bad code");
    auto none = read_oauth_error("{}");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->error);
    auto wrong = read_oauth_error("[]");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error_text(), "invalid type: sequence, expected struct OAuthError");
}

// Each builder joins base URL and path and sets the bearer token and org id headers in that order;
// only the method differs.
TEST(RequestBuilders, UrlMethodAndHeaders) {
    ApiContext ctx{"http://h:1", "tok", "org-9"};
    struct Case {
        HttpRequest req;
        const char* method;
    } cases[] = {
        {build_get_request(ctx, "/v1/orgs"), "GET"},
        {build_post_request(ctx, "/v1/orgs"), "POST"},
        {build_patch_request(ctx, "/v1/orgs"), "PATCH"},
        {build_delete_request(ctx, "/v1/orgs"), "DELETE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.req.method, c.method);
        EXPECT_EQ(c.req.url, "http://h:1/v1/orgs");
        HeaderList expected{{"authorization", "Bearer tok"}, {"x-velto-org-id", "org-9"}};
        EXPECT_EQ(c.req.headers, expected) << c.method;
    }
    // With an empty base URL, the path and its query form the whole URL.
    ApiContext bare{"", "t", ""};
    EXPECT_EQ(build_get_request(bare, "/a?b=c").url, "/a?b=c");
}

// Every byte outside letters, digits and - . _ ~ is percent-encoded in uppercase hex, so multibyte
// characters are encoded byte by byte.
TEST(PathSegment, EncodesEverythingButUnreserved) {
    EXPECT_EQ(path_segment("abc-._~XYZ09"), "abc-._~XYZ09");
    EXPECT_EQ(path_segment("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
    // Dot segments would otherwise be folded into the path above.
    EXPECT_EQ(path_segment(".."), "%2E%2E");
    EXPECT_EQ(path_segment("."), "%2E");
    // Only the exact segments . and .. are encoded; three dots carry no path meaning.
    EXPECT_EQ(path_segment("..."), "...");
    EXPECT_EQ(path_segment("\xC3\xA9"), "%C3%A9");
}

class ApiSession : public test_support::TempConfigHome {};

// After each failure the config file must read back exactly as written. An absent access expiry is
// never fresh, so the third case attempts a refresh against the closed port; the fourth has a
// fresh token but no org_id key.
TEST_F(ApiSession, FailuresBeforeAnyRequest) {
    const std::int64_t now = unix_now();
    // base_url points at a closed loopback port so a refresh attempt fails at once.
    const std::string base = R"("base_url":"http://127.0.0.1:1",)";
    struct Case {
        const char* name;
        std::string file;
        std::string error;
    } cases[] = {
        {"no file", "", "Not authenticated. Run " + kYellowLogin + " to authenticate."},
        {"expired, no refresh token",
         "{" + base + R"("access_token":"a","org_id":"o","expires_at":1})",
         "Session expired. Run " + kYellowLogin + " to authenticate."},
        {"no expiry, refresh fails",
         "{" + base + R"("access_token":"a","refresh_token":"r","org_id":"o"})",
         "Session expired and refresh failed. Run " + kYellowLogin + " to authenticate."},
        {"fresh token without org",
         "{" + base + R"("access_token":"a","expires_at":)" + std::to_string(now + 3600) + "}",
         "No organization found. Please re-login with: " + kYellowLogin},
    };
    for (const auto& c : cases) {
        write_config(c.file);
        auto ctx = build_api_context();
        ASSERT_FALSE(ctx) << c.name;
        EXPECT_EQ(ctx.error_text(), c.error) << c.name;
        EXPECT_EQ(*platform::read_regular_file(xdg() / "velto" / "config.json"), c.file) << c.name;
    }
}

// now + 31 is the nearest expiry that still counts as fresh. The trailing slash is dropped from
// base_url, and an empty org_id is accepted where a missing one is refused.
TEST_F(ApiSession, FreshTokenBuildsContext) {
    write_config(R"({"access_token":"a","base_url":"http://h/","org_id":"","expires_at":)" +
                 std::to_string(unix_now() + 31) + "}");
    auto ctx = build_api_context();
    ASSERT_TRUE(ctx) << ctx.error_text();
    EXPECT_EQ(ctx->base_url, "http://h");
    EXPECT_EQ(ctx->access_token, "a");
    EXPECT_EQ(ctx->org_id, "");
}

}  // namespace
}  // namespace velto
