/*
 * Runs the browser login. It makes PKCE secrets, opens a loopback listener, prints and opens the
 * authorize URL, then waits up to 300 seconds for the first message posted to a LoginChannel by
 * either of two threads: a callback server on the listener or a reader of pasted login codes on
 * standard input. After the wait the main thread sets a shared stop flag, wakes both threads
 * through a pipe and joins them. It then checks the returned state against its own and exchanges
 * the code at the token endpoint, saving the tokens into the CLI config.
 */
#include "auth/login.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "auth/login_channel.h"
#include "auth/pkce.h"
#include "config/config.h"
#include "http/http.h"
#include "platform/loopback.h"
#include "platform/process.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

constexpr std::uint16_t kPreferredPort = 8089;
// The timeout message divides this by 60, giving "5 minutes".
constexpr int kWaitSeconds = 300;
constexpr const char* kClientId = "velto-cli";

// port is the port actually bound, which differs from kPreferredPort after the fallback.
struct Listener {
    platform::UniqueFd fd;
    std::uint16_t port = 0;
};

// 8089 when free, else any port; no listener at all when neither works.
std::optional<Listener> open_listener() {
    auto fd = platform::listen_loopback(kPreferredPort);
    // Port 0 lets the system pick any free port; bound_port then reads which one was given.
    if (!fd) fd = platform::listen_loopback(0);
    if (!fd) return std::nullopt;
    auto port = platform::bound_port(fd->get());
    if (!port) return std::nullopt;
    return Listener{std::move(*fd), *port};
}

// redirect_uri must be the exact string used in the authorize URL; OAuth checks that they match.
Result<void> exchange_code(const std::string& code, const std::string& redirect_uri,
                           const std::string& verifier) {
    VELTO_TRY_ASSIGN(base, api_base_url());
    HttpRequest req;
    req.method = "POST";
    req.url = base + "/oauth/token";
    set_form_body(req, {{"grant_type", "authorization_code"},
                        {"code", code},
                        {"redirect_uri", redirect_uri},
                        {"code_verifier", verifier},
                        {"client_id", kClientId}});
    req.secret_body = true;
    auto sent = http_exchange(req);
    // body_failed is tested before the response itself, as in exchange_request.
    if (sent.body_failed) return error("Failed to read response: {}", sent.response.error());
    auto& resp = sent.response;
    if (!resp) return error("Token exchange failed: {}", resp.error());
    if (resp->status < 200 || resp->status > 299) {
        return error("Token exchange failed: {}", token_exchange_refusal(resp->status, resp->body));
    }
    auto token = read_token_response(resp->body);
    if (!token) return error("Invalid token response: {}", token.error());
    // read_token_response allows a missing refresh token, but login needs one, since
    // session_active depends on it.
    if (!token->refresh_token) return error("No refresh token in response.");

    // The config is loaded only after a valid answer, and only the token fields and the
    // organisation are replaced.
    VELTO_TRY_ASSIGN(config, load_cli_config());
    auto expires_at = expiry_time(unix_now(), token->expires_in);
    // Both expiries are computed before any field is set, so an out-of-range lifetime leaves the
    // config untouched.
    if (!expires_at) return error("Invalid token response: expires_in is out of range");
    auto refresh_expires_at = expiry_time(unix_now(), token->refresh_expires_in);
    if (!refresh_expires_at) {
        return error("Invalid token response: refresh_expires_in is out of range");
    }
    config.access_token = token->access_token;
    config.refresh_token = *token->refresh_token;
    config.expires_at = *expires_at;
    config.refresh_expires_at = *refresh_expires_at;
    // Without an org_id in the answer, the organisation already stored is kept.
    if (token->org_id) config.org_id = *token->org_id;
    if (auto saved = save_cli_config(config); !saved) {
        return error("Could not save credentials: {}", saved.error());
    }
    return success();
}

}  // namespace

std::string login_redirect_uri(std::optional<std::uint16_t> port) {
    if (!port) return "http://127.0.0.1/callback";
    return "http://127.0.0.1:" + std::to_string(*port) + "/callback";
}

// The challenge and state come from make_pkce_secrets; the challenge method is fixed to S256.
std::string login_authorize_url(std::string_view base_url, std::string_view redirect_uri,
                                std::string_view challenge, std::string_view state) {
    return std::string(base_url) +
           "/oauth/authorize?response_type=code&client_id=" + url_encode_component(kClientId) +
           "&redirect_uri=" + url_encode_component(redirect_uri) +
           "&code_challenge=" + url_encode_component(challenge) +
           "&code_challenge_method=S256&state=" + url_encode_component(state);
}

