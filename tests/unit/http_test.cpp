#include "http/http.h"

#include <string>

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(StatusWithReason, StandardPhrases) {
    struct Case {
        long status;
        const char* text;
    } cases[] = {
        {200, "200 OK"},
        {400, "400 Bad Request"},
        {401, "401 Unauthorized"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_with_reason(c.status), c.text);
}

TEST(Encoding, ComponentFormAndQuery) {
    EXPECT_EQ(url_encode_component("http://127.0.0.1:8089/callback"),
              "http%3A%2F%2F127.0.0.1%3A8089%2Fcallback");
    EXPECT_EQ(url_encode_component("a b+c~_-."), "a%20b%2Bc~_-.");

    EXPECT_EQ(form_urlencode({{"grant_type", "refresh_token"}, {"token", "a b&c=d+/~*"}}),
              "grant_type=refresh_token&token=a+b%26c%3Dd%2B%2F%7E*");
    EXPECT_EQ(form_urlencode({}), "");

    struct Case {
        const char* url;
        HeaderList query;
        const char* expected;
    } cases[] = {
        {"http://h/p", {}, "http://h/p"},
        {"http://h/p", {{"limit", "50"}, {"after", "x y"}}, "http://h/p?limit=50&after=x+y"},
        {"http://h/p?a=1", {{"b", "2"}}, "http://h/p?a=1&b=2"},
        {"http://h/p?", {{"b", "2"}}, "http://h/p?b=2"},
        {"http://h/p#f", {{"b", "2"}}, "http://h/p?b=2#f"},
    };
    for (const auto& c : cases) {
        HttpRequest req;
        req.url = c.url;
        req.query = c.query;
        EXPECT_EQ(url_with_query(req), c.expected) << c.url;
    }
}

TEST(Utf8, LossyAndValidity) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        // A truncated sequence is one replacement, the next byte starts afresh.
        {"\xE2\x82"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        // Overlong and surrogate forms are ill-formed from their lead byte on.
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(HttpSend, TransportFailureIsADescription) {
    HttpRequest req;
    req.url = "http://127.0.0.1:1/x";
    req.headers.emplace_back("authorization", "Bearer secret-token");
    auto got = http_send(req);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error_text().empty());
    EXPECT_EQ(got.error_text().find("secret-token"), std::string::npos);

    // Only http and https are spoken, also for plain downloads.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        auto fetched = fetch_url(url);
        EXPECT_FALSE(fetched) << url;
    }
}

}  // namespace
}  // namespace velto
