/*
 * Starts the velto-edge server as a child process, waits until its health URL answers, then
 * supervises the user's Python agent beside it until one of the two ends. The server's standard
 * error is read on a detached thread into a shared EdgeOutput (recent lines, error lines, the
 * ready and finished flags), and the same record later builds the diagnosis when starting fails.
 * The agent's standard error goes through a filter thread that holds back Python traceback blocks
 * about the missing wakeword module and reports through AgentFilterState that one was seen. The
 * order is fixed: check the platform, the binary and the port, start the server, then spawn the
 * agent; releasing an EdgeServer stops it.
 */
#include "run/edge_server.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "core/utf8.h"
#include "edge/platform_gate.h"
#include "http/http.h"
#include "platform/env_vars.h"
#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/loopback.h"
#include "project/languages.h"
#include "project/project_config.h"
#include "run/run.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How many non-blank server lines `recent` keeps; past 12 the oldest is dropped.
constexpr std::size_t kRecentLines = 12;
// Cap on lines kept after an error line; further lines are not stored, so the first 20 of the
// error survive.
constexpr std::size_t kErrorLines = 20;
// Bytes asked of one read; a longer line simply builds up over several fills.
constexpr std::size_t kReadBuffer = 8192;

// The agent's standard error, passed on as it comes: it is the user's own program talking
// (colours and all), only its tracebacks about the missing wakeword module held back.
void relay_agent_output(std::string_view text) {
    // The filter returns empty text while it holds lines back, which is often, so nothing is
    // printed then.
    if (text.empty()) return;
    print_err(pass_through(text));
}