// Status 400 with body {"error":"invalid_grant"} gives "400 Bad Request: invalid_grant". The
// description is added only after an error name, and an unparsable body leaves the status alone.
Shown token_exchange_refusal(long status, std::string_view body) {
    Shown detail = one_line(status_with_reason(status));
    auto parsed = read_oauth_error(body);
    if (parsed && parsed->error) {
        detail += shown(": {}", *parsed->error);
        if (parsed->error_description) detail += shown(": {}", *parsed->error_description);
    }
    return detail;
}

Result<void> run_login(bool no_launch_browser) {
    VELTO_TRY_ASSIGN(base, api_base_url());
    VELTO_TRY_ASSIGN(secrets, make_pkce_secrets());

    std::optional<Listener> listener;
    // With no_launch_browser there is no listener, so the redirect URI has no port and only the
    // stdin reader runs.
    if (!no_launch_browser) listener = open_listener();
    std::string redirect_uri =
        login_redirect_uri(listener ? std::optional<std::uint16_t>(listener->port) : std::nullopt);
    std::string url = login_authorize_url(base, redirect_uri, secrets.challenge, secrets.state);

    if (no_launch_browser) {
        print_out("Visit the following URL to log in:\n\n  {}\n\n", url);
        print_out("Enter the login code from your browser.\n");
    } else {
        print_out("Opening browser to log in...\n");
        print_out("If the browser doesn't open, visit:\n\n  {}\n\n", url);
        (void)platform::open_browser(url);
        print_out(
            "Waiting for browser sign-in. If it doesn't complete, paste the login code from your "
            "browser.\n");
    }

    // Both producers also watch this pipe, so neither is left blocked (the reader in a read of
    // standard input, where it would take keys meant for later prompts) once the wait is over.
    VELTO_TRY_ASSIGN(wake_pipe, platform::make_wake_pipe());
    // The channel's sender count tracks the live producers, so wait_first can report Closed when
    // both end without sending.
    auto channel = LoginChannel::create();
    std::atomic<bool> stop{false};
    std::thread reader;
    std::thread server;
    {
        // The main thread's sender exists only inside this block; each thread holds its own copy,
        // which raises the count before the block's sender is destroyed.
        LoginChannel::Sender sender(channel);
        LoginCodeInputs reader_in{0, wake_pipe.read_end.get()};
        // Input fd 0 is standard input.
        reader = std::thread([s = sender, reader_in] { read_login_code(s, reader_in); });
        if (listener) {
            CallbackServerInputs server_in;
            server_in.listen_fd = listener->fd.get();
            server_in.wake_fd = wake_pipe.read_end.get();
            server_in.base_url = base;
            // Lets the server stay silent about failures that happen after the wait is over.
            server_in.stop = &stop;
            try {
                server =
                    std::thread([s = sender, server_in] { run_callback_server(s, server_in); });
            } catch (...) {
                // Not starting a producer is an internal failure; the reader must not outlive it.
                platform::wake(wake_pipe);
                reader.join();
                throw;
            }
        }
    }  // the main thread's own sender is gone: the channel closes with the producers

    auto received = channel->wait_first(std::chrono::seconds(kWaitSeconds));
    // stop is set before the wake, so a server that wakes mid-read sees it and reports nothing.
    stop.store(true);
    platform::wake(wake_pipe);
    // The server thread exists only when a listener was opened; the reader always does.
    if (server.joinable()) server.join();
    reader.join();
    print_out("\n");

    switch (received.outcome) {
        case LoginChannel::Outcome::TimedOut:
            return error("Login timed out after {} minutes.", kWaitSeconds / 60);
        case LoginChannel::Outcome::Closed:
            return error("Login channel closed.");
        case LoginChannel::Outcome::Message:
            break;
    }
    // A message is either an ErrorMessage, such as the reader's "Too many failed attempts.", or an
    // AuthCallback.
    if (auto* err = std::get_if<ErrorMessage>(&*received.message)) {
        return error("Login failed: {}", *err);
    }
    const auto& callback = std::get<AuthCallback>(*received.message);
    // The state must be the one generated for this login, whether it came from the browser or from
    // a pasted code.
    if (callback.state != secrets.state) {
        return error("Login failed: State mismatch - possible CSRF attack.");
    }
    // The same redirect_uri as in the authorize URL is sent back.
    if (auto done = exchange_code(callback.code, redirect_uri, secrets.verifier); !done) {
        return error("Login failed: {}", done.error());
    }
    print_out("{}\n", style::bold("Logged in successfully!"));
    return success();
}

void print_login_hint() {
    print_out("\n{} run {} to scaffold a new project.\n", style::dim("Tip:"),
              style::cyan("velto create"));
}

}  // namespace velto
