// The two producers that race to deliver a sign-in result: the loopback callback server and
// the pasted login code, both sending into one channel that the waiting thread reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "http/http.h"  // html_escape, for the failure page

namespace velto {

struct AuthCallback {
    std::string code;
    std::string state;
};

using LoginMessage = std::variant<AuthCallback, ErrorMessage>;

// An unbounded multi-producer channel with one receiver. It counts as closed once every
// sender is gone.
class LoginChannel {
  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<LoginChannel> channel);
        Sender(const Sender& other);
        Sender& operator=(const Sender&) = delete;
        ~Sender();
        // Nobody listening any more is not an error for the producers.
        void send(LoginMessage message) const;

      private:
        std::shared_ptr<LoginChannel> channel_;
    };

    enum class Outcome { Message, TimedOut, Closed };
    struct Received {
        Outcome outcome = Outcome::Closed;
        std::optional<LoginMessage> message;
    };

    static std::shared_ptr<LoginChannel> create() { return std::make_shared<LoginChannel>(); }
    // The first message, or why none came.
    Received wait_first(std::chrono::milliseconds limit);

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<LoginMessage> queue_;
    int senders_ = 0;
};

// A pasted login code ("code.state"), a callback address or a bare query.
Result<AuthCallback> parse_callback_input(std::string_view input);

// The whole HTTP answer the callback server writes for a request line's outcome.
std::string callback_success_response(std::string_view base_url);
std::string callback_failure_response(std::string_view message);

// What one browser connection amounts to: the callback, a failure to report (with or
// without an answer page), or nothing at all (silence, timeout, the wake-up).
struct CallbackRequest {
    std::optional<AuthCallback> callback;
    std::optional<std::string> failure;
    bool answer_failure = false;  // the failure also gets the 400 page
};
// Judges one request line (without its line end).
CallbackRequest judge_request_line(std::string_view line);

struct CallbackServerInputs {
    int listen_fd = -1;
    int wake_fd = -1;  // readable once the sign-in stops waiting
    std::string base_url;
    const std::atomic<bool>* stop = nullptr;
    int read_limit_ms = 30'000;
};
// Accepts one connection, answers it, and sends the callback on success.
void run_callback_server(const LoginChannel::Sender& sender, const CallbackServerInputs& in);

struct LoginCodeInputs {
    int input_fd = 0;
    int wake_fd = -1;  // readable once the sign-in stops waiting: the reader leaves at once
};
// Up to three attempts at a pasted login code. Reads the input with read(2) one byte at a
// time, so nothing beyond the line it needs is taken from the terminal.
void read_login_code(const LoginChannel::Sender& sender, const LoginCodeInputs& in);

}  // namespace velto
