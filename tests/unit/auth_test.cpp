/*
 * Unit tests for sign-in. They cover reading a pasted code or callback address into code and
 * state, judging the local callback server's request line and its HTTP answers, PKCE secrets and
 * the authorize URL, and the texts for a refused token exchange. They also test the terminal code
 * reader. The reader tests feed a pipe in place of the terminal, run read_login_code with a
 * LoginChannel::Sender, and read the message or the channel's closing with wait_first. One test
 * shows a loopback port can be listened on again after this side closed a connection on it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "auth/login.h"
#include "auth/login_channel.h"
#include "auth/pkce.h"
#include "platform/loopback.h"

namespace velto {
namespace {

// A pasted code is "code.state" with exactly 16 bytes of state after one full stop; anything else
// is parsed as a query. In a query the later duplicate wins, and malformed percent escapes stay as
// written. + stays literal, a piece decoding to invalid UTF-8 is dropped, and error beats code.
// Paste markers and blanks are trimmed first.
TEST(ParseCallbackInput, LoginCodesAndQueries) {
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        std::string code;
        std::string state_or_error;
    } cases[] = {
        {"pasted code", "abc.0123456789abcdef", true, "abc", "0123456789abcdef"},
        {"bracketed paste", "\x1b[200~abc.0123456789abcdef\x1b[201~\n", true, "abc",
         "0123456789abcdef"},
        {"blanks around and inside markers", "  \x1b[200~ abc.0123456789abcdef \x1b[201~ \r\n",
         true, "abc", "0123456789abcdef"},
        {"unicode blanks trimmed",
         "\xC2\xA0"
         "abc.0123456789abcdef\xE3\x80\x80",
         true, "abc", "0123456789abcdef"},
        {"15 bytes of state is a query", "abc.0123456789abcde", false, "",
         "Missing 'code' parameter."},
        {"second full stop is a query", "a.b.0123456789abcdef0", false, "",
         "Missing 'code' parameter."},
        {"empty code part", ".0123456789abcdef", false, "", "Missing 'code' parameter."},
        {"callback path", "/callback?code=x&state=y#frag", true, "x", "y"},
        {"full address", "http://127.0.0.1:8089/callback?state=s&code=c", true, "c", "s"},
        {"later piece wins", "code=1&code=2&state=s", true, "2", "s"},
        {"percent decoding", "code=%E2%82%AC&state=%41%zz%4", true, "\xE2\x82\xAC", "A%zz%4"},
        {"plus stays", "code=a+b&state=s", true, "a+b", "s"},
        {"invalid utf-8 drops the piece", "code=ok&code=%FF&state=s", true, "ok", "s"},
        {"piece without equals has the empty value", "code&state=s", true, "", "s"},
        {"error without description", "/callback?error=access_denied", false, "",
         "access_denied: Unknown error"},
        {"error wins over code", "error=denied&error_description=User%20said%20no&code=x", false,
         "", "denied: User said no"},
        {"missing state", "code=x", false, "", "Missing 'state' parameter."},
        {"empty", " \n\t", false, "", "Empty callback input."},
        {"only markers", "\x1b[200~\x1b[201~", false, "", "Empty callback input."},
    };
    for (const auto& c : cases) {
        auto got = parse_callback_input(c.input);
        // On a mismatch, show the code or the error that came back instead.
        ASSERT_EQ(got.ok(), c.ok) << c.name << ": " << (got ? got->code : got.error_text());
        if (!c.ok) {
            EXPECT_EQ(got.error_text(), c.state_or_error) << c.name;
            continue;
        }
        EXPECT_EQ(got->code, c.code) << c.name;
        EXPECT_EQ(got->state, c.state_or_error) << c.name;
    }
}

// html_escape rewrites < > " ' and & and leaves other bytes as they are. A request must use
// exactly GET, case included, with path exactly /callback before the query. Every failure is also
// answered to the browser, and error parameters are percent-decoded.
TEST(CallbackAnswers, EscapingAndRequestLines) {
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a> é"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt; é");
    EXPECT_EQ(callback_success_response("http://h:1"),
              "HTTP/1.1 302 Found\r\nLocation: http://h:1/dashboard/\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(callback_failure_response("a<b"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Connection: close\r\n\r\n<h1>Login failed</h1><p>a&lt;b</p>");

    struct Case {
        const char* line;
        std::optional<std::string> code;
        std::optional<std::string> failure;
    } cases[] = {
        {"GET /callback?code=c&state=s HTTP/1.1\r\n", "c", std::nullopt},
        {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt, "Unexpected request path."},
        {"GET /callbackx?code=c&state=s HTTP/1.1\r\n", std::nullopt, "Unexpected request path."},
        {"POST /callback HTTP/1.1\r\n", std::nullopt, "Unsupported method: POST"},
        {"get /callback HTTP/1.1\r\n", std::nullopt, "Unsupported method: get"},
        {"\r\n", std::nullopt, "Unsupported method: "},
        {"GET\r\n", std::nullopt, "Unexpected request path."},
        {"GET /callback HTTP/1.1\r\n", std::nullopt, "Missing 'code' parameter."},
        {"GET /callback?error=x%3Cy HTTP/1.1\r\n", std::nullopt, "x<y: Unknown error"},
    };
    for (const auto& c : cases) {
        auto judged = judge_request_line(c.line);
        EXPECT_EQ(judged.callback.has_value(), c.code.has_value()) << c.line;
        if (judged.callback) {
            EXPECT_EQ(judged.callback->code, *c.code);
        }
        EXPECT_EQ(judged.failure, c.failure) << c.line;
        EXPECT_EQ(judged.answer_failure, c.failure.has_value()) << c.line;
    }
}

// Bytes FB FF FE 00 encode to "-__-AA", showing - and _ in place of + and / with no padding.
// Verifier and state are 86 base64url characters each. The challenge has 43, the unpadded length
// of 32 bytes. Two calls give different secrets.
TEST(Pkce, SecretsAndChallenge) {
    EXPECT_EQ(pkce_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(base64url_no_pad(std::string("\xFB\xFF\xFE\x00", 4)), "-__-AA");
    auto a = make_pkce_secrets();
    auto b = make_pkce_secrets();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (const std::string* s : {&a->verifier, &a->state}) {
        EXPECT_EQ(s->size(), 86u);
        EXPECT_EQ(s->find_first_not_of(alphabet), std::string::npos) << *s;
    }
    EXPECT_EQ(a->challenge.size(), 43u);
    EXPECT_EQ(a->challenge, pkce_challenge(a->verifier));
    EXPECT_NE(a->verifier, a->state);
    EXPECT_NE(a->verifier, b->verifier);
    EXPECT_NE(a->state, b->state);
}

TEST(LoginUrls, RedirectAndAuthorize) {
    // Without a port the redirect URI has no colon. The authorize URL percent-encodes the redirect
    // URI, while - _ ~ in challenge and state pass unchanged.
    EXPECT_EQ(login_redirect_uri(std::nullopt), "http://127.0.0.1/callback");
    EXPECT_EQ(login_redirect_uri(std::uint16_t{40123}), "http://127.0.0.1:40123/callback");
    EXPECT_EQ(login_authorize_url("http://h:1/x", "http://127.0.0.1:8089/callback", "ch-_", "st~"),
              "http://h:1/x/oauth/authorize?response_type=code&client_id=velto-cli&redirect_uri="
              "http%3A%2F%2F127.0.0.1%3A8089%2Fcallback&code_challenge=ch-_&code_challenge_method="
              "S256&state=st~");
}

// Status and reason always lead. The error code is added only when it is a text, and the
// description only after it, so a lone description or a numeric error adds nothing.
TEST(LoginUrls, TokenExchangeRefusal) {
    struct Case {
        long status;
        const char* body;
        const char* detail;
    } cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"expired"})",
         "400 Bad Request: invalid_grant: expired"},
        {400, R"({"error":"invalid_grant"})", "400 Bad Request: invalid_grant"},
        {401, R"({"error_description":"only"})", "401 Unauthorized"},
        {500, "<html>", "500 Internal Server Error"},
        {400, R"({"error":5})", "400 Bad Request"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(token_exchange_refusal(c.status, c.body), c.detail);
}

// A pipe standing in for the terminal: the reader must take its line byte by byte and leave
// everything after it for whoever reads next.
struct InputPipe {
    // pipe() makes fds[0] the read end and fds[1] the write end; -1 marks a closed end so the
    // destructor skips it.
    int fds[2] = {-1, -1};
    InputPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~InputPipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void write(std::string_view text) const {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_writer() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

// The reader takes bytes only up to the newline, so the 17 bytes after it must still be in the
// pipe for the next reader.
TEST(LoginCodeReader, TakesOnlyItsLine) {
    auto wake = platform::make_wake_pipe();
    ASSERT_TRUE(wake);
    InputPipe input;
    input.write("abc.0123456789abcdef\nnext prompt input");
    auto channel = LoginChannel::create();
    {
        LoginChannel::Sender sender(channel);
        read_login_code(sender, {input.fds[0], wake->read_end.get()});
    }
    auto got = channel->wait_first(std::chrono::seconds(5));
    ASSERT_EQ(got.outcome, LoginChannel::Outcome::Message);
    auto* cb = std::get_if<AuthCallback>(&*got.message);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->code, "abc");
    char rest[64] = {0};
    EXPECT_EQ(::read(input.fds[0], rest, sizeof rest), 17);
    EXPECT_STREQ(rest, "next prompt input");
}

// With the writer closed, each read hits end of input and counts as a failed attempt. The first
// two print Invalid login code, and the third sends Too many failed attempts as the channel
// message.
TEST(LoginCodeReader, EndOfInputIsThreeFailures) {
    auto wake = platform::make_wake_pipe();
    ASSERT_TRUE(wake);
    InputPipe input;
    input.close_writer();
    auto channel = LoginChannel::create();
    testing::internal::CaptureStderr();
    {
        LoginChannel::Sender sender(channel);
        read_login_code(sender, {input.fds[0], wake->read_end.get()});
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\x1b[31mInvalid login code.\x1b[39m\n\x1b[31mInvalid login code.\x1b[39m\n");
    auto got = channel->wait_first(std::chrono::seconds(5));
    ASSERT_EQ(got.outcome, LoginChannel::Outcome::Message);
    auto* e = std::get_if<ErrorMessage>(&*got.message);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "Too many failed attempts.");
}

// The thread blocks on an empty pipe until wake is called. It must return without consuming input
// written later. Because it held the last sender copy, the channel then reports Closed.
TEST(LoginCodeReader, WakeUpLeavesTheInputAlone) {
    auto wake = platform::make_wake_pipe();
    ASSERT_TRUE(wake);
    InputPipe input;
    auto channel = LoginChannel::create();
    std::thread reader;
    {
        LoginChannel::Sender sender(channel);
        reader =
            std::thread([s = sender, in = LoginCodeInputs{input.fds[0], wake->read_end.get()}] {
                read_login_code(s, in);
            });
    }
    platform::wake(*wake);
    reader.join();  // returns although no input ever came
    input.write("typed later\n");
    char rest[32] = {0};
    EXPECT_EQ(::read(input.fds[0], rest, sizeof rest), 12);
    // The reader left without a message: the channel is closed.
    EXPECT_EQ(channel->wait_first(std::chrono::seconds(5)).outcome, LoginChannel::Outcome::Closed);
}

// A second sign-in soon after the first must get the preferred port again: the first one's
// answered connection still lingers on it, closed by our side.
TEST(LoopbackListener, PortOfAClosedConnectionCanBeListenedOnAgain) {
    // Port 0 lets the system pick a free port, which is reused below.
    auto listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error_text();
    auto port = platform::bound_port(listener->get());
    ASSERT_TRUE(port);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto conn = platform::accept_connection(listener->get());
    ASSERT_TRUE(conn);
    platform::send_all(conn->get(), "HTTP/1.1 302 Found\r\n\r\n");
    // The server side closes before the client; the client then reads until end of input and
    // closes too.
    conn->reset();  // our side closes first, as the callback server does
    char buf[64];
    while (::read(client, buf, sizeof buf) > 0) {
    }
    ::close(client);
    listener->reset();

    // The same port must accept a new listener although the closed connection may still be held by
    // the system.
    auto again = platform::listen_loopback(*port);
    EXPECT_TRUE(again) << again.error_text();
}

// wait_first times out while a sender lives and nothing was sent; with two messages queued it
// returns the first.
TEST(LoginChannelWait, TimesOutWhileASenderLives) {
    auto channel = LoginChannel::create();
    LoginChannel::Sender sender(channel);
    EXPECT_EQ(channel->wait_first(std::chrono::milliseconds(1)).outcome,
              LoginChannel::Outcome::TimedOut);
    sender.send(AuthCallback{"c", "s"});
    sender.send(error("later"));
    auto got = channel->wait_first(std::chrono::milliseconds(1));
    ASSERT_EQ(got.outcome, LoginChannel::Outcome::Message);
    EXPECT_TRUE(std::holds_alternative<AuthCallback>(*got.message));
}

}  // namespace
}  // namespace velto