// Bytes in the character that starts with `lead` (the text is well-formed UTF-8).
std::size_t char_length(unsigned char lead) {
    // Classifies by the high bits of the lead byte: 0xE2 gives 3, 0xC3 gives 2; a continuation
    // byte (0x80–0xBF) or plain ASCII gives 1.
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Drops every trailing CR and LF, so "ok\r\n" and "ok\n\n" both become "ok".
std::string strip_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool is_ascii_space(char c) {
    // The six characters the C locale treats as space.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the text starts with a white-space character (Unicode's White_Space set).
bool starts_with_space(std::string_view s) {
    if (s.empty()) return false;
    if (is_ascii_space(s[0])) return true;
    // The non-ASCII White_Space code points as UTF-8, matched as byte prefixes of the text.
    static constexpr const char* kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                            "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                            "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                            "\u2029", "\u202F", "\u205F", "\u3000"};
    for (const char* w : kWide)
        if (s.starts_with(w)) return true;
    return false;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// When the process did not exit normally, `code` is read as the signal that ended it, e.g. "signal
// 9" rather than "exit code 9".
std::string exit_words(const platform::ExitStatus& status) {
    if (!status.exited) return "signal " + std::to_string(status.code);
    return "exit code " + std::to_string(status.code);
}

// Reads a descriptor line by line (a line keeps its line feed; the last may have none).
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line, or nothing at the end of the stream or on a read failure.
    std::optional<std::string> next() {
        // Serves complete lines first and reads only when none is buffered; at the end an
        // unterminated tail comes out once, after which the buffer is empty and the next call
        // returns nothing.
        for (;;) {
            if (auto line = take_line()) return line;
            if (!fill()) {
                if (pending_.empty()) return std::nullopt;
                return take_rest();
            }
        }
    }
    // Reads once; false at the end of the stream.
    bool fill() {
        // The end is sticky: once seen, no read is attempted again.
        if (eof_) return false;
        char buf[kReadBuffer];
        auto got = platform::read_fd(fd_, buf, sizeof buf);
        // A failed read is treated like the end of the stream, so a reader never reports an error,
        // only stops.
        if (!got || *got == 0) {
            eof_ = true;
            return false;
        }
        pending_.append(buf, *got);
        return true;
    }
    // A complete line already read, if any.
    std::optional<std::string> take_line() {
        auto nl = pending_.find('\n');
        if (nl == std::string::npos) return std::nullopt;
        // The line keeps its '\n'; callers strip it themselves.
        std::string line = pending_.substr(0, nl + 1);
        pending_.erase(0, nl + 1);
        return line;
    }
    // Leaves the buffer empty, so the tail cannot be returned twice.
    std::string take_rest() { return std::exchange(pending_, {}); }

  private:
    int fd_;
    std::string pending_;
    bool eof_ = false;
};

// Runs on a detached thread and owns the server's stderr end; `output` is shared, so the record
// outlives the EdgeServer if the thread is still reading.
void relay_edge_stderr(platform::UniqueFd fd, const std::shared_ptr<EdgeOutput>& output) {
    LineReader reader(fd.get());
    while (auto line = reader.next()) {
        if (auto relayed = relay_edge_line(*output, *line)) print_err(*relayed);
    }
    // The descriptor is closed before `finished` is set, so a waiter that sees `finished` knows no
    // more lines will arrive.
    fd.reset();
    output->finished.store(true);
}

void wait_for_relay_end(EdgeOutput& output, const EdgeTimings& timings) {
    // A bounded wait: at the deadline it returns even if the relay is still reading, and the
    // diagnosis is built from what has arrived so far.
    auto deadline = std::chrono::steady_clock::now() + timings.relay_end_wait;
    while (!output.finished.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(timings.relay_end_poll);
}

// Two separate failures: the check itself failing, and the port being taken, each with its own
// message.
Result<void> ensure_port_free(std::uint16_t port) {
    const std::string where = "127.0.0.1:" + std::to_string(port);
    auto free = platform::loopback_port_free(port);
    if (!free) return error("could not check that {} is free: {}", where, free.error());
    if (!*free)
        return error(
            "{} is already in use by another program; velto-edge needs that port. Stop that "
            "program and try again.",
            where);
    return success();
}

bool health_answers(const std::string& url, long timeout_seconds) {
    HttpRequest req;
    req.url = url;
    req.timeout_seconds = timeout_seconds;
    auto resp = http_send(req);
    // A failed request and any status outside 200–299 both count as not answering.
    return resp && resp->status >= 200 && resp->status <= 299;
}

// Shared by the supervision loop and the filter thread: `agent_ended` is written by the loop and
// read by the filter, `wakeword_missing` the other way round.
struct AgentFilterState {
    std::atomic<bool> agent_ended{false};
    std::atomic<bool> wakeword_missing{false};
};

// Runs until the stream ends, or until the agent has ended and nothing more is waiting (or a
// short grace has passed): a grandchild that inherited the pipe must not keep the run alive,
// however much it writes.
void filter_agent_stderr(platform::UniqueFd fd, AgentFilterState& state, EdgeTimings timings) {
    AgentStderrFilter filter;
    LineReader reader(fd.get());
    bool open = true;
    std::optional<std::chrono::steady_clock::time_point> ended_at;
    while (open) {
        // The grace starts the first time the end is seen; after `agent_output_grace` the loop
        // stops even if the pipe is still busy.
        if (state.agent_ended.load()) {
            auto now = std::chrono::steady_clock::now();
            if (!ended_at) ended_at = now;
            if (now - *ended_at >= timings.agent_output_grace) break;
        }
        auto poll = timings.supervision_poll;
        auto readable = platform::wait_readable(fd.get(), static_cast<int>(poll.count()));
        // A failed wait ends the loop just as the end of the stream does; what is buffered is
        // still relayed below.
        if (!readable) break;
        if (!*readable) {
            // Nothing waiting and the agent gone: no reason to wait out the grace.
            if (state.agent_ended.load()) break;
            continue;
        }
        // The lines already read are still relayed before `open` ends the loop.
        open = reader.fill();
        while (auto line = reader.take_line())
            relay_agent_output(filter.feed(*line));
        if (filter.wakeword_missing()) state.wakeword_missing.store(true);
    }
    // An unterminated last line is fed as a line of its own, then finish() releases a traceback
    // block the stream ended in.
    std::string rest = reader.take_rest();
    if (!rest.empty()) relay_agent_output(filter.feed(rest));
    relay_agent_output(filter.finish());
    if (filter.wakeword_missing()) state.wakeword_missing.store(true);
}

// Installs the signal scope into `holder`; without one the run goes on, with a warning.
platform::ChildSignals* watch_signals(std::optional<platform::ChildSignals>& holder) {
    // On success the scope lives in `holder`, and the returned pointer is valid only while
    // `holder` is; a null return makes the callers sleep instead of waiting on signals.
    auto installed = platform::ChildSignals::install();
    if (!installed) {
        print_err(
            "warning: failed to install Ctrl-C handler: {}; child may not shut down cleanly\n",
            installed.error());
        return nullptr;
    }
    holder.emplace(std::move(*installed));
    return &*holder;
}

}  // namespace

// --- the server record ------------------------------------------------------------------------

EdgeServer::EdgeServer(platform::Child c, platform::UniqueFd w, std::shared_ptr<EdgeOutput> o,
                       EdgeTimings t)
    : child(std::move(c)), watchdog(std::move(w)), output(std::move(o)), timings(t) {}

// The source's child is replaced by a default Child rather than left moved-from, so the source's
// destructor runs stop_edge_server on that default.
EdgeServer::EdgeServer(EdgeServer&& other) noexcept
    : child(std::exchange(other.child, platform::Child{})),
      watchdog(std::move(other.watchdog)),
      output(std::move(other.output)),
      timings(other.timings) {}

// The server this object held is stopped before it takes over the other's.
EdgeServer& EdgeServer::operator=(EdgeServer&& other) noexcept {
    if (this != &other) {
        stop_edge_server(*this);
        child = std::exchange(other.child, platform::Child{});
        watchdog = std::move(other.watchdog);
        output = std::move(other.output);
        timings = other.timings;
    }
    return *this;
}

// Every way of releasing a server, including an early return through VELTO_TRY, stops it.
EdgeServer::~EdgeServer() {
    stop_edge_server(*this);
}

void stop_edge_server(EdgeServer& server) {
    // Closing the watchdog pipe is what asks the server to leave; the loop below only gives it
    // `stop_wait` to do so.
    server.watchdog.reset();
    if (server.child.pid > 0) {
        auto deadline = std::chrono::steady_clock::now() + server.timings.stop_wait;
        bool exited = false;
        for (;;) {
            if (platform::try_wait_process(server.child)) {
                exited = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(server.timings.stop_poll);
        }
        // Killed only when it outlasted the deadline.
        if (!exited) platform::kill_process(server.child, 0);
    }
    // Pipes are closed whether the server exited or was killed.
    platform::close_pipes(server.child);
}

// --- starting ---------------------------------------------------------------------------------

fs::path edge_binary_path() {
    // VELTO_BINARY wins only when set, non-empty and valid UTF-8; otherwise the path is <config
    // base>/.velto/bin/velto-edge, with "." as the base when none is known.
    if (auto given = platform::env_var("VELTO_BINARY");
        given && !given->empty() && is_valid_utf8(*given))
        return fs::path(*given);
    auto base = platform::user_config_base();
    return (base ? *base : fs::path(".")) / ".velto" / "bin" / "velto-edge";
}

Result<EdgeServer> start_edge_server(platform::ChildSignals* signals) {
    EdgeServerSettings settings;
    settings.binary = edge_binary_path();
    return start_edge_server_with(settings, signals);
}

Result<EdgeServer> start_edge_server_with(const EdgeServerSettings& settings,
                                          platform::ChildSignals* signals) {
    // Every check runs before anything is spawned, so a refusal leaves no process behind.
    VELTO_TRY(ensure_edge_platform());
    std::error_code ec;
    auto info = fs::status(settings.binary, ec);
    if (ec || !fs::exists(info))
        return error("velto binary not found at {}. Run velto edge install to install.",
                     settings.binary.string());
    // Checked up front so a busy port gives a clear message instead of a server dying during
    // startup.
    VELTO_TRY(ensure_port_free(settings.port));

    platform::ProcessSpec spec;
    spec.program = settings.binary.string();
    // A bare name would be looked up on PATH; the server is always this exact file.
    if (spec.program.find('/') == std::string::npos) spec.program = "./" + spec.program;
    spec.env = {{"VELTO_WATCHDOG", "1"}};
    // The watchdog: the server reads its standard input and leaves when it closes. Our end is
    // close-on-exec, so no other child (the agent above all) holds it open.
    spec.stdin_mode = platform::Stdio::Pipe;
    spec.stdout_mode = platform::Stdio::Inherit;
    spec.stderr_mode = platform::Stdio::Pipe;
    // Its own group: a kill reaches the server's helpers too, and Ctrl-C reaches it through
    // the watchdog rather than half-way through its own shutdown.
    spec.new_process_group = true;
    auto child = platform::spawn_process(spec);
    if (!child) return error("Failed to start Velto server: {}", child.error());

    auto output = std::make_shared<EdgeOutput>();
    // Both pipe ends are taken out before the child is moved into the record, which keeps the
    // stdin end as its watchdog.
    platform::UniqueFd stderr_fd = std::move(child->stderr_fd);
    platform::UniqueFd watchdog = std::move(child->stdin_fd);
    EdgeServer server(std::move(*child), std::move(watchdog), output, settings.timings);
    // The thread gets its own reference to `output`; it is never joined, only watched through
    // `finished`.
    std::thread(relay_edge_stderr, std::move(stderr_fd), output).detach();

    const std::string health_url = settings.base_url + "/healthz";
    auto deadline = std::chrono::steady_clock::now() + settings.timings.health_deadline;
    // Each round checks for an early exit first, then health, then the deadline, and only then
    // waits.
    for (;;) {
        if (auto status = platform::try_wait_process(server.child)) {
            // Waits for the relay so the last lines the server printed are in the diagnosis.
            wait_for_relay_end(*output, settings.timings);
            return error(diagnose_edge_failure(
                shown("velto-edge exited during startup ({})", exit_words(*status)), *output,
                settings.binary, true));
        }
        if (health_answers(health_url, settings.timings.health_timeout_seconds)) {
            // From now on relay_edge_line prints error lines; before this they were only collected
            // for the diagnosis.
            output->ready.store(true);
            return server;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            platform::kill_process(server.child, 0);
            // What the server printed before it was killed belongs in the diagnosis.
            wait_for_relay_end(*output, settings.timings);
            return error(
                diagnose_edge_failure(shown("velto-edge did not answer {} within 120s", health_url),
                                      *output, settings.binary, false));
        }
        if (!signals) {
            // With no signal scope there is no interrupt to notice, only a plain pause.
            std::this_thread::sleep_for(settings.timings.health_poll);
            continue;
        }
        (void)signals->wait(settings.timings.health_poll);
        // Releasing the server stops it.
        if (signals->interrupted() || signals->terminated()) return cancelled_error();
    }
}

// --- the relay and the diagnosis --------------------------------------------------------------

std::string clean_edge_line(std::string_view raw) {
    // Keeps only what follows the last carriage return (an overwritten progress line shows its
    // final state), removes CSI sequences and other escapes, and trims trailing ASCII space:
    // "\x1b[31mboom\x1b[0m  " becomes "boom".
    std::string text = strip_line_end(utf8_lossy(raw));
    if (auto cr = text.rfind('\r'); cr != std::string::npos) text.erase(0, cr + 1);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\x1b') {
            out += text[i++];
            continue;
        }
        // A lone escape at the end ends the text.
        if (i + 1 >= text.size()) break;  // a lone escape at the end
        if (text[i + 1] == '[') {
            std::size_t j = i + 2;
            // A CSI sequence runs to its first byte in 0x40–0x7E, which is dropped with it.
            while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E))
                ++j;
            // An unterminated CSI falls through below: only the escape and '[' are dropped and the
            // rest is kept.
            if (j < text.size()) {
                i = j + 1;
                continue;
            }
        }
        // The escape and the one character after it.
        i += 1 + char_length(static_cast<unsigned char>(text[i + 1]));
    }
    while (!out.empty() && is_ascii_space(out.back()))
        out.pop_back();
    return out;
}

