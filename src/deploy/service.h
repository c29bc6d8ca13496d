// Calls to the deployment service under /shipvane/v1/, each with its own API session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/result.h"
#include "deploy/bundle.h"
#include "deploy/records.h"

namespace velto {

// The "Checking deploy state" step. "Invalid prepare response: {}".
Result<PrepareDeployResponse> prepare_deploy(const PrepareDeployRequest& req);

// PUT of the archive to the pre-signed URL, with no platform headers. http and https only.
// "Upload failed: {}" / "Upload failed with status: {}".
// The body is sent from the archive's file with its length.
Result<void> put_bundle(const std::string& upload_url, const Bundle& archive);

// POST /shipvane/v1/build -> the new build id.
Result<std::string> create_build(const std::string& project_id, const std::string& base_image,
                                 const std::string& bundle_hash);
// GET /shipvane/v1/build/{build}.
Result<BuildStatus> fetch_build_status(const std::string& build_id);

// POST (new) or PATCH (update) /shipvane/v1/deployment, shown as a progress step.
Result<nlohmann::json> start_deployment(const Shown& label, const DeploymentRequest& req,
                                        bool update);

// nullopt: the project was never deployed (404). "Invalid project response: {}".
Result<std::optional<ProjectInfo>> get_project_info(const std::string& project_id);

struct StatusFailure {
    ErrorMessage message;
    std::optional<long> status;  // set when an answer was received
};
struct StatusAnswer {
    std::optional<JsonDocument> value;
    std::optional<StatusFailure> failure;
};
StatusAnswer get_project_status(const std::string& project_id);

Result<nlohmann::json> list_deployments_json();
Result<nlohmann::json> scale_deployment(const Shown& label, const std::string& project_id,
                                        std::uint32_t replicas);
// DELETE /shipvane/v1/project/{id}; a failure keeps the answer's status.
Result<void> stop_deployment(const std::string& project_id, std::optional<long>& failed_status);
Result<nlohmann::json> purge_project(const Shown& label, const std::string& project_id);
Result<nlohmann::json> fetch_logs(const std::string& project_id, std::uint32_t tail);
Result<nlohmann::json> fetch_build_logs(const std::string& build_id);

}  // namespace velto
