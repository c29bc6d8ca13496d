/*
 * Converts between the deploy service's JSON and the program's records, and builds the text shown
 * for them. Status words map to BuildStatus and SandboxState, with any unrecognised word becoming
 * Unknown. Request writers build bodies whose keys come out in a fixed order. Response readers use
 * the JsonRecord field helpers, which fail on missing required fields, while the summary and log
 * readers take whatever members are present. Each element of the deployment list becomes a
 * DeploymentSummary, then a StatusLabel and a four-column table row.
 */
#include "deploy/records.h"

#include "core/json_reader.h"
#include "ui/style.h"

namespace velto {
using nlohmann::json;
using nlohmann::ordered_json;

// Matching is exact and case-sensitive, so "success" gives Unknown.
BuildStatus read_build_status(std::string_view text) {
    if (text == "QUEUED") return BuildStatus::Queued;
    if (text == "WORKING") return BuildStatus::Working;
    if (text == "SUCCESS") return BuildStatus::Success;
    if (text == "FAILURE") return BuildStatus::Failure;
    if (text == "CANCELLED") return BuildStatus::Cancelled;
    if (text == "TIMEOUT") return BuildStatus::Timeout;
    return BuildStatus::Unknown;
}

// Keeps "no status given" (nullopt) apart from "a status not recognised" (Unknown).
std::optional<BuildStatus> build_status_from_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return read_build_status(*text);
}