// An error starts at one of these prefixes, or at a thread panic line.
bool is_edge_error_line(std::string_view line) {
    for (std::string_view prefix :
         {"Error: ", "error: ", "Fatal Python error: ", "velto-audio error: "})
        if (line.starts_with(prefix)) return true;
    return line.starts_with("thread '") && contains(line, "panicked at");
}

std::optional<Shown> relay_edge_line(EdgeOutput& output, std::string_view raw) {
    std::string line = clean_edge_line(raw);
    std::optional<Shown> relayed;
    // A new error line discards the error lines collected so far, so the diagnosis quotes the
    // latest error; nothing in this file turns `error_mode` off again.
    if (is_edge_error_line(line)) {
        std::lock_guard guard(output.lock);
        output.error_lines.clear();
        output.error_mode = true;
    }
    // Only error lines are ever relayed, and only once the server is ready; ordinary output goes
    // to `recent` alone.
    if (output.error_mode) {
        // The server's line, read and stripped of its escape sequences, under our own label:
        // a value, which keeps its tabs (it has no line end left).
        if (output.ready.load())
            relayed = shown("{} {}\n", style::red("velto-edge:"), multi_line(line));
        std::lock_guard guard(output.lock);
        if (output.error_lines.size() < kErrorLines) output.error_lines.push_back(line);
    }
    // Blank lines never enter `recent`, so they cannot push real lines out.
    if (!trim_ascii_space(line).empty()) {
        std::lock_guard guard(output.lock);
        if (output.recent.size() >= kRecentLines) output.recent.pop_front();
        output.recent.push_back(line);
    }
    return relayed;
}

