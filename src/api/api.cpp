/*
 * Builds authenticated API requests and turns their answers into checked JSON. build_api_context
 * reads the stored CLI config and uses the access token while it has more than 30 seconds left.
 * Otherwise it runs the refresh-token grant, which writes the new tokens back to the config, and
 * it then requires an organisation id. The build_*_request helpers put the context's bearer token
 * and organisation header on a request. exchange_request, send_request and send_record_request
 * send it, and checked_answer maps 401, other non-2xx statuses and unparsable bodies to errors.
 * Token lifetimes are added to the current Unix time with overflow checks.
 */
#include "api/api.h"

#include <chrono>

#include "core/json_reader.h"
#include "ui/style.h"

namespace velto {
namespace {

// A token counts as expired 30 seconds before its stored expiry, so one that is about to lapse is
// refreshed rather than sent; access_token_fresh and session_active both use it.
constexpr std::int64_t kExpiryMarginSeconds = 30;
constexpr const char* kClientId = "velto-cli";
// Fails when the body is not JSON or when require_json_struct rejects its top-level value for the
// named record type.
Result<JsonDocument> parse_object(std::string_view body, const char* record) {
    VELTO_TRY_ASSIGN(doc, parse_json_document(body));
    VELTO_TRY(require_json_struct(doc.value, record));
    return doc;
}

// path is appended to base_url as it is, so callers encode variable segments with path_segment.
// Only the authorization header is listed in sensitive_headers, not the organisation header.
HttpRequest build_request(const ApiContext& ctx, const char* method, std::string_view path) {
    HttpRequest req;
    req.method = method;
    req.url = ctx.base_url + std::string(path);
    req.headers.emplace_back("authorization", "Bearer " + ctx.access_token);
    req.headers.emplace_back("x-velto-org-id", ctx.org_id);
    req.sensitive_headers.push_back("authorization");
    return req;
}

// The refresh-token grant; the new access token, or nothing (the details are never shown).
std::optional<std::string> refresh_access_token() {
    auto config = load_cli_config();
    if (!config || !config->refresh_token) return std::nullopt;
    auto base = api_base_url();
    if (!base) return std::nullopt;
    HttpRequest req;
    req.method = "POST";
    req.url = *base + "/oauth/token";
    set_form_body(req, {{"grant_type", "refresh_token"},
                        {"refresh_token", *config->refresh_token},
                        {"client_id", kClientId}});
    req.secret_body = true;
    auto resp = http_send(req);
    // Any transport failure or non-2xx status gives nullopt; build_api_context turns that into
    // "Session expired and refresh failed."
    if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
    auto token = read_token_response(resp->body);
    if (!token) return std::nullopt;

    // The config is loaded again after the network round trip and only token fields are
    // overwritten, so settings changed on disk since the first load are kept.
    auto fresh = load_cli_config();
    if (!fresh) return std::nullopt;
    auto expires_at = expiry_time(unix_now(), token->expires_in);
    auto refresh_expires_at = expiry_time(unix_now(), token->refresh_expires_in);
    // Both expiries are checked before any field is written, so an out-of-range lifetime saves
    // nothing.
    if (!expires_at || !refresh_expires_at) return std::nullopt;
    fresh->access_token = token->access_token;
    fresh->expires_at = *expires_at;
    // When the answer has no new refresh token the old one is kept, but refresh_expires_at still
    // takes the new refresh_expires_in.
    if (token->refresh_token) fresh->refresh_token = *token->refresh_token;
    fresh->refresh_expires_at = *refresh_expires_at;
    // If saving fails, the newly issued token is discarded too.
    if (!save_cli_config(*fresh)) return std::nullopt;
    return token->access_token;
}

}  // namespace

Shown fmt_login_command_yellow() {
    return style::yellow("velto login");
}
Shown fmt_login_command() {
    return style::blue("velto login");
}

// Whole seconds, rounded down; a clock before the epoch is clamped to 0.
std::int64_t unix_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// now = 1000 and lifetime = 3600 give 4600; now = 1000 and lifetime = INT64_MAX overflow and give
// nullopt.
std::optional<std::int64_t> expiry_time(std::int64_t now, std::int64_t lifetime) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(now, lifetime, &sum)) return std::nullopt;
    return sum;
}

// With now = 1000 the limit is 1030: expires_at 1031 is fresh, 1030 is not. A missing expiry, or
// an overflowing limit, counts as stale and forces a refresh.
bool access_token_fresh(std::optional<std::int64_t> expires_at, std::int64_t now) {
    if (!expires_at) return false;
    auto limit = expiry_time(now, kExpiryMarginSeconds);
    return limit && *expires_at > *limit;
}

// A refresh token with no recorded expiry counts as active; otherwise the same 30-second rule as
// access_token_fresh applies.
bool session_active(const CliConfig& config, std::int64_t now) {
    if (!config.refresh_token) return false;
    if (!config.refresh_expires_at) return true;
    auto limit = expiry_time(now, kExpiryMarginSeconds);
    return limit && *config.refresh_expires_at > *limit;
}

