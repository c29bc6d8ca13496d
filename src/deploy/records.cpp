#include "deploy/records.h"

#include "core/utf8.h"

#include "project/json_fields.h"
#include "ui/style.h"

namespace velto {
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

Result<void> require_object(const json& v, std::string_view record) {
    if (!v.is_object()) return invalid_type_error(v, "struct " + std::string(record));
    return success();
}

// A text member: absent or null is nullopt; another type fails.
Result<std::optional<std::string>> optional_text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    VELTO_TRY_ASSIGN(text, read_json_text(*it));
    return std::optional<std::string>(std::move(text));
}

Result<std::string> required_text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return error(std::string("missing field `") + key + "`");
    return read_json_text(*it);
}

Result<std::optional<std::uint32_t>> optional_u32(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::uint32_t>{};
    VELTO_TRY_ASSIGN(n, read_json_u32(*it));
    return std::optional<std::uint32_t>(n);
}

std::optional<std::string> text_or_absent(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> count_or_absent(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

BuildStatus read_build_status(std::string_view text) {
    if (text == "QUEUED") return BuildStatus::Queued;
    if (text == "WORKING") return BuildStatus::Working;
    if (text == "SUCCESS") return BuildStatus::Success;
    if (text == "FAILURE") return BuildStatus::Failure;
    if (text == "CANCELLED") return BuildStatus::Cancelled;
    if (text == "TIMEOUT") return BuildStatus::Timeout;
    return BuildStatus::Unknown;
}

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
    return "UNKNOWN";
}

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
    ordered_json body;
    body["project_id"] = req.project_id;
    body["call_direction"] = call_direction_name(req.call_direction);
    body["bundle_hash"] = req.bundle_hash;
    body["base_image"] = req.base_image;
    body["force_rebuild"] = req.force_rebuild;
    return body.dump();
}

Result<PrepareDeployResponse> read_prepare_response(const json& value) {
    VELTO_TRY(require_object(value, "PrepareDeployResponse"));
    PrepareDeployResponse out;
    auto hit = value.find("cache_hit");
    if (hit == value.end()) return error("missing field `cache_hit`");
    if (!hit->is_boolean()) return invalid_type_error(*hit, "a boolean");
    out.cache_hit = hit->get<bool>();
    VELTO_TRY_ASSIGN(build_id, optional_text(value, "cloud_build_id"));
    VELTO_TRY_ASSIGN(status, optional_text(value, "build_status"));
    VELTO_TRY_ASSIGN(upload, optional_text(value, "upload_url"));
    VELTO_TRY_ASSIGN(gs, optional_text(value, "gs_url"));
    out.cloud_build_id = std::move(build_id);
    out.build_status = std::move(status);
    out.upload_url = std::move(upload);
    out.gs_url = std::move(gs);
    auto active = value.find("has_active_deployment");
    if (active != value.end() && !active->is_null()) {
        if (!active->is_boolean()) return invalid_type_error(*active, "a boolean");
        out.has_active_deployment = active->get<bool>();
    }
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
    if (auto id = text_or_absent(value, "cloud_build_id")) return *id;
    return error("Missing cloud_build_id in build response");
}

BuildStatus read_build_status_answer(const json& value) {
    auto status = text_or_absent(value, "status");
    return status ? read_build_status(*status) : BuildStatus::Unknown;
}

std::string write_deployment_request(const DeploymentRequest& req) {
    ordered_json body;
    body["project_id"] = req.project_id;
    if (req.project_name) body["project_name"] = *req.project_name;
    if (req.velto_agent_number) body["velto_agent_number"] = *req.velto_agent_number;
    body["resource_cpu"] = tier_cpu(req.tier);
    body["resource_memory"] = tier_memory(req.tier);
    body["spot"] = false;
    body["replicas"] = req.replicas;
    body["call_direction"] = call_direction_name(req.call_direction);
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
    return text_or_absent(value, "error");
}

Result<ProjectInfo> read_project_info(const json& value) {
    VELTO_TRY(require_object(value, "ProjectInfo"));
    VELTO_TRY_ASSIGN(hash, required_text(value, "bundle_hash"));
    VELTO_TRY_ASSIGN(build, required_text(value, "cloud_build_id"));
    return ProjectInfo{std::move(hash), std::move(build)};
}

Result<SandboxStatusResponse> read_sandbox_status(const json& value) {
    VELTO_TRY(require_object(value, "SandboxStatusResponse"));
    SandboxStatusResponse out;
    VELTO_TRY_ASSIGN(state, required_text(value, "state"));
    out.state = read_sandbox_state(state);
    VELTO_TRY_ASSIGN(reason, optional_text(value, "reason"));
    out.reason = std::move(reason);
    VELTO_TRY_ASSIGN(ready, optional_u32(value, "ready_replicas"));
    VELTO_TRY_ASSIGN(replicas, optional_u32(value, "replicas"));
    out.ready_replicas = ready;
    out.replicas = replicas;
    return out;
}

DeploymentSummary read_deployment_summary(const json& value) {
    DeploymentSummary d;
    if (!value.is_object()) return d;
    d.project_id = text_or_absent(value, "project_id");
    d.project_name = text_or_absent(value, "project_name");
    d.state = text_or_absent(value, "state");
    auto rt = value.find("runtime");
    if (rt != value.end() && rt->is_object()) {
        d.has_runtime = true;
        d.runtime_state = text_or_absent(*rt, "state");
        d.ready_replicas = count_or_absent(*rt, "ready_replicas");
        d.replicas = count_or_absent(*rt, "replicas");
    }
    return d;
}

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
    std::string name = d.project_name ? *d.project_name : d.project_id ? *d.project_id : "-";
    auto label = deployment_status_label(d);
    std::string replicas = "\u2014";
    if (d.state != std::optional<std::string>("deleted") && d.ready_replicas && d.replicas)
        replicas = std::to_string(*d.ready_replicas) + "/" + std::to_string(*d.replicas);
    return {TableCell{terminal_safe(name)}, TableCell{terminal_safe(label.text), label.style},
            TableCell{replicas, CellStyle::DarkGrey},
            TableCell{terminal_safe(d.project_id.value_or("-")), CellStyle::DarkGrey}};
}

Table deployments_table(const json& list) {
    Table table;
    table.header = TableRow{
        TableCell{"NAME", CellStyle::DarkGrey}, TableCell{"STATUS", CellStyle::DarkGrey},
        TableCell{"REPLICAS", CellStyle::DarkGrey}, TableCell{"PROJECT ID", CellStyle::DarkGrey}};
    for (const auto& element : list)
        table.rows.push_back(deployment_row(read_deployment_summary(element)));
    return table;
}

std::vector<LogEntry> read_log_entries(const json& value) {
    std::vector<LogEntry> out;
    if (!value.is_object()) return out;
    auto it = value.find("entries");
    if (it == value.end() || !it->is_array()) return out;
    for (const auto& e : *it)
        out.push_back(
            {text_or_absent(e, "timestamp").value_or(""), text_or_absent(e, "text").value_or("")});
    return out;
}

std::string launch_phase_text(const std::optional<std::string>& reason) {
    if (reason == std::optional<std::string>("ContainerCreating")) return "Preparing container";
    if (reason == std::optional<std::string>("starting")) return "Finishing startup";
    return "Launching your agent";
}

std::optional<std::string> call_hint(const std::optional<std::string>& phone) {
    if (!phone) return std::nullopt;
    return "Call " + style::cyan(format_phone(*phone)) + " to test your agent.";
}

}  // namespace velto