Shown diagnose_edge_failure(const Showable& headline, EdgeOutput& output,
                            const fs::path& server_path, bool exited) {
    std::vector<std::string> errors, recent;
    {
        // Copies under the lock, then builds the message without holding it, while the relay may
        // still be writing.
        std::lock_guard guard(output.lock);
        errors = output.error_lines;
        recent.assign(output.recent.begin(), output.recent.end());
    }
    Shown message = headline.text();
    std::vector<std::string> chosen;
    // Error lines come first; without them the recent lines under a "Last output" label; with
    // neither, a note only when the server exited.
    if (!errors.empty()) {
        chosen = std::move(errors);
    } else if (!recent.empty()) {
        message += shown("\n  Last output:");
        chosen = std::move(recent);
    } else if (exited) {
        message += shown("\n  It exited without printing an error.");
    }
    std::size_t quoted = chosen.size();
    // Trailing empty lines are left out of the quote but still join the evidence below.
    while (quoted > 0 && chosen[quoted - 1].empty())
        --quoted;
    // The server's own lines quoted in the error, each keeping its tabs.
    for (std::size_t i = 0; i < quoted; ++i) {
        message += shown("\n");
        if (!chosen[i].empty()) message += shown("    {}", multi_line(chosen[i]));
    }
    std::string evidence;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (i) evidence += "\n";
        evidence += chosen[i];
    }
    // Matching is on lower case, so "Library not loaded" and "library not loaded" both count.
    evidence = ascii_lower(evidence);
    const bool python = contains(evidence, "python");
    // A load failure gets a hint only when Python is mentioned; otherwise the branch adds nothing
    // and the next is not tried.
    if (contains(evidence, "library not loaded")) {
        if (python)
            message += shown(
                "\n  velto-edge couldn't load the Python library it embeds. Run `velto edge "
                "install` to set up (or repair) the Python environment.");
    } else if (python && (contains(evidence, "symbol not found") ||
                          contains(evidence, "incompatible library version"))) {
        message += shown(
            "\n  The Python velto-edge is linked against is too old. Velto Edge needs Python "
            "3.13 or newer; run `velto edge install` to set up a supported Python.");
    }
    // Checked on its own, so this hint can follow either Python hint.
    if (contains(evidence, "address already in use"))
        message += shown(
            "\n  Another Velto Edge server may still be running (it uses ports 8080 and "
            "7010). Stop it and try again.");
    // Every diagnosis ends with the path, so the user can run the server by hand.
    message += shown("\n  To see its full output, run it directly: {}", server_path.string());
    return message;
}