Result<TokenResponse> read_token_response(std::string_view body) {
    VELTO_TRY_ASSIGN(doc, parse_object(body, "TokenResponse"));
    TokenResponse out;
    // Every member is read before any is found missing, and a null counts as missing.
    VELTO_TRY_ASSIGN(access, optional_field(doc, {"access_token"}, read_json_text));
    VELTO_TRY_ASSIGN(refresh, optional_field(doc, {"refresh_token"}, read_json_text));
    VELTO_TRY_ASSIGN(expires_in, optional_field(doc, {"expires_in"}, read_json_i64));
    VELTO_TRY_ASSIGN(refresh_expires_in,
                     optional_field(doc, {"refresh_expires_in"}, read_json_i64));
    VELTO_TRY_ASSIGN(org_id, optional_field(doc, {"org_id"}, read_json_text));
    // A field of the wrong type has already failed above; among missing fields, the order of these
    // checks picks which one is reported first.
    if (!access) return missing_field_error("access_token");
    if (!expires_in) return missing_field_error("expires_in");
    if (!refresh_expires_in) return missing_field_error("refresh_expires_in");
    out.access_token = std::move(*access);
    out.refresh_token = std::move(refresh);
    out.expires_in = *expires_in;
    out.refresh_expires_in = *refresh_expires_in;
    out.org_id = std::move(org_id);
    return out;
}

// Both fields are optional, so only a non-object body or a field that read_json_text rejects
// fails.
Result<OAuthError> read_oauth_error(std::string_view body) {
    VELTO_TRY_ASSIGN(doc, parse_object(body, "OAuthError"));
    OAuthError out;
    VELTO_TRY_ASSIGN(err, optional_field(doc, {"error"}, read_json_text));
    VELTO_TRY_ASSIGN(description, optional_field(doc, {"error_description"}, read_json_text));
    out.error = std::move(err);
    out.error_description = std::move(description);
    return out;
}

Result<ApiContext> build_api_context() {
    VELTO_TRY_ASSIGN(base, api_base_url());
    VELTO_TRY_ASSIGN(config, load_cli_config());
    auto session_error = [](const char* reason) {
        return error("{} Run {} to authenticate.", reason, fmt_login_command_yellow());
    };
    // A stored refresh token alone is not enough here: without an access token the user must log
    // in again.
    if (!config.access_token) return session_error("Not authenticated.");
    std::string access_token;
    if (access_token_fresh(config.expires_at, unix_now())) {
        access_token = *config.access_token;
    } else {
        if (!config.refresh_token) return session_error("Session expired.");
        auto refreshed = refresh_access_token();
        if (!refreshed) return session_error("Session expired and refresh failed.");
        access_token = std::move(*refreshed);
    }
    // require_org_id loads the config again; a missing organisation fails even with a valid token.
    VELTO_TRY_ASSIGN(org_id, require_org_id());
    return ApiContext{std::move(base), std::move(access_token), std::move(org_id)};
}

HttpRequest build_get_request(const ApiContext& ctx, std::string_view path) {
    return build_request(ctx, "GET", path);
}
HttpRequest build_post_request(const ApiContext& ctx, std::string_view path) {
    return build_request(ctx, "POST", path);
}
HttpRequest build_patch_request(const ApiContext& ctx, std::string_view path) {
    return build_request(ctx, "PATCH", path);
}
HttpRequest build_delete_request(const ApiContext& ctx, std::string_view path) {
    return build_request(ctx, "DELETE", path);
}

Result<HttpResponse> exchange_request(const HttpRequest& req) {
    auto sent = http_exchange(req);
    // body_failed is checked first; both branches take their message from the response's error.
    if (sent.body_failed) return error("Failed to read response body: {}", sent.response.error());
    if (!sent.response) return error("Request failed: {}", sent.response.error());
    // Non-2xx answers succeed here; only check_response and check_record_response judge the
    // status.
    return std::move(*sent.response);
}

Result<nlohmann::json> send_request(const HttpRequest& req) {
    VELTO_TRY_ASSIGN(resp, exchange_request(req));
    return check_response(resp);
}

Result<JsonDocument> send_record_request(const HttpRequest& req) {
    VELTO_TRY_ASSIGN(resp, exchange_request(req));
    return check_record_response(resp);
}

namespace {

// `parse` is parse_json_text or parse_json_document.
template <class Parse>
auto checked_answer(const HttpResponse& resp, Parse parse) -> decltype(parse(std::string_view())) {
    // The body is decoded lossily once, so the error messages and the parser see the same text.
    std::string text = utf8_lossy(resp.body);
    // 401 is checked before the general range, so it gives the login hint instead of the raw body.
    if (resp.status == 401) {
        return error("Unauthorized. Run {} to re-authenticate.", fmt_login_command());
    }
    if (resp.status < 200 || resp.status > 299) {
        return error("{} from {}: {}", status_with_reason(resp.status), resp.url, multi_line(text));
    }
    // Parsing happens only for 2xx answers.
    auto value = parse(text);
    if (!value) {
        return error("Invalid JSON from {}: {}\nBody: {}", resp.url, value.error(),
                     multi_line(quoted_excerpt(text)));
    }
    return value;
}

}  // namespace

Result<nlohmann::json> check_response(const HttpResponse& resp) {
    return checked_answer(resp, [](std::string_view text) { return parse_json_text(text); });
}

Result<JsonDocument> check_record_response(const HttpResponse& resp) {
    return checked_answer(resp, parse_json_document);
}

// Judged on the refresh token alone; an unreadable config counts as logged out.
bool is_logged_in() {
    auto config = load_cli_config();
    return config && session_active(*config, unix_now());
}

Result<std::string> require_org_id() {
    VELTO_TRY_ASSIGN(config, load_cli_config());
    if (!config.org_id) {
        return error("No organization found. Please re-login with: {}", fmt_login_command_yellow());
    }
    return *config.org_id;
}

std::string path_segment(std::string_view text) {
    // "." and ".." would be folded into the path above by the HTTP client.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    // Every other segment goes to url_encode_component; only the exact texts "." and ".." are
    // special-cased.
    return url_encode_component(text);
}

}  // namespace velto
