/*
 * Checks the deploy records layer: readers that turn parsed JSON answers into typed records or
 * exact error texts, writers that emit request bodies, the deployment-list row builder, short
 * user-facing texts, and the .env parser and file reader. Each test feeds literal JSON or text
 * through one function and compares either the record's fields or the whole error string. Any
 * change to wording, key order or fallback labels in the code under test therefore fails here. The
 * env cases also require that no error message repeats the text of the line it rejects.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "deploy/env_file.h"
#include "deploy/records.h"
#include "project_test_support.h"

namespace velto {
namespace {
using nlohmann::json;

// Absent optional members read as empty or false. An explicit null (upload_url) also reads as
// absent, and unknown members such as "other" are ignored rather than rejected.
TEST(PrepareResponse, ReadsOptionalMembersAndReportsBadOnes) {
    auto minimal = read_prepare_response(json::parse(R"({"cache_hit": false})")).value();
    EXPECT_FALSE(minimal.cache_hit);
    EXPECT_FALSE(minimal.cloud_build_id);
    EXPECT_FALSE(minimal.upload_url);
    EXPECT_FALSE(minimal.has_active_deployment);

    auto full = read_prepare_response(json::parse(R"({"cache_hit": true, "cloud_build_id": "b1",
        "build_status": "SUCCESS", "upload_url": null, "gs_url": "gs://x",
        "has_active_deployment": true, "other": [1]})"))
                    .value();
    EXPECT_TRUE(full.cache_hit);
    EXPECT_EQ(full.cloud_build_id, "b1");
    // build_status is kept as text in the record and mapped to the enum separately by
    // build_status_from_text.
    EXPECT_EQ(build_status_from_text(full.build_status), BuildStatus::Success);
    EXPECT_FALSE(full.upload_url);
    EXPECT_TRUE(full.has_active_deployment);

    struct Case {
        std::string body;
        std::string error;
    };
    // Error texts follow fixed shapes: "missing field `x`" or "invalid type: <found>, expected
    // <wanted>". A top-level array is refused with the record's struct name, so a positional form
    // is not accepted here.
    const std::vector<Case> bad = {
        {R"({"upload_url": "http://x"})", "missing field `cache_hit`"},
        {R"({"cache_hit": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"cache_hit": true, "cloud_build_id": 5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"cache_hit": true, "has_active_deployment": 1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"([true])", "invalid type: sequence, expected struct PrepareDeployResponse"},
    };
    // error_text must match exactly; the body is streamed on failure so the failing case can be
    // told apart.
    for (const auto& c : bad)
        EXPECT_EQ(read_prepare_response(json::parse(c.body)).error_text(), c.error) << c.body;
}

// Status texts match case-sensitively: "success" reads as Unknown. Sandbox states are read in
// lower case ("Running" is Unknown) but formatted capitalised, so "completed" prints as
// "Completed".
TEST(StatusEnums, ExactTextsOnly) {
    EXPECT_EQ(read_build_status("SUCCESS"), BuildStatus::Success);
    EXPECT_EQ(read_build_status("success"), BuildStatus::Unknown);
    EXPECT_EQ(read_build_status_answer(json::parse(R"({"status": "WORKING"})")),
              BuildStatus::Working);
    // A non-string status, or an answer that isn't an object, reads as Unknown rather than
    // failing.
    EXPECT_EQ(read_build_status_answer(json::parse(R"({"status": 3})")), BuildStatus::Unknown);
    EXPECT_EQ(read_build_status_answer(json::parse(R"("SUCCESS")")), BuildStatus::Unknown);
    EXPECT_EQ(fmt_build_status(BuildStatus::Cancelled), "CANCELLED");
    EXPECT_EQ(read_sandbox_state("Running"), SandboxState::Unknown);
    EXPECT_EQ(fmt_sandbox_state(read_sandbox_state("Running")), "Unknown");
    EXPECT_EQ(fmt_sandbox_state(read_sandbox_state("completed")), "Completed");
}

TEST(SandboxStatus, ReplicaCountsMustBeUnsigned32) {
    // 4294967295 is the largest u32 and is accepted as it stands.
    auto ok =
        read_sandbox_status(
            json::parse(
                R"({"state": "running", "reason": "x", "ready_replicas": 1, "replicas": 4294967295})"))
            .value();
    EXPECT_EQ(ok.state, SandboxState::Running);
    EXPECT_EQ(ok.replicas, 4294967295u);
    struct Case {
        std::string body;
        std::string error;
    };
    // One past the u32 maximum, a negative count and a fractional count are all refused, with the
    // offending value echoed in the message.
    const std::vector<Case> bad = {
        {R"({"reason": "x"})", "missing field `state`"},
        {R"({"state": "running", "replicas": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"state": "running", "replicas": 4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"state": "running", "ready_replicas": 1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {"null", "invalid type: null, expected struct SandboxStatusResponse"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(read_sandbox_status(json::parse(c.body)).error_text(), c.error) << c.body;
}

TEST(SandboxStatus, AStatusAnswerWithoutItsStatusReadsAsNull) {
    // The record is wrapped under "status" in this answer.
    EXPECT_EQ(read_status_answer(json::parse(R"({"status": {"state": "pending"}})"))->state,
              SandboxState::Pending);
    // A missing status, an explicit null and a non-object answer all give the same null-type
    // error, as if the wrapped value were null.
    for (const char* answer : {R"({})", R"({"status": null})", R"([{"state": "running"}])"}) {
        EXPECT_EQ(read_status_answer(json::parse(answer)).error_text(),
                  "invalid type: null, expected struct SandboxStatusResponse")
            << answer;
    }
}

TEST(ProjectInfoAnswer, BothMembersRequired) {
    // Both bundle_hash and cloud_build_id are required for project info.
    EXPECT_EQ(read_project_info(json::parse(R"({"bundle_hash": "h", "cloud_build_id": "b"})"))
                  ->cloud_build_id,
              "b");
    EXPECT_EQ(read_project_info(json::parse(R"({"bundle_hash": "h"})")).error_text(),
              "missing field `cloud_build_id`");
    // read_build_id reports a fixed sentence, not a type error, when cloud_build_id isn't a
    // string.
    EXPECT_EQ(read_build_id(json::parse(R"({"cloud_build_id": 1})")).error_text(),
              "Missing cloud_build_id in build response");
}

// Bodies are compact JSON with keys in a fixed order, not alphabetical. Optional keys
// (project_name, velto_agent_number, env, command, args) appear only once set. The tier sets
// resource_cpu and resource_memory: unset gives "1"/"1Gi", and VeltoMax gives "4"/"4Gi".
TEST(RequestBodies, KeyOrderAndOptionalKeys) {
    DeploymentRequest req;
    req.project_id = "kx-1";
    EXPECT_EQ(write_deployment_request(req),
              R"({"project_id":"kx-1","resource_cpu":"1","resource_memory":"1Gi","spot":false,)"
              R"("replicas":1,"call_direction":"inbound","enable_healthcheck":false})");
    req.project_name = "agent";
    req.velto_agent_number = "+15551234567";
    req.tier = Tier::VeltoMax;
    req.replicas = 3;
    req.call_direction = CallDirection::Outbound;
    // env is given out of key order and with an embedded quote; the body lists it sorted by key,
    // with the quote escaped.
    req.env = {{"B", "2"}, {"A", "x\"y"}};
    req.command = {"python"};
    req.args = {"main.py"};
    req.enable_healthcheck = true;
    EXPECT_EQ(write_deployment_request(req),
              R"({"project_id":"kx-1","project_name":"agent","velto_agent_number":"+15551234567",)"
              R"("resource_cpu":"4","resource_memory":"4Gi","spot":false,"replicas":3,)"
              R"("call_direction":"outbound","env":{"A":"x\"y","B":"2"},"command":["python"],)"
              R"("args":["main.py"],"enable_healthcheck":true})");
    // An empty base_image is still written, as "", rather than left out.
    EXPECT_EQ(
        write_prepare_request({"kx-1", CallDirection::Inbound, "abc", "", true}),
        R"({"project_id":"kx-1","call_direction":"inbound","bundle_hash":"abc","base_image":"","force_rebuild":true})");
    EXPECT_EQ(write_build_request("kx-1", "node-sandbox:26", "abc"),
              R"({"project_id":"kx-1","base_image":"node-sandbox:26","bundle_hash":"abc"})");
    // start_answer_error yields the error member only when it is a string; a number gives nothing.
    EXPECT_EQ(start_answer_error(json::parse(R"({"error": "quota"})")), "quota");
    EXPECT_FALSE(start_answer_error(json::parse(R"({"error": 1})")));
}

// Each summary becomes four cells: name, status, replicas and id.
TEST(DeploymentList, LabelsAndReplicaCells) {
    struct Case {
        std::string element;
        std::string name, status;
        CellStyle style;
        std::string replicas, id;
    };
    const std::string dash = "\u2014";
    // A deleted deployment shows "stopped" whatever its runtime says. A started one takes its
    // label and colour from runtime.state, and here only a running runtime fills the replica cell,
    // as ready/replicas. A missing or non-string runtime state shows "starting", and an unknown
    // one passes through in plain style. Another top-level state ("paused") is shown as given,
    // while no state or a non-object gives "unknown". The name falls back to project_id, then "-";
    // a non-string project_name is skipped.
    const std::vector<Case> cases = {
        {R"({"project_id": "kx-1", "project_name": "a", "state": "deleted",
             "runtime": {"state": "running", "ready_replicas": 1, "replicas": 2}})",
         "a", "stopped", CellStyle::DarkGrey, dash, "kx-1"},
        {R"({"project_id": "kx-1", "state": "started",
             "runtime": {"state": "running", "ready_replicas": 1, "replicas": 2}})",
         "kx-1", "running", CellStyle::Green, "1/2", "kx-1"},
        {R"({"state": "started", "runtime": {"state": "pending"}})", "-", "pending",
         CellStyle::Yellow, dash, "-"},
        {R"({"state": "started", "runtime": {"state": "error", "ready_replicas": -1, "replicas": 1}})",
         "-", "error", CellStyle::Red, dash, "-"},
        {R"({"state": "started", "runtime": {"state": "completed"}})", "-", "completed",
         CellStyle::DarkGrey, dash, "-"},
        {R"({"state": "started", "runtime": {"state": "rebooting"}})", "-", "rebooting",
         CellStyle::Plain, dash, "-"},
        {R"({"state": "started"})", "-", "starting", CellStyle::Yellow, dash, "-"},
        {R"({"state": "started", "runtime": {"state": 5}})", "-", "starting", CellStyle::Yellow,
         dash, "-"},
        {R"({"state": "paused", "project_name": 7, "project_id": "kx-2"})", "kx-2", "paused",
         CellStyle::Plain, dash, "kx-2"},
        {R"({})", "-", "unknown", CellStyle::Plain, dash, "-"},
        {R"("not an object")", "-", "unknown", CellStyle::Plain, dash, "-"},
    };
    for (const auto& c : cases) {
        auto row = deployment_row(read_deployment_summary(json::parse(c.element)));
        // Asserting the size first keeps the indexing below in bounds.
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0].text, c.name) << c.element;
        EXPECT_EQ(row[1].text, c.status) << c.element;
        EXPECT_EQ(row[1].style, c.style) << c.element;
        EXPECT_EQ(row[2].text, c.replicas) << c.element;
        EXPECT_EQ(row[3].text, c.id) << c.element;
    }
}

TEST(SmallTexts, PhasesHintsAndLogs) {
    // Phases match exactly: lower-case "starting" has its own text, while "Starting" and no phase
    // both fall back to the default.
    EXPECT_EQ(launch_phase_text(std::string("ContainerCreating")), "Preparing container");
    EXPECT_EQ(launch_phase_text(std::string("starting")), "Finishing startup");
    EXPECT_EQ(launch_phase_text(std::string("Starting")), "Launching your agent");
    EXPECT_EQ(launch_phase_text(std::nullopt), "Launching your agent");
    // The number is grouped as +1 (555) 123-4567 and wrapped in cyan and default-foreground
    // escapes.
    EXPECT_EQ(call_hint(std::string("+15551234567")),
              "Call \x1b[36m+1 (555) 123-4567\x1b[39m to test your agent.");
    EXPECT_FALSE(call_hint(std::nullopt));
    // Entries with missing or non-string members, and even a bare number, are kept with empty
    // texts rather than dropped, so three come back.
    auto entries = read_log_entries(
        json::parse(R"({"entries": [{"timestamp": "t1", "text": "a"}, {"text": 5}, 3]})"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].timestamp, "t1");
    EXPECT_EQ(entries[1].timestamp, "");
    EXPECT_EQ(entries[1].text, "");
}

TEST(EnvFile, PairsAndLineNumberedErrors) {
    // Covers comments and blank lines, an export prefix, unquoted values trimmed before " #",
    // single quotes kept literal, and double quotes with backslash escapes. Also covered: a
    // double-quoted value spanning lines, an empty value, a '#' without a space before it kept in
    // the value, CRLF endings, and a later duplicate overriding the earlier one.
    auto env = parse_env_text(
                   "# comment\n"
                   "\n"
                   "PLAIN=value with spaces   # trailing comment\n"
                   "export EXPORTED=1\n"
                   "SINGLE='literal $HOME \\n'\n"
                   "DOUBLE=\"a\\nb \\\"q\\\"\"\n"
                   "MULTI=\"line1\n"
                   "line2\"\n"
                   "EMPTY=\n"
                   "HASH=a#b\n"
                   "DUP=first\r\n"
                   "DUP=second\r\n")
                   .value();
    const std::map<std::string, std::string> expected = {
        {"PLAIN", "value with spaces"},
        {"EXPORTED", "1"},
        {"SINGLE", "literal $HOME \\n"},
        {"DOUBLE", "a\nb \"q\""},
        {"MULTI", "line1\nline2"},
        {"EMPTY", ""},
        {"HASH", "a#b"},
        {"DUP", "second"},
    };
    EXPECT_EQ(env, expected);

    struct Case {
        std::string text;
        std::string error;
    };
    // Errors carry a 1-based line number. An unterminated quote names the line where it opened,
    // while text after a closing quote names the line holding that quote.
    const std::vector<Case> bad = {
        {"OK=1\n-sk_secret\n", "line 2: expected a variable name"},
        {"OK=1\nTOKEN sk_live_123\n", "line 2: expected '=' after the variable name"},
        {"A=\"x\ny\nz\n", "line 1: unterminated quoted value"},
        {"A=\"x\"\nB='y' sk_live\n", "line 2: unexpected text after the closing quote"},
        {"A=\"multi\nline\" trailing\n", "line 2: unexpected text after the closing quote"},
    };
    for (const auto& c : bad) {
        auto got = parse_env_text(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_EQ(got.error_text(), c.error);
        // Every bad line contains "sk_", so finding it in the message would mean the rejected
        // line's content leaked into the error.
        EXPECT_EQ(got.error_text().find("sk_"), std::string::npos);
    }
}

TEST(EnvFile, AFifoInPlaceOfTheFileFailsInsteadOfBlocking) {
    test_support::TempFolder folder;
    auto path = folder.path() / ".env";
    // A FIFO with no writer would block an ordinary open for reading, so the reader must refuse it
    // by file type with "not a regular file".
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto got = read_env_file(path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(), "Failed to read .env: not a regular file");
}

}  // namespace
}  // namespace velto
