// How answers that are too large, cut off, slow or redirected end a request.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "campaigns/add_contacts.h"
#include "config_test_support.h"
#include "conversations/conversations.h"
#include "http/http.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/loopback.h"

namespace velto {
namespace {

// A loopback server that hands every connection, once its request (head and body) is read,
// to a handler that writes whatever raw answer the test needs. Requests are recorded.
class ScriptedServer {
  public:
    using Handler = std::function<void(int fd, const std::string& request)>;

    // Port 0 lets the system pick a free port, which is read back for origin(). The thread starts
    // last because serve() reads the listener and the wake pipe.
    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        auto fd = platform::listen_loopback(0);
        EXPECT_TRUE(fd);
        listener_ = std::move(*fd);
        port_ = *platform::bound_port(listener_.get());
        auto pipe = platform::make_wake_pipe();
        EXPECT_TRUE(pipe);
        wake_ = std::move(*pipe);
        thread_ = std::thread([this] { serve(); });
    }
    // Waking the pipe makes wait_readable return something other than Ready, so serve() returns.
    // The join also waits for a handler still running, such as one stalling until the client
    // leaves.
    ~ScriptedServer() {
        platform::wake(wake_);
        thread_.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }
    // Returns a copy under the lock because the serve thread may append at the same time.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    // Serves one connection at a time. Each request is recorded before its handler answers, so
    // once the client has its answer, requests() already counts that request.
    void serve() {
        for (;;) {
            auto ready = platform::wait_readable(listener_.get(), wake_.read_end.get(), -1);
            if (ready != platform::WaitResult::Ready) return;
            auto conn = platform::accept_connection(listener_.get());
            if (!conn) continue;
            std::string request = read_request(conn->get());
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            handler_(conn->get(), request);
            platform::finish_connection(conn->get(), 1000, 1 << 16);
        }
    }
    // Reads until the head's blank line plus Content-Length bytes have arrived. For example, a
    // head ending at offset 100 with length 5 gives need = 100 + 4 + 5 = 109. End of input or a
    // read error stops early with what was read so far.
    static std::string read_request(int fd) {
        std::string request;
        char buf[4096];
        std::size_t need = std::string::npos;
        while (request.size() < need) {
            auto got = platform::read_some(fd, buf, sizeof buf);
            if (!got || *got == 0) break;
            request.append(buf, *got);
            auto end = request.find("\r\n\r\n");
            // Checking need == npos sets the target only once, even though the search repeats
            // after every read.
            if (end != std::string::npos && need == std::string::npos) {
                std::size_t length = 0;
                auto at = request.find("Content-Length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(request.substr(at + 16));
                need = end + 4 + length;
            }
        }
        return request;
    }

    Handler handler_;
    platform::UniqueFd listener_;
    platform::WakePipe wake_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// The handler ignores the request and sends the same bytes for every connection.
ScriptedServer::Handler fixed(std::string answer) {
    return [answer = std::move(answer)](int fd, const std::string&) {
        platform::send_all(fd, answer);
    };
}

// Reads until the client has gone: the server stalls without a clock.
void wait_for_client_to_leave(int fd) {
    // Discards whatever arrives. It returns only on end of input or an error, both of which come
    // from the client closing its side.
    char buf[256];
    for (;;) {
        auto got = platform::read_some(fd, buf, sizeof buf);
        if (!got || *got == 0) return;
    }
}

// A chunked answer that would never end: chunks go out until the client hangs up (or a bound
// far beyond any cap under test is reached).
void endless_chunks(int fd, int status) {
    // The status is a parameter so an error status can be streamed endlessly too. The body opens
    // with a one-byte "[" chunk.
    std::string head = "HTTP/1.1 " + std::to_string(status) +
                       " X\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n";
    if (!platform::send_all(fd, head + "1\r\n[\r\n")) return;
    const std::string piece(std::size_t{64} * 1024, ' ');
    char size_line[32];
    // The size line is hex: 64 KiB gives "10000\r\n".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    const std::string chunk = size_line + piece + "\r\n";
    // Each send that fails means the client has hung up, which ends the handler.
    for (int i = 0; i < 1024; ++i) {  // 64 MiB at most
        if (!platform::send_all(fd, chunk)) return;
    }
}

// The 1 MiB bound is far below the 64 MiB the server can send. The head is kept, with status 200,
// even though the exchange as a whole fails with body_failed set.
TEST(HttpAnswers, AnAnswerPastItsBoundEndsAsTooLarge) {
    ScriptedServer server([](int fd, const std::string&) { endless_chunks(fd, 200); });
    HttpRequest req;
    req.url = server.url("/v1/orgs");
    req.max_body_bytes = 1 << 20;
    auto sent = http_exchange(req);
    ASSERT_FALSE(sent.response);
    EXPECT_TRUE(sent.body_failed);
    EXPECT_EQ(sent.response.error_text(), "answer too large (more than 1 MiB)");
    EXPECT_EQ(sent.head.status, 200);

    // The API path reports it as an unreadable body; an error status does the same.
    auto checked = send_request(req);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error_text(),
              "Failed to read response body: answer too large (more than 1 MiB)");
}

// Pins the default bounds and timeout, so changing one shows up here.
TEST(HttpAnswers, DefaultBoundsFitTheirUses) {
    HttpRequest req;
    EXPECT_EQ(req.max_body_bytes, std::size_t{64} << 20);
    EXPECT_GE(kMaxBinaryDownloadBytes, std::size_t{256} << 20);
    EXPECT_EQ(req.timeout_seconds, 30);
}

// With timeout_seconds at zero, only the stall floor is left to end the exchange. The server sends
// 4 of the 1000 announced body bytes.
TEST(HttpAnswers, AStalledLongTransferEndsWithoutAWholeRequestLimit) {
    // Head and a few bytes, then nothing: the low-speed rule ends it, not a total limit.
    ScriptedServer server([](int fd, const std::string&) {
        platform::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nRIFF");
        wait_for_client_to_leave(fd);
    });
    HttpRequest req;
    req.url = server.url("/recording");
    req.timeout_seconds = 0;
    req.stall_floor = StallFloor{1 << 20, 1};
    auto sent = http_exchange(req);
    ASSERT_FALSE(sent.response);
    EXPECT_TRUE(sent.body_failed);
    EXPECT_NE(sent.response.error_text().find("slow"), std::string::npos)
        << sent.response.error_text();
}

// A long transfer whose floor's window is one second: a stall ends it at once.
HttpRequest long_transfer(const std::string& url) {
    // Only the floor's window is shortened; its other field keeps its default.
    HttpRequest req;
    req.url = url;
    req.timeout_seconds = 0;
    req.stall_floor.seconds = 1;
    return req;
}

// Sends `first` (nothing when empty), then stalls until the client has gone.
ScriptedServer::Handler then_stall(std::string first) {
    // An empty `first` sends nothing, which models a server that never answers at all.
    return [first = std::move(first)](int fd, const std::string&) {
        if (!first.empty()) platform::send_all(fd, first);
        wait_for_client_to_leave(fd);
    };
}

// A chunked 200 answer of two bytes every half second, ended after half a minute unless the
// client has gone by then.
void drip(int fd, const std::string&) {
    // 60 chunks half a second apart: 120 body bytes over about 30 seconds.
    if (!platform::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    for (int i = 0; i < 60; ++i) {
        if (!platform::send_all(fd, "2\r\nab\r\n")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    platform::send_all(fd, "0\r\n\r\n");
}

// An open unnamed file holding `data`, as an upload's body.
struct BodyFile {
    // tmpfile() has no name, and the flush makes the bytes visible through fd().
    explicit BodyFile(const std::string& data) : file(std::tmpfile()) {
        std::fwrite(data.data(), 1, data.size(), file);
        std::fflush(file);
    }
    ~BodyFile() { std::fclose(file); }
    int fd() const { return ::fileno(file); }
    std::FILE* file;
};

// Interim (1xx) answers, which come before the real one.
constexpr const char* kEarlyHints =
    "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
constexpr const char* kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

TEST(HttpAnswers, AnInterimAnswerThenAStallIsNoAnswerYet) {
    // What a stall before any answer reports.
    ScriptedServer silent(then_stall(""));
    // The text of a stall with no answer at all, which every road below must reproduce after an
    // interim answer.
    auto none = http_exchange(long_transfer(silent.url("/x")));
    ASSERT_FALSE(none.response);
    ASSERT_FALSE(none.body_failed);
    const std::string stalled = none.response.error_text();

    enum class Road { Plain, Upload, ToFile, Download };
    struct Case {
        Road road;
        const char* interim;
    };
    const Case cases[] = {
        {Road::Plain, kEarlyHints},  {Road::Upload, kContinue},     {Road::Upload, kEarlyHints},
        {Road::ToFile, kEarlyHints}, {Road::Download, kEarlyHints},
    };
    // The process id keeps the path apart from other runs; the Download road must leave nothing
    // there.
    const auto dest = platform::temp_dir() / ("velto-interim-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "road " << static_cast<int>(c.road) << ": " << c.interim);
        ScriptedServer server(then_stall(c.interim));
        HttpRequest req = long_transfer(server.url("/x"));
        BodyFile body("zip bytes.");
        auto send = [&]() -> HttpExchange {
            switch (c.road) {
                // Plain leaves the switch and is sent by the plain http_exchange after it.
                case Road::Plain:
                    break;
                case Road::Upload:
                    req.method = "PUT";
                    // 10 is the length of "zip bytes.".
                    req.body_file = HttpRequest::FileBody{body.fd(), 10};
                    return http_exchange(req);
                case Road::ToFile: {
                    BodyFile saved("");
                    auto to_file = http_exchange_to_file(req, saved.fd());
                    EXPECT_EQ(to_file.body_bytes, 0u);
                    EXPECT_FALSE(to_file.file_failed);
                    return std::move(to_file.exchange);
                }
                case Road::Download: {
                    auto got = http_download(req, dest, nullptr);
                    EXPECT_FALSE(std::filesystem::exists(dest));
                    // The download result is put into an HttpExchange with body_failed false, so
                    // all roads are checked the same way.
                    return HttpExchange{std::move(got.response), false, {}};
                }
            }
            return http_exchange(req);
        };
        HttpExchange sent = send();
        ASSERT_FALSE(sent.response);
        EXPECT_FALSE(sent.body_failed);
        // Status 0 means the interim answer's status was never taken as the head.
        EXPECT_EQ(sent.head.status, 0);
        EXPECT_EQ(sent.response.error_text(), stalled);
    }

    // The answer that follows an interim one is the answer, with its own headers only.
    ScriptedServer server(fixed(std::string(kEarlyHints) + kContinue +
                                "HTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 2\r\n\r\nok"));
    auto sent = http_exchange(long_transfer(server.url("/x")));
    ASSERT_TRUE(sent.response) << sent.response.error_text();
    EXPECT_EQ(sent.response->status, 200);
    EXPECT_EQ(sent.response->body, "ok");
    // Header names come back lowercased, and the Early Hints Link header is not carried over.
    EXPECT_EQ(sent.response->headers, (HeaderList{{"x-final", "yes"}, {"content-length", "2"}}));
}

TEST(HttpAnswers, ATrickleUnderTheFloorEndsALongTransfer) {
    // Two bytes a second would keep a floor of one byte a second from ever ending it; the floor
    // every long transfer has (only its window made short here) ends it.
    ScriptedServer server(drip);
    auto sent = http_exchange(long_transfer(server.url("/recording")));
    ASSERT_FALSE(sent.response);
    EXPECT_TRUE(sent.body_failed);
    EXPECT_NE(sent.response.error_text().find("slow"), std::string::npos)
        << sent.response.error_text();
}

TEST(HttpAnswers, ABriefSlowSpellDoesNotEndALongTransfer) {
    // Not a byte for twice the floor's window, yet far more than the floor on average over the
    // last seconds: the transfer goes on.
    const std::string half(std::size_t{256} * 1024, 'w');
    ScriptedServer server([&](int fd, const std::string&) {
        platform::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(2 * half.size()) + "\r\n\r\n" + half);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        platform::send_all(fd, half);
    });
    HttpRequest req = long_transfer(server.url("/model.onnx"));
    // The bound equals the body exactly, so the bound itself does not end it.
    req.max_body_bytes = 2 * half.size();
    auto sent = http_exchange(req);
    ASSERT_TRUE(sent.response) << sent.response.error_text();
    EXPECT_EQ(sent.response->body.size(), 2 * half.size());
}

TEST(HttpAnswers, ABodySavedToAFileEndsPastItsBound) {
    constexpr std::uint64_t kBound = 100000;
    struct Case {
        std::uint64_t size;
        bool chunked;
    };
    // One byte below, at and above the bound with Content-Length, and at and above it when
    // chunked.
    const Case cases[] = {
        {kBound - 1, false}, {kBound, false},    {kBound + 1, false},
        {kBound, true},      {kBound + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.chunked ? " chunked" : ""));
        const std::string body(c.size, 'b');
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
        ScriptedServer server(
            fixed(c.chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  std::string(size_line) + body + "\r\n0\r\n\r\n"
                            : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body));
        HttpRequest req;
        req.url = server.url("/recording");
        // max_file_bytes, not max_body_bytes, is the bound for a body saved to a file.
        req.max_file_bytes = kBound;
        BodyFile saved("");
        auto sent = http_exchange_to_file(req, saved.fd());
        if (c.size <= kBound) {
            ASSERT_TRUE(sent.exchange.response) << sent.exchange.response.error_text();
            EXPECT_EQ(sent.body_bytes, c.size);
        } else {
            ASSERT_FALSE(sent.exchange.response);
            EXPECT_TRUE(sent.exchange.body_failed);
            // Too large is a body failure, not a failure writing the file.
            EXPECT_FALSE(sent.file_failed);
            EXPECT_EQ(sent.exchange.response.error_text(),
                      "answer too large (more than 100000 bytes)");
        }
    }
}

// A whole number of GiB or MiB is named in that unit, and anything else in bytes. 100000 is not a
// multiple of 1 MiB, and 1 GiB + 1 MiB is not a whole GiB, so it becomes 1025 MiB.
TEST(HttpAnswers, BoundsAreNamedInWholeUnits) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {100000, "100000 bytes"},
        {std::uint64_t{1} << 20, "1 MiB"},
        {std::uint64_t{64} << 20, "64 MiB"},
        {(std::uint64_t{1} << 30) + (std::uint64_t{1} << 20), "1025 MiB"},
        {kMaxRecordingBytes, "4 GiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_limit(c.bytes), c.text);
}

// An empty body with Connection: close, so the client must connect again for the target.
std::string redirect_to(const std::string& location, int status = 307) {
    return "HTTP/1.1 " + std::to_string(status) + " Redirect\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

HttpRequest token_request(const std::string& url) {
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    // A refresh token in a form body, marked secret so redirects are checked against the origin.
    set_form_body(req, {{"grant_type", "refresh_token"}, {"refresh_token", "SECRET-RT"}});
    req.secret_body = true;
    return req;
}

TEST(HttpAnswers, ASecretBodyNeverFollowsARedirectToAnotherOrigin) {
    ScriptedServer elsewhere(fixed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    // Both method-keeping codes (307, 308) and 302 are refused; the only request made carries the
    // secret, and elsewhere gets none.
    for (int status : {307, 308, 302}) {
        ScriptedServer token(fixed(redirect_to(elsewhere.url("/oauth/token"), status)));
        auto sent = http_exchange(token_request(token.url("/oauth/token")));
        ASSERT_FALSE(sent.response) << status;
        EXPECT_FALSE(sent.body_failed);
        EXPECT_NE(sent.response.error_text().find("another origin"), std::string::npos)
            << sent.response.error_text();
        ASSERT_EQ(token.requests().size(), 1u);
        EXPECT_NE(token.requests()[0].find("SECRET-RT"), std::string::npos);
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpAnswers, ASecretBodyFollowsRedirectsWithinItsOrigin) {
    // 307 keeps the method and the body; the relative target stays on the same origin.
    ScriptedServer server([](int fd, const std::string& request) {
        // rfind(..., 0) == 0 is a prefix test on the request line.
        if (request.rfind("POST /oauth/token ", 0) == 0) {
            platform::send_all(fd, redirect_to("/oauth/token2"));
        } else {
            platform::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    auto sent = http_exchange(token_request(server.url("/oauth/token")));
    ASSERT_TRUE(sent.response) << sent.response.error_text();
    EXPECT_EQ(sent.response->status, 200);
    EXPECT_EQ(sent.response->body, "ok");
    EXPECT_EQ(sent.response->url, server.url("/oauth/token2"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].rfind("POST /oauth/token2 ", 0), 0u) << requests[1];
    EXPECT_NE(requests[1].find("refresh_token=SECRET-RT"), std::string::npos);

    // An endless chain on its own origin still stops after ten redirects.
    ScriptedServer loop(fixed(redirect_to("/again")));
    auto looped = http_exchange(token_request(loop.url("/again")));
    ASSERT_FALSE(looped.response);
    EXPECT_EQ(looped.response.error_text(), "Maximum (10) redirects followed");
    // The first request plus ten followed redirects makes 11.
    EXPECT_EQ(loop.requests().size(), 11u);
}

class ApiAnswers : public test_support::TempConfigHome {
  protected:
    // Points the API config at the scripted server, with a token whose expires_at is an hour from
    // now.
    void use_server(const ScriptedServer& server) {
        write_config(R"({"base_url":")" + server.origin() +
                     R"(","access_token":"tok","refresh_token":"rt","expires_at":)" +
                     std::to_string(unix_now() + 3600) + R"(,"org_id":"org"})");
    }
    std::filesystem::path dest() const { return xdg() / "call.wav"; }
    // Lists every regular file in xdg(), so a test can check that nothing but dest was left beside
    // it.
    std::vector<std::filesystem::path> files_beside_dest() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(xdg()))
            if (entry.is_regular_file()) out.push_back(entry.path());
        return out;
    }
    Result<void> fetch() { return run_conversations(Recording{"c1", dest().string()}); }
};

TEST_F(ApiAnswers, IsStreamedToItsFileAndMovedIntoPlaceWhenComplete) {
    // Longer than several of the pieces the bytes are written in, and not a multiple of one:
    // every piece, the last one too, lands in its place.
    std::string wav((9 << 20) + 12345, '\0');
    for (std::size_t i = 0; i < wav.size(); ++i)
        wav[i] = static_cast<char>((i * 7919) >> 13);
    ScriptedServer server(fixed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + [&] {
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", wav.size());
        return std::string(line) + wav + "\r\n0\r\n\r\n";
    }()));
    use_server(server);
    ASSERT_TRUE(fetch());
    auto saved = platform::read_regular_file(dest());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), wav.size());
    EXPECT_TRUE(*saved == wav);  // not printed: megabytes of bytes
    EXPECT_EQ(files_beside_dest(), std::vector<std::filesystem::path>{dest()});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /v1/conversations/c1/recording ", 0), 0u);
}

TEST_F(ApiAnswers, ACutOffAnswerKeepsTheOldFileAndLeavesNothingBehind) {
    struct Case {
        std::string answer;
        std::string want;
        bool whole = true;  // else `want` starts the text, the client's description follows
    };
    const Case cases[] = {
        // The head came in, the bytes broke off.
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nRIFF",
         "Failed to read recording bytes: ", false},
        // An error status whose body breaks off counts as one with an empty body.
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n\r\nnot fo",
         "404 Not Found from {url}: "},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 1000\r\n\r\nx",
         "Unauthorized. Run \x1b[34mvelto login\x1b[39m to re-authenticate."},
        // A complete error answer shows its body.
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         "404 Not Found from {url}: gone"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(fixed(c.answer));
        use_server(server);
        // The old file must survive every failure below.
        ASSERT_TRUE(platform::write_file_atomic(dest(), "old recording"));
        auto got = fetch();
        ASSERT_FALSE(got) << c.answer;
        std::string want = c.want;
        // The port changes between servers, so expected texts name the URL as {url}, which is
        // filled in here.
        const std::string placeholder = "{url}";
        if (auto at = want.find(placeholder); at != std::string::npos)
            want.replace(at, placeholder.size(), server.url("/v1/conversations/c1/recording"));
        if (c.whole) {
            EXPECT_EQ(got.error_text(), want);
        } else {
            EXPECT_EQ(got.error_text().rfind(want, 0), 0u) << got.error_text();
            EXPECT_GT(got.error_text().size(), want.size());
        }
        EXPECT_EQ(*platform::read_regular_file(dest()), "old recording");
        EXPECT_EQ(files_beside_dest(), std::vector<std::filesystem::path>{dest()});
    }
}