// --- the agent --------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> edge_agent_env(std::string_view base_url) {
    return {{"VELTO_BASE_URL", std::string(base_url)},
            {"VELTO_API_KEY", kEdgeLocalApiKey},
            {"VELTO_EDGE", "1"}};
}

bool is_missing_wakeword_error(std::string_view text) {
    // Needs both an import-failure phrase and the module name, in any case; "ModuleNotFoundError:
    // No module named 'nanowakeword'" matches.
    std::string l = ascii_lower(text);
    return (contains(l, "modulenotfounderror") || contains(l, "no module named") ||
            contains(l, "importerror")) &&
           contains(l, "nanowakeword");
}

namespace {
constexpr std::string_view kTraceback = "Traceback (most recent call last):";
constexpr std::string_view kDuringHandling =
    "During handling of the above exception, another exception occurred:";
constexpr std::string_view kDirectCause =
    "The above exception was the direct cause of the following exception:";
}  // namespace

std::string AgentStderrFilter::flush_held() {
    std::string out;
    // A marked block is dropped whole; an unmarked one comes out as held, as decoded UTF-8.
    if (!block_marked_)
        for (const auto& line : held_)
            out += line;
    held_.clear();
    in_block_ = false;
    return out;
}

// Outside a block a line passes unchanged in its raw bytes; a header opens a block and is held.
std::string AgentStderrFilter::feed(std::string_view raw_line) {
    std::string decoded = utf8_lossy(raw_line);
    std::string text = strip_line_end(decoded);
    const bool chaining = text == kDuringHandling || text == kDirectCause;
    const bool header = text == kTraceback || chaining;
    const bool missing = is_missing_wakeword_error(text);
    // Set for any matching line, even one outside a block that is passed on.
    if (missing) wakeword_missing_ = true;
    if (!in_block_) {
        if (!header) return std::string(raw_line);
        in_block_ = true;
        block_marked_ = false;
        // A block opened by a chaining line keeps holding until a Traceback header appears in it.
        seen_traceback_ = text == kTraceback;
        held_ = {std::move(decoded)};
        return {};
    }
    held_.push_back(std::move(decoded));
    if (missing) block_marked_ = true;
    if (text == kTraceback) seen_traceback_ = true;
    // The block goes on through headers, empty and indented lines; the first other line (the
    // exception line) is held and then ends it, e.g. "Traceback…", "  File …", "ImportError: …
    // nanowakeword" is dropped whole.
    if (header || text.empty() || starts_with_space(text) || !seen_traceback_) return {};
    return flush_held();
}

