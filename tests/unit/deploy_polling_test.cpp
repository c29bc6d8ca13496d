/*
 * Tests for the build and launch waits. They are driven through injected dependencies, so polling
 * runs with no clock and no network. Recorder collects every message, finish and fail event the
 * wait shows, and every sleep it asks for. Queued answers stand in for the status calls: a build
 * wait takes a BuildStatus per poll, and a launch wait takes a StatusAnswer per poll. Each case
 * checks the error text, the events, one sleep per answer, and that every queued answer was used.
 */
#include <deque>

#include <gtest/gtest.h>

#include "deploy/polling.h"

namespace velto {
namespace {
using namespace std::chrono;
using nlohmann::json;

// Records what a wait showed and how long it slept; the clock is never real.
struct Recorder {
    std::vector<std::string> events;
    std::vector<seconds> sleeps;
    // Prefixes each callback's text with its kind, so one list keeps the order of all three kinds
    // of event.
    WaitView view() {
        return WaitView{[this](const Shown& m) { events.push_back("message: " + m.str()); },
                        [this](const Shown& l) { events.push_back("finish: " + l.str()); },
                        [this](const Shown& t) { events.push_back("fail: " + t.str()); }};
    }
    std::function<void(seconds)> sleep() {
        return [this](seconds s) { sleeps.push_back(s); };
    }
};

// The finish text after a successful build, as it is rendered.
const std::string kDimDone = "\x1b[2mBuilding image...\x1b[0m \x1b[2m\x1b[32mdone\x1b[39m\x1b[0m";
// The logs hint shown once a build reaches an end state, whether that end is success or failure.
const std::string kLogsLine = "  \x1b[2mView logs: velto deploy build-logs --id b-1\x1b[0m\n";

TEST(BuildWait, PollsEveryFiveSecondsUntilAnEnd) {
    struct Case {
        std::vector<BuildStatus> answers;
        std::string result;  // empty: success
        std::string last_event;
    };
    // Queued, Working and Unknown keep the wait going. Success ends it with the finish event, and
    // Failure, Cancelled and Timeout end it with a fail event and an error naming the state. Only
    // one event is recorded per case, so states that keep the wait going show nothing.
    const std::vector<Case> cases = {
        {{BuildStatus::Queued, BuildStatus::Working, BuildStatus::Unknown, BuildStatus::Success},
         "",
         "finish: " + kDimDone},
        {{BuildStatus::Working, BuildStatus::Failure}, "Build FAILURE", "fail: Building image"},
        {{BuildStatus::Cancelled}, "Build CANCELLED", "fail: Building image"},
        {{BuildStatus::Queued, BuildStatus::Timeout}, "Build TIMEOUT", "fail: Building image"},
    };
    for (const auto& c : cases) {
        Recorder rec;
        std::deque<BuildStatus> answers(c.answers.begin(), c.answers.end());
        std::string printed;
        BuildWaitDeps deps{rec.sleep(),
                           [&]() -> Result<BuildStatus> {
                               auto s = answers.front();
                               answers.pop_front();
                               return s;
                           },
                           rec.view(), [&](const Shown& t) { printed += t.str(); }};
        auto got = wait_for_build_with("b-1", deps);
        EXPECT_EQ(got.ok() ? "" : got.error_text(), c.result);
        EXPECT_EQ(rec.sleeps, std::vector<seconds>(c.answers.size(), seconds{5}));
        EXPECT_TRUE(answers.empty());
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events.back(), c.last_event);
        EXPECT_EQ(printed, kLogsLine);
    }
}

TEST(BuildWait, AFailedRequestEndsTheWaitWithoutTheLogsLine) {
    Recorder rec;
    std::string printed;
    int calls = 0;
    BuildWaitDeps deps{rec.sleep(),
                       [&]() -> Result<BuildStatus> {
                           ++calls;
                           // A failed request ends the wait at the first call, with the request's
                           // own error text, a fail event, and no logs line.
                           return error("Request failed: connection refused");
                       },
                       rec.view(), [&](const Shown& t) { printed += t.str(); }};
    EXPECT_EQ(wait_for_build_with("b-1", deps).error_text(), "Request failed: connection refused");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rec.events, std::vector<std::string>{"fail: Building image"});
    EXPECT_EQ(printed, "");
}

