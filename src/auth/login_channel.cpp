/*
 * Provides the channel and the two producers of the login wait. LoginChannel is a mutex-guarded
 * queue plus a count of live senders: copying a Sender raises the count, and destroying one lowers
 * it and wakes the waiter. wait_first therefore yields the first queued message, Closed once every
 * sender is gone with nothing queued, or TimedOut. run_callback_server accepts one connection,
 * reads a single request line, answers the browser with a redirect or an error page and sends the
 * callback; read_login_code reads pasted lines, giving three attempts. Both block only in
 * wait_readable together with the wake fd, so a wake ends either.
 */
#include "auth/login_channel.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "http/http.h"
#include "platform/loopback.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

// Also the size of the stack buffer the request line is read into.
constexpr std::size_t kRequestLineLimit = std::size_t{8} * 1024;
constexpr std::size_t kLoginCodeLineLimit = std::size_t{64} * 1024;
// The drain limits passed to finish_connection after each answer.
constexpr int kDrainMs = 1000;
constexpr std::size_t kDrainBytes = std::size_t{64} * 1024;
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Malformed escapes are kept literally and '+' is not turned into a space: "a%2Fb" gives "a/b",
// "%zz" stays "%zz".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Accepts "CODE.STATE" split at the first dot, with no query characters or spaces, a non-empty
// code and a state of at least 16 characters with no further dot. "abc.0123456789abcdef" gives
// code "abc"; "abc.def" is rejected and parsed as a query instead.
bool is_login_code_form(std::string_view text, AuthCallback& out) {
    if (text.find_first_of("?=&/ ") != std::string_view::npos) return false;
    auto dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view state = text.substr(dot + 1);
    if (state.size() < 16 || state.find('.') != std::string_view::npos) return false;
    out = AuthCallback{std::string(text.substr(0, dot)), std::string(state)};
    return true;
}

}  // namespace

LoginChannel::Sender::Sender(std::shared_ptr<LoginChannel> channel) : channel_(std::move(channel)) {
    std::lock_guard<std::mutex> g(channel_->lock_);
    ++channel_->senders_;
}

LoginChannel::Sender::Sender(const Sender& other) : channel_(other.channel_) {
    std::lock_guard<std::mutex> g(channel_->lock_);
    ++channel_->senders_;
}

// The notify lets wait_first see senders_ reach zero and return Closed without waiting out the
// limit.
LoginChannel::Sender::~Sender() {
    std::lock_guard<std::mutex> g(channel_->lock_);
    --channel_->senders_;
    channel_->changed_.notify_all();
}

void LoginChannel::Sender::send(LoginMessage message) const {
    std::lock_guard<std::mutex> g(channel_->lock_);
    channel_->queue_.push_back(std::move(message));
    channel_->changed_.notify_all();
}

LoginChannel::Received LoginChannel::wait_first(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(lock_);
    // ready is false only when the limit passed with the predicate still false.
    bool ready = changed_.wait_for(g, limit, [&] { return !queue_.empty() || senders_ == 0; });
    Received out;
    // A queued message wins even when every sender is already gone.
    if (!queue_.empty()) {
        out.outcome = Outcome::Message;
        out.message = std::move(queue_.front());
        queue_.pop_front();
    } else {
        out.outcome = ready ? Outcome::Closed : Outcome::TimedOut;
    }
    return out;
}

Result<AuthCallback> parse_callback_input(std::string_view input) {
    std::string_view text = trim_unicode_whitespace(input);
    // At most one paste marker is removed from each end, then the text is trimmed again.
    if (text.substr(0, kPasteStart.size()) == kPasteStart) text.remove_prefix(kPasteStart.size());
    if (text.size() >= kPasteEnd.size() && text.substr(text.size() - kPasteEnd.size()) == kPasteEnd)
        text.remove_suffix(kPasteEnd.size());
    text = trim_unicode_whitespace(text);
    if (text.empty()) return error("Empty callback input.");

    AuthCallback code;
    if (is_login_code_form(text, code)) return code;

    // Text without a '?' is taken whole as the query, so a pasted "code=x&state=y" also works; a
    // '#' fragment is cut off.
    std::string_view query = text;
    if (auto q = query.find('?'); q != std::string_view::npos) query = query.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);

    std::map<std::string, std::string> params;
    std::size_t start = 0;
    for (;;) {
        auto amp = query.find('&', start);
        std::string_view piece =
            query.substr(start, amp == std::string_view::npos ? amp : amp - start);
        auto eq = piece.find('=');
        std::string name = percent_decode(piece.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? "" : percent_decode(piece.substr(eq + 1));
        // A later duplicate key overwrites an earlier one, a piece without '=' gets an empty
        // value, and a pair that decodes to invalid UTF-8 is dropped.
        if (is_valid_utf8(name) && is_valid_utf8(value)) params[name] = value;
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    // An error parameter takes precedence over any code that came with it.
    if (auto err = params.find("error"); err != params.end()) {
        auto desc = params.find("error_description");
        return error("{}: {}", err->second,
                     (desc != params.end() ? desc->second : "Unknown error"));
    }
    auto c = params.find("code");
    if (c == params.end()) return error("Missing 'code' parameter.");
    auto s = params.find("state");
    if (s == params.end()) return error("Missing 'state' parameter.");
    return AuthCallback{c->second, s->second};
}

std::string callback_success_response(std::string_view base_url) {
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(base_url) +
           "/dashboard/\r\nConnection: close\r\n\r\n";
}

// The message is HTML-escaped before it goes into the page.
std::string callback_failure_response(std::string_view message) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Connection: close\r\n\r\n<h1>Login failed</h1><p>" +
           html_escape(message) + "</p>";
}

