// How answers that are too large, cut off, slow or redirected end a request.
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
    ~ScriptedServer() {
        platform::wake(wake_);
        thread_.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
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
    static std::string read_request(int fd) {
        std::string request;
        char buf[4096];
        std::size_t need = std::string::npos;
        while (request.size() < need) {
            auto got = platform::read_some(fd, buf, sizeof buf);
            if (!got || *got == 0) break;
            request.append(buf, *got);
            auto end = request.find("\r\n\r\n");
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

ScriptedServer::Handler fixed(std::string answer) {
    return [answer = std::move(answer)](int fd, const std::string&) {
        platform::send_all(fd, answer);
    };
}

// Reads until the client has gone: the server stalls without a clock.
void wait_for_client_to_leave(int fd) {
    char buf[256];
    for (;;) {
        auto got = platform::read_some(fd, buf, sizeof buf);
        if (!got || *got == 0) return;
    }
}

// A chunked answer that would never end: chunks go out until the client hangs up (or a bound
// far beyond any cap under test is reached).
void endless_chunks(int fd, int status) {
    std::string head = "HTTP/1.1 " + std::to_string(status) +
                       " X\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n";
    if (!platform::send_all(fd, head + "1\r\n[\r\n")) return;
    const std::string piece(std::size_t{64} * 1024, ' ');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    const std::string chunk = size_line + piece + "\r\n";
    for (int i = 0; i < 1024; ++i) {  // 64 MiB at most
        if (!platform::send_all(fd, chunk)) return;
    }
}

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

TEST(HttpAnswers, DefaultBoundsFitTheirUses) {
    HttpRequest req;
    EXPECT_EQ(req.max_body_bytes, std::size_t{64} << 20);
    EXPECT_GE(kMaxBinaryDownloadBytes, std::size_t{256} << 20);
    EXPECT_EQ(req.timeout_seconds, 30);
}

TEST(HttpAnswers, AStalledLongTransferEndsWithoutAWholeRequestLimit) {
    // Head and a few bytes, then nothing: the low-speed rule ends it, not a total limit.
    ScriptedServer server([](int fd, const std::string&) {
        platform::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nRIFF");
        wait_for_client_to_leave(fd);
    });
    HttpRequest req;
    req.url = server.url("/recording");
    req.timeout_seconds = 0;
    req.low_speed_bytes = 1 << 20;
    req.low_speed_seconds = 1;
    auto sent = http_exchange(req);
    ASSERT_FALSE(sent.response);
    EXPECT_TRUE(sent.body_failed);
    EXPECT_NE(sent.response.error_text().find("slow"), std::string::npos)
        << sent.response.error_text();
}

std::string redirect_to(const std::string& location, int status = 307) {
    return "HTTP/1.1 " + std::to_string(status) + " Redirect\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

HttpRequest token_request(const std::string& url) {
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    set_form_body(req, {{"grant_type", "refresh_token"}, {"refresh_token", "SECRET-RT"}});
    req.secret_body = true;
    return req;
}

TEST(HttpAnswers, ASecretBodyNeverFollowsARedirectToAnotherOrigin) {
    ScriptedServer elsewhere(fixed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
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
    EXPECT_EQ(loop.requests().size(), 11u);
}

class ApiAnswers : public test_support::TempConfigHome {
  protected:
    void use_server(const ScriptedServer& server) {
        write_config(R"({"base_url":")" + server.origin() +
                     R"(","access_token":"tok","refresh_token":"rt","expires_at":)" +
                     std::to_string(unix_now() + 3600) + R"(,"org_id":"org"})");
    }
    std::filesystem::path dest() const { return xdg() / "call.wav"; }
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
        ASSERT_TRUE(platform::write_file_atomic(dest(), "old recording"));
        auto got = fetch();
        ASSERT_FALSE(got) << c.answer;
        std::string want = c.want;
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

TEST_F(ApiAnswers, AnUploadWhoseAnswerBreaksOffWasStillSent) {
    ScriptedServer server(fixed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"created\""));
    use_server(server);
    auto got = upload_contacts("camp", R"({"contacts":[]})", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error_text().rfind("Failed to read response body: ", 0), 0u) << got.error_text();
}

}  // namespace
}  // namespace velto