TEST_F(ApiAnswers, ARecordingEndsPastWhatAWavFileHoldsOrWhenItTrickles) {
    constexpr std::uint64_t kBound = 1 << 20;
    const std::string whole(kBound, 'w');
    struct Case {
        ScriptedServer::Handler handler;
        std::string want;   // the start of the error text; empty: saved
        std::string found;  // a part of the client's description that follows
    };
    const Case cases[] = {
        // An endless body stops at the bound, so does one announced past it; one of exactly
        // the bound is saved.
        {[](int fd, const std::string&) { endless_chunks(fd, 200); },
         "Failed to read recording bytes: answer too large (more than 1 MiB)", ""},
        {fixed("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBound + 1) + "\r\n\r\n" +
               whole + "w"),
         "Failed to read recording bytes: answer too large (more than 1 MiB)", ""},
        {fixed("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBound) + "\r\n\r\n" + whole),
         "", ""},
        {drip, "Failed to read recording bytes: ", "slow"},
        // An interim answer is not the recording's status.
        {then_stall(kEarlyHints), "Request failed: ", "slow"},
    };
    // A 1 MiB bound and a one-second floor window let both endings be reached quickly.
    RecordingLimits limits;
    limits.max_bytes = kBound;
    limits.stall_floor.seconds = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        ScriptedServer server(c.handler);
        use_server(server);
        ASSERT_TRUE(platform::write_file_atomic(dest(), "old recording"));
        auto got = run_conversations_recording(Recording{"c1", dest().string()}, limits);
        EXPECT_EQ(files_beside_dest(), std::vector<std::filesystem::path>{dest()});
        if (c.want.empty()) {
            ASSERT_TRUE(got) << got.error_text();
            EXPECT_TRUE(*platform::read_regular_file(dest()) == whole);
            continue;
        }
        // Continue rather than assert, so the remaining cases still run after one wrongly saves.
        if (got) {
            ADD_FAILURE() << "saved";
            continue;
        }
        EXPECT_EQ(got.error_text().rfind(c.want, 0), 0u) << got.error_text();
        if (c.found.empty()) {
            EXPECT_EQ(got.error_text(), c.want);
        } else {
            EXPECT_NE(got.error_text().find(c.found), std::string::npos) << got.error_text();
        }
        EXPECT_EQ(*platform::read_regular_file(dest()), "old recording");
    }
}

TEST_F(ApiAnswers, AnInterimAnswerThenAStallIsAFailedRequest) {
    ScriptedServer server(then_stall(kEarlyHints));
    use_server(server);
    auto ctx = build_api_context();
    ASSERT_TRUE(ctx) << ctx.error_text();
    HttpRequest req = build_get_request(*ctx, "/v1/orgs");
    // The same short floor as long_transfer, applied to a request built by the API layer.
    req.timeout_seconds = 0;
    req.stall_floor.seconds = 1;
    auto got = send_request(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error_text().rfind("Request failed: ", 0), 0u) << got.error_text();
}

TEST_F(ApiAnswers, AnUploadWhoseAnswerBreaksOffWasStillSent) {
    ScriptedServer server(fixed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"created\""));
    use_server(server);
    // The 200 head arrived before the body broke off, so the error reads as a failed body, not a
    // failed request.
    auto got = upload_contacts("camp", R"({"contacts":[]})", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error_text().rfind("Failed to read response body: ", 0), 0u) << got.error_text();
}

}  // namespace
}  // namespace velto
