#include "http/http.h"

#include <unistd.h>
#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/loopback.h"

namespace velto {
namespace {

// The number always leads the text, and a code outside the table, even inside a known class such
// as 299, gets a placeholder phrase instead of a guess.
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
    // The component encoder keeps ~ _ - . and escapes space as %20, while the form encoder below
    // writes space as + and escapes ~ as %7E but leaves * alone.
    EXPECT_EQ(url_encode_component("http://127.0.0.1:8089/callback"),
              "http%3A%2F%2F127.0.0.1%3A8089%2Fcallback");
    EXPECT_EQ(url_encode_component("a b+c~_-."), "a%20b%2Bc~_-.");

    EXPECT_EQ(form_urlencode({{"grant_type", "refresh_token"}, {"token", "a b&c=d+/~*"}}),
              "grant_type=refresh_token&token=a+b%26c%3Dd%2B%2F%7E*");
    EXPECT_EQ(form_urlencode({}), "");

    // Query pairs are form-encoded and joined with & to an existing query, added directly after a
    // bare trailing ?, and inserted before any fragment.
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
        // Validity is defined by the same table: an input counts as valid exactly when the lossy
        // conversion leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

// The refused connection must still produce a non-empty error, and that error must not echo the
// authorization header's value.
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

// Answers one connection on a loopback port with a fixed reply, keeping the request it read.
class OneShotServer {
  public:
    // Listening on port 0 lets the system pick a free port, read back through bound_port; because
    // the socket is already listening before the thread starts, a client may connect at once
    // without racing the accept.
    explicit OneShotServer(std::string reply) {
        auto fd = platform::listen_loopback(0);
        EXPECT_TRUE(fd);
        listener_ = std::move(*fd);
        port_ = *platform::bound_port(listener_.get());
        thread_ = std::thread([this, reply = std::move(reply)] {
            auto conn = platform::accept_connection(listener_.get());
            if (!conn) return;
            char buf[4096];
            // Only the headers are read; the loop also stops on a read error or end of stream, so
            // a client that closes early still gets the reply attempt.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                auto got = platform::read_some(conn->get(), buf, sizeof buf);
                if (!got || *got == 0) break;
                request_.append(buf, *got);
            }
            platform::send_all(conn->get(), reply);
            platform::finish_connection(conn->get(), 1000, 1 << 16);
        });
    }
    // The thread blocks in accept until someone connects, so destroying a server that never got
    // its connection blocks here.
    ~OneShotServer() {
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Joins the server thread, so call it only after the client's request has finished, and at
    // most once, since a second join on the finished thread would throw.
    const std::string& request() {
        thread_.join();
        return request_;
    }

  private:
    platform::UniqueFd listener_;
    std::uint16_t port_ = 0;
    // Written only by the server thread and read only after the join in request(), so no lock is
    // needed.
    std::string request_;
    std::thread thread_;
};

TEST(HttpDownload, StreamsTheBodyToTheFileWithProgress) {
    // 200000 bytes is large enough that the body cannot arrive in a single 4096-byte server read,
    // so progress is checked over a real stream.
    std::string body(200000, 'z');
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nX-Extra: yes\r\nConnection: close\r\n\r\n" + body);
    // The process id in the name keeps concurrent test runs from sharing one destination.
    auto dest = platform::temp_dir() / ("velto-download-" + std::to_string(::getpid()));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    HttpRequest req;
    req.url = server.url("/file.bin");
    auto download = http_download(req, dest, [&](std::uint64_t got, std::uint64_t total) {
        progress.emplace_back(got, total);
    });
    auto& resp = download.response;
    ASSERT_TRUE(resp) << resp.error_text();
    EXPECT_EQ(download.failure, DownloadFailure::None);
    EXPECT_EQ(resp->status, 200);
    // A download writes the body to the file, so the in-memory body stays empty.
    EXPECT_TRUE(resp->body.empty());
    EXPECT_EQ(*platform::read_regular_file(dest), body);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, body.size());
    EXPECT_EQ(progress.back().second, body.size());
    bool has_extra = false;
    // The server sent X-Extra, so a match on x-extra shows response header names come back
    // lower-cased.
    for (const auto& [name, value] : resp->headers)
        has_extra |= name == "x-extra" && value == "yes";
    EXPECT_TRUE(has_extra);
    std::filesystem::remove(dest);

