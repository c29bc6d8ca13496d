// The authenticated API session and the one request path every API call takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "http/http.h"

namespace velto {

struct ApiContext {
    std::string base_url;
    std::string access_token;
    std::string org_id;
};

// Checks the stored session, refreshes an expiring token, requires an organisation.
Result<ApiContext> build_api_context();

HttpRequest build_get_request(const ApiContext& ctx, std::string_view path);
HttpRequest build_post_request(const ApiContext& ctx, std::string_view path);
HttpRequest build_patch_request(const ApiContext& ctx, std::string_view path);
HttpRequest build_delete_request(const ApiContext& ctx, std::string_view path);

// The answer whatever its status: "Failed to read response body: {}" when its body broke off,
// "Request failed: {}" on transport failure.
Result<HttpResponse> exchange_request(const HttpRequest& req);
// exchange_request, then check_response.
Result<nlohmann::json> send_request(const HttpRequest& req);
// 401 -> "Unauthorized. Run velto login to re-authenticate."; other non-2xx ->
// "{status reason} from {url}: {body}"; bad JSON -> "Invalid JSON from {}: {}\nBody: {}".
Result<nlohmann::json> check_response(const HttpResponse& resp);
// The same for an answer read as a record, keeping where it repeated keys.
Result<JsonDocument> check_record_response(const HttpResponse& resp);
Result<JsonDocument> send_record_request(const HttpRequest& req);

bool is_logged_in();
Result<std::string> require_org_id();
std::int64_t unix_now();

// `velto login` in yellow / in blue.
Shown fmt_login_command_yellow();
Shown fmt_login_command();

// Percent-encodes one path segment (call ids, campaign codes, project ids) for request paths;
// "." and ".." are encoded too.
std::string path_segment(std::string_view text);

// The success body of the token endpoint.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_in = 0;
    std::int64_t refresh_expires_in = 0;
    std::optional<std::string> org_id;
};
// The error body of the token endpoint.
struct OAuthError {
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};
// The error is the JSON reader's description ("missing field `expires_in`", ...).
Result<TokenResponse> read_token_response(std::string_view body);
Result<OAuthError> read_oauth_error(std::string_view body);

// now + lifetime; nullopt when the sum leaves the signed 64-bit range (the token answer is
// then treated as invalid).
std::optional<std::int64_t> expiry_time(std::int64_t now, std::int64_t lifetime);

// The stored access token is used while expires_at > now + 30.
bool access_token_fresh(std::optional<std::int64_t> expires_at, std::int64_t now);
// A refresh token is present and not within 30 seconds of its expiry.
bool session_active(const CliConfig& config, std::int64_t now);

}  // namespace velto