std::string AgentStderrFilter::finish() {
    // A block the stream ended in is released (or dropped when marked) rather than lost.
    if (!in_block_) return {};
    return flush_held();
}

Shown wakeword_hint() {
    return shown(
        "\n{} {}\n  Run the command(s) below from your project directory, then try again.\n\n"
        "  Install the wakeword dependencies:\n    {}\n\n",
        style::bold_red("✗"),
        style::bold_yellow("This project needs on-device dependencies that aren't installed."),
        style::bold_cyan("uv add \"velto-sdk[wakeword]\""));
}

Result<EdgeRunEnd> run_edge_agent(EdgeServer server, platform::Child agent,
                                  platform::ChildSignals* signals) {
    AgentFilterState state;
    std::thread filter;
    // A filter thread exists only when the agent has a stderr pipe; end_filter handles both cases.
    if (agent.stderr_fd.valid())
        filter = std::thread(filter_agent_stderr, std::move(agent.stderr_fd), std::ref(state),
                             server.timings);
    // Marks the end before joining, which lets the filter leave within its grace instead of
    // reading until the pipe closes.
    auto end_filter = [&] {
        state.agent_ended.store(true);
        if (filter.joinable()) filter.join();
    };

    for (;;) {
        auto checked = platform::check_process(agent);
        if (!checked) {
            end_filter();
            return error("Failed to wait for child: {}", checked.error());
        }
        if (auto status = *checked) {
            // The server is stopped before the filter is ended, so the grace for the agent's
            // output runs alongside.
            stop_edge_server(server);
            end_filter();
            platform::close_pipes(agent);
            const bool wakeword = state.wakeword_missing.load();
            if (wakeword) print_err(wakeword_hint());
            // A Ctrl-C that ended the agent has already run our handler; read it from the pipe.
            if (signals) (void)signals->wait(std::chrono::milliseconds(0));
            // An interrupted run counts as success, whatever the agent's status.
            if ((signals && signals->interrupted()) || status->success())
                return EdgeRunEnd::Success;
            if (wakeword) return EdgeRunEnd::WakewordFailure;
            return error("run failed ({})", platform::describe_exit(*status));
        }
        // The server died first: the agent is killed, and its exit status is not waited for here.
        if (auto status = platform::try_wait_process(server.child)) {
            // A terminate first, with time to pass it on: the agent runner has a child of its own.
            platform::kill_process(agent);
            end_filter();
            platform::close_pipes(agent);
            return error("velto-edge stopped ({})", exit_words(*status));
        }
        if (signals)
            platform::pass_on_signals(agent, signals->wait(server.timings.supervision_poll));
        else
            std::this_thread::sleep_for(server.timings.supervision_poll);
    }
}

