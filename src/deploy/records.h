// What travels to and from the deployment service: request bodies, answers and their readers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/values.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "ui/output.h"

namespace velto {

enum class BuildStatus { Queued, Working, Success, Failure, Cancelled, Timeout, Unknown };
enum class SandboxState { Pending, Running, Completed, Error, Unknown };

BuildStatus read_build_status(std::string_view text);
std::optional<BuildStatus> build_status_from_text(const std::optional<std::string>& text);
std::string fmt_build_status(BuildStatus status);  // the upper-case name
SandboxState read_sandbox_state(std::string_view text);
std::string fmt_sandbox_state(SandboxState state);  // "Pending", "Running", ...

struct PrepareDeployRequest {
    std::string project_id;
    CallDirection call_direction = CallDirection::Inbound;
    std::string bundle_hash;
    std::string base_image;
    bool force_rebuild = false;
};
std::string write_prepare_request(const PrepareDeployRequest& req);

struct PrepareDeployResponse {
    bool cache_hit = false;
    std::optional<std::string> cloud_build_id;
    std::optional<std::string> build_status;
    std::optional<std::string> upload_url;
    std::optional<std::string> gs_url;
    bool has_active_deployment = false;
};
// The reader's own text on failure (the caller adds "Invalid prepare response: "); a field
// given twice is "duplicate field `cache_hit`", as in each record below.
Result<PrepareDeployResponse> read_prepare_response(const JsonRecord& value);

std::string write_build_request(const std::string& project_id, const std::string& base_image,
                                const std::string& bundle_hash);
// "Missing cloud_build_id in build response".
Result<std::string> read_build_id(const nlohmann::json& value);
// UNKNOWN unless an object with a text `status`.
BuildStatus read_build_status_answer(const nlohmann::json& value);

struct DeploymentRequest {
    std::string project_id;
    std::optional<std::string> project_name;
    std::optional<std::string> velto_agent_number;
    Tier tier = Tier::VeltoLite;
    std::uint32_t replicas = 1;
    CallDirection call_direction = CallDirection::Inbound;
    std::map<std::string, std::string> env;
    std::vector<std::string> command;
    std::vector<std::string> args;
    bool enable_healthcheck = false;
};
std::string write_deployment_request(const DeploymentRequest& req);
// The `error` text of a start answer, when it carries one.
std::optional<std::string> start_answer_error(const nlohmann::json& value);

struct ProjectInfo {
    std::string bundle_hash;
    std::string cloud_build_id;
};
Result<ProjectInfo> read_project_info(const JsonRecord& value);

struct SandboxStatusResponse {
    SandboxState state = SandboxState::Unknown;
    std::optional<std::string> reason;
    std::optional<std::uint32_t> ready_replicas;
    std::optional<std::uint32_t> replicas;
};
Result<SandboxStatusResponse> read_sandbox_status(const JsonRecord& value);
// The `status` member of a status answer; one without it reads as null. The answer itself is
// no record: of a member given twice, the last counts.
Result<SandboxStatusResponse> read_status_answer(const JsonRecord& answer);

// One element of the deployments list; members of the wrong type count as absent.
struct DeploymentSummary {
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    std::optional<std::string> state;
    std::optional<std::string> runtime_state;
    std::optional<std::uint64_t> ready_replicas;
    std::optional<std::uint64_t> replicas;
    bool has_runtime = false;
};
DeploymentSummary read_deployment_summary(const nlohmann::json& value);

struct StatusLabel {
    std::string text;
    CellStyle style = CellStyle::Plain;
};
StatusLabel deployment_status_label(const DeploymentSummary& d);
TableRow deployment_row(const DeploymentSummary& d);
Table deployments_table(const nlohmann::json& list);

struct LogEntry {
    std::string timestamp;
    std::string text;
};
std::vector<LogEntry> read_log_entries(const nlohmann::json& value);

// "Preparing container", "Finishing startup", else "Launching your agent".
Shown launch_phase_text(const std::optional<std::string>& reason);
// "Call {} to test your agent." with the number shown by format_phone, in cyan.
std::optional<Shown> call_hint(const std::optional<std::string>& phone);

}  // namespace velto