// The whole target goes to parse_callback_input, which keeps only what follows '?'; a bare
// "/callback" therefore fails with "Missing 'code' parameter.". answer_failure is cleared only on
// success.
CallbackRequest judge_request_line(std::string_view line) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto next_word = [&](std::string_view& rest) {
        std::size_t i = 0;
        while (i < rest.size() && is_space(rest[i]))
            ++i;
        std::size_t j = i;
        while (j < rest.size() && !is_space(rest[j]))
            ++j;
        std::string_view word = rest.substr(i, j - i);
        rest.remove_prefix(j);
        return word;
    };
    std::string_view rest = line;
    std::string_view method = next_word(rest);
    std::string_view target = next_word(rest);
    CallbackRequest out;
    out.answer_failure = true;
    if (method != "GET") {
        out.failure = "Unsupported method: " + std::string(method);
    } else if (target != "/callback" && target.substr(0, 10) != "/callback?") {
        out.failure = "Unexpected request path.";
    } else if (auto parsed = parse_callback_input(target); !parsed) {
        out.failure = parsed.error_text();
    } else {
        out.callback = std::move(*parsed);
        out.answer_failure = false;
    }
    return out;
}

void run_callback_server(const LoginChannel::Sender& sender, const CallbackServerInputs& in) {
    // Once the wait is over, failures are no longer printed.
    auto report = [&](const Shown& text) {
        if (in.stop && in.stop->load()) return;
        print_err("{} {}\n", style::red("Browser sign-in failed:"), text);
    };

    // A wake before any connection ends the server quietly.
    auto waited = platform::wait_readable(in.listen_fd, in.wake_fd, -1);
    if (waited == platform::WaitResult::Woken) return;
    // Only one connection is ever accepted; a failure ends the server without sending, leaving the
    // login to the reader.
    auto conn = platform::accept_connection(in.listen_fd);
    if (!conn) return report(shown("Failed to accept connection: {}", conn.error()));
    int fd = conn->get();

    // The request line only, at most 8 KiB of it, within the read limit as a whole.
    std::string line;
    char buf[kRequestLineLimit];
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // left is recomputed on each pass, so all reads together share in.read_limit_ms.
        int left = in.read_limit_ms - static_cast<int>(spent.count());
        if (left <= 0) return;
        auto ready = platform::wait_readable(fd, in.wake_fd, left);
        if (ready == platform::WaitResult::TimedOut || ready == platform::WaitResult::Woken) return;
        // A read never asks for more than the rest of the 8 KiB, so line never grows past the
        // limit.
        std::size_t room = kRequestLineLimit - line.size();
        auto got = platform::read_some(fd, buf, room);
        if (!got) {
            // A "would block" read ends the server quietly.
            if (got.error_text() == "would block") return;
            return report(shown("Failed to read request: {}", got.error()));
        }
        if (*got == 0) {
            if (line.empty()) return;
            break;  // the peer closed mid-line: what came is the line
        }
        std::string_view chunk(buf, *got);
        auto lf = chunk.find('\n');
        // Bytes after the first newline are discarded.
        line.append(chunk.substr(0, lf == std::string_view::npos ? chunk.size() : lf + 1));
        if (lf != std::string_view::npos) break;
        if (line.size() >= kRequestLineLimit) {
            return report(shown("Failed to read request: request line longer than 8 KiB"));
        }
    }
    if (!is_valid_utf8(line)) {
        return report(shown("Failed to read request: stream did not contain valid UTF-8"));
    }

    CallbackRequest judged = judge_request_line(line);
    if (judged.callback) {
        platform::send_all(fd, callback_success_response(in.base_url));
    } else {
        // Told on the terminal before the browser gets its page, so the line is never lost to
        // a sign-in that a pasted code completes in the meantime.
        report(one_line(*judged.failure));
        if (judged.answer_failure) {
            platform::send_all(fd, callback_failure_response(*judged.failure));
        }
    }
    // The callback is sent only after the answer is out and the connection is finished and closed.
    platform::finish_connection(fd, kDrainMs, kDrainBytes);
    conn->reset();
    if (judged.callback) sender.send(std::move(*judged.callback));
}

void read_login_code(const LoginChannel::Sender& sender, const LoginCodeInputs& in) {
    // Reads one byte at a time, so nothing past the newline is taken from the input.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        print_out("{} ", style::yellow("Login code:"));
        std::string line;
        bool too_long = false;
        for (;;) {
            auto ready = platform::wait_readable(in.input_fd, in.wake_fd, -1);
            // A wake or any other non-Ready result ends the reader without sending.
            if (ready != platform::WaitResult::Ready) return;
            char byte = 0;
            auto got = platform::read_some(in.input_fd, &byte, 1);
            if (!got) return;
            // At end of input the line ends; later attempts then read empty lines, so they fail
            // until the third sends the error.
            if (*got == 0) break;
            // Bytes past 64 KiB are dropped, but the line is still read to its newline and then
            // counts as a failed attempt.
            if (line.size() < kLoginCodeLineLimit) {
                line += byte;
            } else {
                too_long = true;
            }
            if (byte == '\n') break;
        }
        // A line with invalid UTF-8 ends the reader without sending or retrying.
        if (!is_valid_utf8(line)) return;
        auto parsed =
            too_long ? Result<AuthCallback>(error("too long")) : parse_callback_input(line);
        if (parsed) {
            sender.send(std::move(*parsed));
            return;
        }
        if (attempt < 3) {
            print_err("{}\n", style::red("Invalid login code."));
        } else {
            // run_login reports this as "Login failed: Too many failed attempts."
            sender.send(error("Too many failed attempts."));
        }
    }
}

}  // namespace velto