Result<void> run_agent_on_device(const std::optional<std::string>& target,
                                 const std::vector<std::string>& args) {
    VELTO_TRY_ASSIGN(folder, resolve_project_dir(target));
    const std::string where = folder.string();
    const Shown create_hint =
        shown("Create one with: {}", style::cyan("velto create --edge my-agent"));
    auto language = detect_project_language(folder);
    if (!language) return error("No Python agent found in {}. {}", where, create_hint);
    if (*language == ProjectLanguage::TypeScript)
        return error("--edge only supports Python agents, but {} is a JS project. {}", where,
                     create_hint);
    VELTO_TRY(ensure_edge_platform());

    // Dependency setup happens before the signal scope and the server, so it runs with default
    // signal handling.
    if (project_uses_wakeword(folder)) {
        std::error_code ec;
        if (!fs::exists(folder / ".venv", ec))
            print_err(
                "{} First run: installing this project's dependencies (including the on-device "
                "audio and wake-word packages). This can take a few minutes; later runs start "
                "faster.\n",
                style::bold_cyan("→"));
        VELTO_TRY(ensure_wakeword_extra(folder));
    }

    // From here on no signal ends the program before the server (and the agent) has.
    std::optional<platform::ChildSignals> signals;
    // Installed before the server starts, so a Ctrl-C during startup is seen by the health loop.
    platform::ChildSignals* watching = watch_signals(signals);
    VELTO_TRY_ASSIGN(server, start_edge_server(watching));
    // A failed start releases the server, which stops it.
    VELTO_TRY_ASSIGN(agent, spawn_agent(ProjectLanguage::Python, folder, args, edge_agent_env(),
                                        true, watching));
    // The server is moved in and stopped when run_edge_agent returns, before the exit below.
    VELTO_TRY_ASSIGN(end, run_edge_agent(std::move(server), std::move(agent), watching));
    if (end == EdgeRunEnd::WakewordFailure) {
        // The hint said everything; no "Error:" line follows it.
        std::fflush(stdout);
        std::fflush(stderr);
        // Exits without unwinding, after flushing both streams; the server is already stopped by
        // then.
        std::_Exit(1);
    }
    return success();
}

}  // namespace velto
