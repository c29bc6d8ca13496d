// The authenticated API session and the one request path every API call takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// "Request failed: {}" on transport failure, then check_response.
Result<nlohmann::json> send_request(const HttpRequest& req);
// 401 -> "Unauthorized. Run velto login to re-authenticate."; other non-2xx ->
// "{status reason} from {url}: {body}"; bad JSON -> "Invalid JSON from {}: {}\nBody: {}".
Result<nlohmann::json> check_response(const HttpResponse& resp);

bool is_logged_in();
Result<std::string> require_org_id();
std::int64_t unix_now();

// `velto login` in yellow / in blue.
std::string fmt_login_command_yellow();
std::string fmt_login_command();

// Percent-encodes one path segment (call ids, campaign codes) for request paths.
std::string path_segment(std::string_view text);

}  // namespace velto