std::string fmt_build_status(BuildStatus status) {
    switch (status) {
        case BuildStatus::Queued:
            return "QUEUED";
        case BuildStatus::Working:
            return "WORKING";
        case BuildStatus::Success:
            return "SUCCESS";
        case BuildStatus::Failure:
            return "FAILURE";
        case BuildStatus::Cancelled:
            return "CANCELLED";
        case BuildStatus::Timeout:
            return "TIMEOUT";
        case BuildStatus::Unknown:
            return "UNKNOWN";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "UNKNOWN";
}

// Sandbox states are lowercase words, unlike the uppercase build statuses.
SandboxState read_sandbox_state(std::string_view text) {
    if (text == "pending") return SandboxState::Pending;
    if (text == "running") return SandboxState::Running;
    if (text == "completed") return SandboxState::Completed;
    if (text == "error") return SandboxState::Error;
    return SandboxState::Unknown;
}

std::string fmt_sandbox_state(SandboxState state) {
    switch (state) {
        case SandboxState::Pending:
            return "Pending";
        case SandboxState::Running:
            return "Running";
        case SandboxState::Completed:
            return "Completed";
        case SandboxState::Error:
            return "Error";
        case SandboxState::Unknown:
            return "Unknown";
    }
    return "Unknown";
}

std::string write_prepare_request(const PrepareDeployRequest& req) {
    // ordered_json keeps keys in insertion order, so the body lists them in the order written
    // here.
    ordered_json body;
    body["project_id"] = req.project_id;
    body["call_direction"] = call_direction_name(req.call_direction);
    body["bundle_hash"] = req.bundle_hash;
    body["base_image"] = req.base_image;
    body["force_rebuild"] = req.force_rebuild;
    return body.dump();
}

Result<PrepareDeployResponse> read_prepare_response(const JsonRecord& value) {
    VELTO_TRY(require_json_struct(value.value(), "PrepareDeployResponse"));
    PrepareDeployResponse out;
    // cache_hit is the only required field; the id, status and URL fields may be absent and then
    // stay nullopt.
    VELTO_TRY_ASSIGN(hit, required_field(value, {"cache_hit"}, read_json_bool));
    out.cache_hit = hit;
    VELTO_TRY_ASSIGN(build_id, optional_field(value, {"cloud_build_id"}, read_json_text));
    VELTO_TRY_ASSIGN(status, optional_field(value, {"build_status"}, read_json_text));
    VELTO_TRY_ASSIGN(upload, optional_field(value, {"upload_url"}, read_json_text));
    VELTO_TRY_ASSIGN(gs, optional_field(value, {"gs_url"}, read_json_text));
    out.cloud_build_id = std::move(build_id);
    out.build_status = std::move(status);
    out.upload_url = std::move(upload);
    out.gs_url = std::move(gs);
    VELTO_TRY_ASSIGN(active, optional_field(value, {"has_active_deployment"}, read_json_bool));
    // An absent has_active_deployment is read as false.
    out.has_active_deployment = active.value_or(false);
    return out;
}

std::string write_build_request(const std::string& project_id, const std::string& base_image,
                                const std::string& bundle_hash) {
    ordered_json body;
    body["project_id"] = project_id;
    body["base_image"] = base_image;
    body["bundle_hash"] = bundle_hash;
    return body.dump();
}

Result<std::string> read_build_id(const json& value) {
    // When text_member yields no text, the error names the missing field.
    if (auto id = text_member(value, "cloud_build_id")) return *id;
    return error("Missing cloud_build_id in build response");
}

BuildStatus read_build_status_answer(const json& value) {
    auto status = text_member(value, "status");
    // A missing status reads as Unknown, which wait_for_build_with treats as "keep polling".
    return status ? read_build_status(*status) : BuildStatus::Unknown;
}

std::string write_deployment_request(const DeploymentRequest& req) {
    ordered_json body;
    body["project_id"] = req.project_id;
    // Optional fields are left out of the body entirely rather than written as null.
    if (req.project_name) body["project_name"] = *req.project_name;
    if (req.velto_agent_number) body["velto_agent_number"] = *req.velto_agent_number;
    // CPU and memory are both derived from the tier alone.
    body["resource_cpu"] = tier_cpu(req.tier);
    body["resource_memory"] = tier_memory(req.tier);
    body["spot"] = false;
    body["replicas"] = req.replicas;
    body["call_direction"] = call_direction_name(req.call_direction);
    // env, command and args are omitted when empty, so an empty .env sends no env key.
    if (!req.env.empty()) {
        ordered_json env = ordered_json::object();
        for (const auto& [k, v] : req.env)
            env[k] = v;
        body["env"] = std::move(env);
    }
    if (!req.command.empty()) body["command"] = req.command;
    if (!req.args.empty()) body["args"] = req.args;
    body["enable_healthcheck"] = req.enable_healthcheck;
    // Values from .env may hold any bytes; invalid UTF-8 is replaced rather than thrown on.
    return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::string> start_answer_error(const json& value) {
    return text_member(value, "error");
}

Result<ProjectInfo> read_project_info(const JsonRecord& value) {
    // Both fields are required, and the first one missing stops the read with its error.
    VELTO_TRY(require_json_struct(value.value(), "ProjectInfo"));
    VELTO_TRY_ASSIGN(hash, required_field(value, {"bundle_hash"}, read_json_text));
    VELTO_TRY_ASSIGN(build, required_field(value, {"cloud_build_id"}, read_json_text));
    return ProjectInfo{std::move(hash), std::move(build)};
}

Result<SandboxStatusResponse> read_sandbox_status(const JsonRecord& value) {
    VELTO_TRY(require_json_struct(value.value(), "SandboxStatusResponse"));
    SandboxStatusResponse out;
    VELTO_TRY_ASSIGN(state, required_field(value, {"state"}, read_json_text));
    // An unrecognised state word becomes Unknown, which wait_for_launch_with handles like Pending.
    out.state = read_sandbox_state(state);
    VELTO_TRY_ASSIGN(reason, optional_field(value, {"reason"}, read_json_text));
    out.reason = std::move(reason);
    VELTO_TRY_ASSIGN(ready, optional_field(value, {"ready_replicas"}, read_json_u32));
    VELTO_TRY_ASSIGN(replicas, optional_field(value, {"replicas"}, read_json_u32));
    out.ready_replicas = ready;
    out.replicas = replicas;
    return out;
}

Result<SandboxStatusResponse> read_status_answer(const JsonRecord& answer) {
    // An answer with no "status" member is passed on as a null value, so read_sandbox_status's
    // checks decide the result rather than a separate error here.
    if (!json_member(answer.value(), "status")) return read_sandbox_status(json());
    return read_sandbox_status(answer.member("status"));
}

DeploymentSummary read_deployment_summary(const json& value) {
    DeploymentSummary d;
    d.project_id = text_member(value, "project_id");
    d.project_name = text_member(value, "project_name");
    d.state = text_member(value, "state");
    const json* rt = json_member(value, "runtime");
    // Runtime fields are read only when runtime is an object; otherwise has_runtime stays false
    // and those fields stay empty.
    if (rt && rt->is_object()) {
        d.has_runtime = true;
        d.runtime_state = text_member(*rt, "state");
        d.ready_replicas = count_member(*rt, "ready_replicas");
        d.replicas = count_member(*rt, "replicas");
    }
    return d;
}

// The deployment state is checked first and the runtime state only when it is "started". For
// example, "deleted" shows "stopped" whatever the runtime says, and "started" with no runtime
// state shows "starting" in yellow.
StatusLabel deployment_status_label(const DeploymentSummary& d) {
    if (!d.state) return {"unknown", CellStyle::Plain};
    if (*d.state == "deleted") return {"stopped", CellStyle::DarkGrey};
    if (*d.state != "started") return {*d.state, CellStyle::Plain};
    if (!d.runtime_state) return {"starting", CellStyle::Yellow};
    const std::string& rs = *d.runtime_state;
    if (rs == "running") return {rs, CellStyle::Green};
    if (rs == "pending") return {rs, CellStyle::Yellow};
    if (rs == "error") return {rs, CellStyle::Red};
    if (rs == "completed") return {rs, CellStyle::DarkGrey};
    return {rs, CellStyle::Plain};
}

TableRow deployment_row(const DeploymentSummary& d) {
    // Falls back from the project name to the project id, then to "-".
    std::string name = d.project_name ? *d.project_name : d.project_id ? *d.project_id : "-";
    auto label = deployment_status_label(d);
    // An em dash is shown when either count is missing or the deployment is deleted; otherwise the
    // cell reads, for example, "1/2".
    Shown replicas = shown("\u2014");
    if (d.state != std::optional<std::string>("deleted") && d.ready_replicas && d.replicas)
        replicas = shown("{}/{}", *d.ready_replicas, *d.replicas);
    return {TableCell{one_line(name)}, TableCell{one_line(label.text), label.style},
            TableCell{replicas, CellStyle::DarkGrey},
            TableCell{one_line(d.project_id.value_or("-")), CellStyle::DarkGrey}};
}

Table deployments_table(const json& list) {
    Table table;
    table.header = TableRow{TableCell{shown("NAME"), CellStyle::DarkGrey},
                            TableCell{shown("STATUS"), CellStyle::DarkGrey},
                            TableCell{shown("REPLICAS"), CellStyle::DarkGrey},
                            TableCell{shown("PROJECT ID"), CellStyle::DarkGrey}};
    // Each element becomes one row, in list order, without sorting.
    for (const auto& element : list)
        table.rows.push_back(deployment_row(read_deployment_summary(element)));
    return table;
}

std::vector<LogEntry> read_log_entries(const json& value) {
    std::vector<LogEntry> out;
    const json* entries = json_member(value, "entries");
    // A missing or non-array entries member gives an empty list, and missing fields in an entry
    // become empty strings.
    if (!entries || !entries->is_array()) return out;
    for (const auto& e : *entries)
        out.push_back(
            {text_member(e, "timestamp").value_or(""), text_member(e, "text").value_or("")});
    return out;
}

Shown launch_phase_text(const std::optional<std::string>& reason) {
    // Only these two reasons get their own text; any other reason, or none, gives the generic
    // phrase.
    if (reason == std::optional<std::string>("ContainerCreating"))
        return shown("Preparing container");
    if (reason == std::optional<std::string>("starting")) return shown("Finishing startup");
    return shown("Launching your agent");
}

std::optional<Shown> call_hint(const std::optional<std::string>& phone) {
    // Without a phone number there is no hint.
    if (!phone) return std::nullopt;
    return shown("Call {} to test your agent.", style::cyan(format_phone(*phone)));
}

}  // namespace velto
