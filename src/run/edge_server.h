// The on-device road of `velto run --edge`: the local server `velto-edge` beside the agent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace velto {

// The server listens on 127.0.0.1 at this port.
inline constexpr std::uint16_t kEdgeServerPort = 8080;
inline constexpr const char* kEdgeServerUrl = "http://127.0.0.1:8080";
inline constexpr const char* kEdgeLocalApiKey = "qrx-loop";

// Every wait of the runner; tests shorten them.
struct EdgeTimings {
    std::chrono::milliseconds health_deadline{120'000};
    std::chrono::milliseconds health_poll{500};
    long health_timeout_seconds = 2;
    std::chrono::milliseconds relay_end_wait{1'000};
    std::chrono::milliseconds relay_end_poll{20};
    std::chrono::milliseconds supervision_poll{100};
    // How long the agent's error stream is still passed on after the agent has ended.
    std::chrono::milliseconds agent_output_grace{1'000};
    std::chrono::milliseconds stop_wait{3'000};
    std::chrono::milliseconds stop_poll{100};
};

struct EdgeServerSettings {
    std::filesystem::path binary;
    // The server's port on 127.0.0.1: taken by another program, that one would answer the
    // health check in the server's place, so the start stops first.
    std::uint16_t port = kEdgeServerPort;
    std::string base_url = kEdgeServerUrl;  // the health check asks base_url + "/healthz"
    EdgeTimings timings;
};

// What the relay remembers of the server's error stream.
struct EdgeOutput {
    std::mutex lock;
    std::deque<std::string> recent;        // last 12 non-blank lines
    std::vector<std::string> error_lines;  // the current error block, at most 20 lines
    std::atomic<bool> finished{false};     // the relay reached the end of the stream
    std::atomic<bool> ready{false};        // the health check answered
    bool error_mode = false;               // relay thread only
};

// The running server; releasing it stops the server.
class EdgeServer {
  public:
    EdgeServer() = default;
    EdgeServer(platform::Child child, platform::UniqueFd watchdog,
               std::shared_ptr<EdgeOutput> output, EdgeTimings timings);
    EdgeServer(EdgeServer&& other) noexcept;
    EdgeServer& operator=(EdgeServer&& other) noexcept;
    EdgeServer(const EdgeServer&) = delete;
    EdgeServer& operator=(const EdgeServer&) = delete;
    ~EdgeServer();

    platform::Child child;
    platform::UniqueFd watchdog;  // write end of the server's standard input; closing it asks
                                  // the server to stop
    std::shared_ptr<EdgeOutput> output;
    EdgeTimings timings;
};

// VELTO_BINARY when set and not empty, else <config base>/.velto/bin/velto-edge.
std::filesystem::path edge_binary_path();

// With `signals`, a Ctrl-C or a termination while the server starts stops it and ends the
// start with "Cancelled".
Result<EdgeServer> start_edge_server(platform::ChildSignals* signals = nullptr);
Result<EdgeServer> start_edge_server_with(const EdgeServerSettings& settings,
                                          platform::ChildSignals* signals = nullptr);
// Closes the watchdog, waits for the server to leave, kills it when it does not.
void stop_edge_server(EdgeServer& server);

// The agent's view of the local server: VELTO_BASE_URL, VELTO_API_KEY, VELTO_EDGE.
std::vector<std::pair<std::string, std::string>> edge_agent_env(
    std::string_view base_url = kEdgeServerUrl);

enum class EdgeRunEnd {
    Success,
    // The agent failed after reporting the missing wakeword module; the hint is printed and
    // the program should end with status 1 without another message.
    WakewordFailure,
};
// Supervises agent and server until one ends; the server is stopped on every road. SIGTERM
// and SIGHUP are passed on to the agent; Ctrl-C reaches it from the terminal, and its end then
// counts as success. Without `signals` (their install failed) nothing is passed on.
Result<EdgeRunEnd> run_edge_agent(EdgeServer server, platform::Child agent,
                                  platform::ChildSignals* signals = nullptr);

// Everything `velto run --edge` does after the argument record is read.
Result<void> run_agent_on_device(const std::optional<std::string>& target,
                                 const std::vector<std::string>& args);

// --- the pieces, exposed for their tests ------------------------------------------------------

// What a terminal would show of one raw output line, without escape sequences.
std::string clean_edge_line(std::string_view raw);
bool is_edge_error_line(std::string_view cleaned);
// Records one raw line; returns the text to print on standard error (with its line end), if any.
std::optional<Shown> relay_edge_line(EdgeOutput& output, std::string_view raw);
Shown diagnose_edge_failure(const Showable& headline, EdgeOutput& output,
                            const std::filesystem::path& server_path, bool exited);

bool is_missing_wakeword_error(std::string_view text);
// Passes the agent's standard error through, except tracebacks about the missing wakeword
// module. feed() takes one raw line (with its line end) and returns what to write now.
class AgentStderrFilter {
  public:
    std::string feed(std::string_view raw_line);
    std::string finish();
    bool wakeword_missing() const { return wakeword_missing_; }

  private:
    std::string flush_held();
    bool in_block_ = false;
    bool block_marked_ = false;
    bool seen_traceback_ = false;
    bool wakeword_missing_ = false;
    std::vector<std::string> held_;
};
Shown wakeword_hint();

}  // namespace velto