// Builds an answer whose document is {"status":{"state":s}}, with reason added only when one is
// given.
StatusAnswer state(const std::string& s, std::optional<std::string> reason = std::nullopt) {
    json status = {{"state", s}};
    if (reason) status["reason"] = *reason;
    return StatusAnswer{JsonDocument{json{{"status", status}}}, std::nullopt};
}
// An answer with no document, carrying a 503 failure as a status request that did not get through.
StatusAnswer failed() {
    return StatusAnswer{std::nullopt, StatusFailure{error("503"), 503}};
}

struct LaunchCase {
    std::string name;
    unsigned goal;
    std::vector<StatusAnswer> answers;
    std::string result;  // empty: success
    std::vector<std::string> events;
};

// goal is how many running reports in a row end the wait. A pending report or a failed request
// resets the count. Every poll sleeps 3 seconds. State matching is case-sensitive, so "Running" is
// not taken as running and shows a phase message. An error state fails with its reason, with
// escape bytes, line breaks and other unsafe characters replaced by U+FFFD.
TEST(LaunchWait, CountsConsecutiveRunningReports) {
    const std::string running = "finish: \x1b[2m\x1b[32mRunning\x1b[39m\x1b[0m";
    const std::string verifying = "message: Running, verifying stability...";
    const std::vector<LaunchCase> cases = {
        {"health check: first running report", 1, {state("running")}, "", {running}},
        {"no health check: three in a row",
         3,
         {state("running"), state("running"), state("running")},
         "",
         {verifying, verifying, running}},
        {"a pending report starts the count again",
         3,
         {state("running"), state("running"), state("pending", "ContainerCreating"),
          state("running"), state("running"), state("running")},
         "",
         {verifying, verifying, "message: Preparing container...", verifying, verifying, running}},
        {"a failed request starts the count again",
         3,
         {state("running"), state("running"), failed(), state("running"), state("running"),
          state("running")},
         "",
         {verifying, verifying, "message: Waiting for status...", verifying, verifying, running}},
        {"unknown states show the phase",
         1,
         {state("Running", "starting"), state("creating"), state("completed")},
         "",
         {"message: Finishing startup...", "message: Launching your agent...",
          "finish: \x1b[2m\x1b[32mCompleted\x1b[39m\x1b[0m"}},
        {"error with a reason",
         1,
         {state("pending"), state("error", "CrashLoopBackOff")},
         "Deployment failed: CrashLoopBackOff. Run `velto deploy logs` for details",
         {"message: Launching your agent...", "finish: \x1b[31mError\x1b[39m"}},
        {"the service's reason cannot drive the terminal or break the error line",
         1,
         {state("error", "Crash\x1b[2J\nLoop\u202e")},
         "Deployment failed: Crash\uFFFD[2J\uFFFDLoop\uFFFD. Run `velto deploy logs` for details",
         {"finish: \x1b[31mError\x1b[39m"}},
        {"error without a reason",
         1,
         {state("error")},
         "Deployment failed: unknown error. Run `velto deploy logs` for details",
         {"finish: \x1b[31mError\x1b[39m"}},
        {"status without state",
         1,
         {StatusAnswer{JsonDocument{json{{"status", {{"reason", "x"}}}}}, std::nullopt}},
         "Failed to parse status response: missing field `state`",
         {"fail: Status check failed"}},
        {"state given twice",
         1,
         {StatusAnswer{
             parse_json_document(R"({"status": {"state": "running", "state": "error"}})").value(),
             std::nullopt}},
         "Failed to parse status response: duplicate field `state`",
         {"fail: Status check failed"}},
        {"no status member",
         1,
         {StatusAnswer{JsonDocument{json::object()}, std::nullopt}},
         "Failed to parse status response: invalid type: null, expected struct "
         "SandboxStatusResponse",
         {"fail: Status check failed"}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        std::deque<StatusAnswer> answers(c.answers.begin(), c.answers.end());
        LaunchWaitDeps deps{rec.sleep(),
                            [&] {
                                auto a = answers.front();
                                answers.pop_front();
                                return a;
                            },
                            rec.view()};
        auto got = wait_for_launch_with(c.goal, deps);
        EXPECT_EQ(got.ok() ? "" : got.error_text(), c.result) << c.name;
        EXPECT_EQ(rec.events, c.events) << c.name;
        EXPECT_EQ(rec.sleeps, std::vector<seconds>(c.answers.size(), seconds{3})) << c.name;
        // Every scripted answer was used, so the wait polled exactly once per answer and then
        // stopped.
        EXPECT_TRUE(answers.empty()) << c.name;
    }
}

}  // namespace
}  // namespace velto
