/*
 * Wraps each call to the deployment service. Every function builds its own API context, shapes one
 * HTTP request under /shipvane/v1/, and then either passes the answer to a reader from records.h
 * or returns the JSON as it came. Project and build ids reach a path only through id_segment.
 * Calls whose callers must tell a 404 or another status apart go through send_direct, which
 * reports the status of a failed answer; the others use send_request or send_record_request. Steps
 * shown to the user run inside run_step with the label they are given.
 */
#include "deploy/service.h"

#include "api/api.h"
#include "http/http.h"
#include "ui/output.h"

namespace velto {

namespace {

// Ids travel as single path segments, so an id can never reach another endpoint. The HTTP
// client resolves "." and ".." segments, so those two are written with encoded dots.
std::string id_segment(const std::string& id) {
    // Without the encoded dots, a project id of ".." would resolve /shipvane/v1/project/.. up to
    // /shipvane/v1/ and reach another endpoint.
    if (id == ".") return "%2E";
    if (id == "..") return "%2E%2E";
    return path_segment(id);
}

// The tail is appended as given, so callers pass only fixed suffixes such as "/status" or "/logs";
// project_path("p", "/scale") gives /shipvane/v1/project/p/scale.
std::string project_path(const std::string& id, std::string_view tail = "") {
    return "/shipvane/v1/project/" + id_segment(id) + std::string(tail);
}

std::string build_path(const std::string& id, std::string_view tail = "") {
    return "/shipvane/v1/build/" + id_segment(id) + std::string(tail);
}

// A transport failure returns from the macro before `failed_status` is touched, so a caller whose
// status stays nullopt knows no answer arrived. A nullptr `failed_status` drops the status.
Result<JsonDocument> send_direct(const HttpRequest& req, std::optional<long>* failed_status) {
    // "Request failed: {}" without an answer, "Failed to read response body: {}" when its body
    // broke off: the answer is checked as send_request checks its own.
    VELTO_TRY_ASSIGN(resp, exchange_request(req));
    auto checked = check_record_response(resp);
    // Set only for an answer that failed the check; a successful call leaves the caller's value
    // unchanged.
    if (!checked && failed_status) *failed_status = resp.status;
    return checked;
}

bool has_http_scheme(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

}  // namespace

// The reader's own text gets the "Invalid prepare response: " prefix here, while transport and
// status errors from send_record_request pass through unchanged.
Result<PrepareDeployResponse> prepare_deploy(const PrepareDeployRequest& prepare) {
    return run_step(shown("Checking deploy state"), [&]() -> Result<PrepareDeployResponse> {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        HttpRequest req = build_post_request(ctx, "/shipvane/v1/deploy/prepare");
        set_json_body(req, write_prepare_request(prepare));
        VELTO_TRY_ASSIGN(answer, send_record_request(req));
        auto parsed = read_prepare_response(answer);
        if (!parsed) return error("Invalid prepare response: {}", parsed.error());
        return parsed;
    });
}

Result<void> put_bundle(const std::string& upload_url, const Bundle& archive) {
    // The address comes from the service's answer: only plain web addresses are used.
    if (!has_http_scheme(upload_url))
        return error("Upload failed: the upload URL is not an http or https address");
    // The request is built by hand rather than from build_api_context, so none of the session's
    // headers travel to the upload host.
    HttpRequest req;
    req.method = "PUT";
    req.url = upload_url;
    req.headers.emplace_back("content-type", "application/zip");
    // The body streams from the archive's descriptor for `size()` bytes, so the Bundle must stay
    // open until http_send returns.
    req.body_file = HttpRequest::FileBody{archive.fd(), archive.size()};
    // A large archive on a slow line takes long: no whole-request limit, but a transfer that
    // stalls still ends.
    req.timeout_seconds = 0;
    auto resp = http_send(req);
    if (!resp) return error("Upload failed: {}", resp.error());
    // Any answer outside 200-299 is a failure. A 403 from the storage host reads "Upload failed
    // with status: " followed by the status and its reason.
    if (resp->status < 200 || resp->status > 299)
        return error("Upload failed with status: {}", status_with_reason(resp->status));
    return success();
}

Result<std::string> create_build(const std::string& project_id, const std::string& base_image,
                                 const std::string& bundle_hash) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    HttpRequest req = build_post_request(ctx, "/shipvane/v1/build");
    set_json_body(req, write_build_request(project_id, base_image, bundle_hash));
    VELTO_TRY_ASSIGN(value, send_request(req));
    // An answer without a build id becomes the reader's "Missing cloud_build_id in build response"
    // error.
    return read_build_id(value);
}

Result<BuildStatus> fetch_build_status(const std::string& build_id) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    VELTO_TRY_ASSIGN(value, send_request(build_get_request(ctx, build_path(build_id))));
    // This never fails on content: an answer that is not an object with a text `status` reads as
    // Unknown, and only transport or status errors are returned.
    return read_build_status_answer(value);
}