    // The request carries the client's fixed headers and no user agent.
    const std::string& sent = server.request();
    EXPECT_EQ(sent.rfind("GET /file.bin HTTP/1.1\r\n", 0), 0u) << sent;
    // The client sends its own header names in lower case, hence the search for accept rather than
    // Accept.
    EXPECT_NE(sent.find("\r\naccept: */*\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("User-Agent"), std::string::npos) << sent;
}

// Each failure says where the download stopped, with the transport's or the system's words.
TEST(HttpDownload, FailuresNameTheStepThatFailed) {
    const auto dest = platform::temp_dir() / ("velto-stage-" + std::to_string(::getpid()));
    const auto folder = dest.string() + "-folder";
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(folder);
    struct Case {
        const char* answer;  // nullptr: nobody answers
        std::filesystem::path dest;
        DownloadFailure failure;
        const char* text;  // the error's exact text, or its start
    } cases[] = {
        {nullptr, dest, DownloadFailure::Request, "Failed to connect to 127.0.0.1 port 1"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc", dest,
         DownloadFailure::Body, "transfer closed with 7 bytes remaining to read"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
         "/nonexistent-folder/velto/file", DownloadFailure::Create,
         "No such file or directory (os error 2)"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", folder,
         DownloadFailure::Create, "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        // Held in an optional so the refused case builds no server and so each server's destructor
        // runs at the end of its own iteration, after its one connection.
        std::optional<OneShotServer> server;
        HttpRequest req;
        req.url = "http://127.0.0.1:1/x";
        if (c.answer) {
            server.emplace(c.answer);
            req.url = server->url("/x");
        }
        auto download = http_download(req, c.dest, nullptr);
        ASSERT_FALSE(download.response) << c.text;
        EXPECT_EQ(download.failure, c.failure) << c.text;
        // rfind from position 0 equal to 0 tests that the error text starts with the expected
        // words.
        EXPECT_EQ(download.response.error_text().rfind(c.text, 0), 0u)
            << download.response.error_text();
    }
    // What came before the break is in the file.
    EXPECT_EQ(*platform::read_regular_file(dest), "abc");
    std::filesystem::remove(dest);
    // A folder in the way is left as it was.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::filesystem::remove(folder);

    // An error answer whose body breaks off is still that answer: no file, no failure.
    OneShotServer cut(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 10\r\n"
        "Connection: close\r\n\r\nabc");
    HttpRequest req;
    req.url = cut.url("/x");
    // A 503 whose body is cut short still counts as a complete answer, and since the status is not
    // a success no file is created.
    auto download = http_download(req, dest, nullptr);
    ASSERT_TRUE(download.response) << download.response.error_text();
    EXPECT_EQ(download.response->status, 503);
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// A link at the destination's name is removed, never written through, dangling or not.
TEST(HttpDownload, ALinkAtTheDestinationIsReplacedNotFollowed) {
    const auto dir = platform::temp_dir() / ("velto-link-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    const auto dest = dir / "file.part";
    const auto kept = dir / "kept";
    const auto nowhere = dir / "nowhere";
    ASSERT_TRUE(platform::write_file_atomic(kept, "the user's own"));
    // kept is a real file the link points to, nowhere is a missing target that makes the link
    // dangle; both must end with a regular file at dest holding ok.
    for (const auto& target : {kept, nowhere}) {
        // create_symlink fails if the name exists, and remove on a link deletes the link itself,
        // never its target.
        std::filesystem::remove(dest);
        std::filesystem::create_symlink(target, dest);
        OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        HttpRequest req;
        req.url = server.url("/x");
        auto download = http_download(req, dest, nullptr);
        ASSERT_TRUE(download.response) << download.response.error_text();
        EXPECT_FALSE(std::filesystem::is_symlink(dest)) << target;
        EXPECT_EQ(*platform::read_regular_file(dest), "ok") << target;
    }
    EXPECT_EQ(*platform::read_regular_file(kept), "the user's own");
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    std::filesystem::remove_all(dir);
}

TEST(HttpDownload, TheFileIsMadeOnlyForASuccessfulAnswer) {
    struct Case {
        const char* answer;
        bool made;
    };
    // Error statuses make no file even with a body, while 204 and a zero-length 200 must each
    // leave an empty file.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope", false},
        {"HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n", false},
        {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
    };
    const auto dest = platform::temp_dir() / ("velto-made-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        // Cleared before each case so exists() reflects only that case's answer.
        std::filesystem::remove(dest);
        OneShotServer server(c.answer);
        HttpRequest req;
        req.url = server.url("/x");
        auto resp = http_download(req, dest, nullptr).response;
        ASSERT_TRUE(resp) << resp.error_text();
        EXPECT_EQ(std::filesystem::exists(dest), c.made) << c.answer;
        if (c.made) {
            EXPECT_EQ(std::filesystem::file_size(dest), 0u) << c.answer;
        }
    }
    std::filesystem::remove(dest);

    // Nobody answering at all: no file either.
    HttpRequest refused;
    refused.url = "http://127.0.0.1:1/x";
    EXPECT_FALSE(http_download(refused, dest, nullptr).response);
    EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST(HttpSend, LoopbackNeverGoesThroughAProxyFromTheEnvironment) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    // A proxy that refuses every connection: a request routed through it would fail.
    const char* saved = std::getenv("http_proxy");
    std::string saved_value = saved ? saved : "";
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    HttpRequest req;
    req.url = server.url("/healthz");
    auto resp = http_send(req);
    if (saved) {
        ::setenv("http_proxy", saved_value.c_str(), 1);
    } else {
        ::unsetenv("http_proxy");
    }
    // A failed request never reached the server, so one more request, now without the proxy
    // setting, gives its thread the connection it waits for and lets the destructor's join return.
    if (!resp) {
        (void)http_send(req);  // releases the server's one connection so the test can end
        FAIL() << resp.error_text();
    }
    EXPECT_EQ(resp->body, "ok");
    // The request line shows the server saw the direct path, not a proxy-style absolute URL.
    EXPECT_EQ(server.request().rfind("GET /healthz HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace velto