Result<nlohmann::json> start_deployment(const Shown& label, const DeploymentRequest& body,
                                        bool update) {
    return run_step(label, [&]() -> Result<nlohmann::json> {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        // New and updated deployments share one path and one body; only the method differs.
        HttpRequest req = update ? build_patch_request(ctx, "/shipvane/v1/deployment")
                                 : build_post_request(ctx, "/shipvane/v1/deployment");
        set_json_body(req, write_deployment_request(body));
        return send_request(req);
    });
}

Result<std::optional<ProjectInfo>> get_project_info(const std::string& project_id) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    std::optional<long> status;
    auto value = send_direct(build_get_request(ctx, project_path(project_id)), &status);
    if (!value) {
        // Only a 404 answer means "never deployed"; any other status, and a failure with no answer
        // at all, is returned as an error.
        if (status == 404) return std::optional<ProjectInfo>{};
        return value.error();
    }
    auto info = read_project_info(*value);
    if (!info) return error("Invalid project response: {}", info.error());
    return std::optional<ProjectInfo>(std::move(info).value());
}

// Returns no Result: exactly one of `value` and `failure` is set. A context failure carries no
// status because no request was sent.
StatusAnswer get_project_status(const std::string& project_id) {
    auto ctx = build_api_context();
    if (!ctx) return StatusAnswer{std::nullopt, StatusFailure{ctx.error(), std::nullopt}};
    std::optional<long> status;
    auto value = send_direct(build_get_request(*ctx, project_path(project_id, "/status")), &status);
    if (!value) return StatusAnswer{std::nullopt, StatusFailure{value.error(), status}};
    return StatusAnswer{std::move(value).value(), std::nullopt};
}

Result<nlohmann::json> list_deployments_json() {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    return send_request(build_get_request(ctx, "/shipvane/v1/deployments"));
}

Result<nlohmann::json> scale_deployment(const Shown& label, const std::string& project_id,
                                        std::uint32_t replicas) {
    return run_step(label, [&]() -> Result<nlohmann::json> {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        HttpRequest req = build_post_request(ctx, project_path(project_id, "/scale"));
        // ordered_json keeps members in insertion order; the body is {"replicas":N}, e.g.
        // {"replicas":2}.
        nlohmann::ordered_json body;
        body["replicas"] = replicas;
        set_json_body(req, body.dump());
        return send_request(req);
    });
}

// `failed_status` is written only when the service answered with a failing status; the caller's
// value is left alone when the context or the transport fails.
Result<void> stop_deployment(const std::string& project_id, std::optional<long>& failed_status) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    VELTO_TRY(send_direct(build_delete_request(ctx, project_path(project_id)), &failed_status));
    return success();
}

Result<nlohmann::json> purge_project(const Shown& label, const std::string& project_id) {
    return run_step(label, [&]() -> Result<nlohmann::json> {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        // An empty body: libcurl sends it with Content-Length 0.
        HttpRequest req = build_post_request(ctx, project_path(project_id, "/purge"));
        req.body = std::string();
        // Goes through send_direct without a status, so the answer's JSON is returned as the
        // checked record's value.
        VELTO_TRY_ASSIGN(answer, send_direct(req, nullptr));
        return std::move(answer.value);
    });
}

Result<nlohmann::json> fetch_logs(const std::string& project_id, std::uint32_t tail) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    HttpRequest req = build_get_request(ctx, project_path(project_id, "/logs"));
    // The count is sent as a decimal query parameter: tail 100 becomes ?tail=100.
    req.query.emplace_back("tail", std::to_string(tail));
    return send_request(req);
}

Result<nlohmann::json> fetch_build_logs(const std::string& build_id) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    return send_request(build_get_request(ctx, build_path(build_id, "/logs")));
}

}  // namespace velto
