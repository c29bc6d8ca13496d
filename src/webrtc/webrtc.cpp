/*
 * Calls the service's WebRTC endpoints and prints what they return. Creating a code and a client
 * token both go through post_without_body: a POST with an empty body, the options sent as query
 * parameters and the JSON answer returned. Each run_ function takes one text member from the
 * answer and prints it, or fails when the member is missing. run_widget also wraps the code in an
 * HTML snippet ready to paste.
 */
#include "webrtc/webrtc.h"

#include "api/api.h"
#include "constants/constants.h"
#include "core/json_reader.h"
#include "http/http.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

using nlohmann::json;

Result<json> post_without_body(const std::string& path, const HeaderList& query) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    HttpRequest req = build_post_request(ctx, path);
    // With no body, an explicit zero length is set alongside the query.
    req.headers.emplace_back("content-length", "0");
    req.query = query;
    return send_request(req);
}

}  // namespace

Result<json> create_webrtc_code(std::optional<std::uint64_t> expires_in, bool require_token) {
    HeaderList query;
    // Each parameter is sent only when set, so without them the service's own defaults apply;
    // require_token is never sent as "false".
    if (expires_in) query.emplace_back("expires_in", std::to_string(*expires_in));
    if (require_token) query.emplace_back("require_token", "true");
    return post_without_body("/v1/webrtc/codes", query);
}

Result<void> run_create_code(const CreateCode& args) {
    VELTO_TRY_ASSIGN(answer, create_webrtc_code(args.expires_in, args.require_token));
    auto code = text_member(answer, "webrtc_code");
    if (!code) return error("Missing webrtc_code in response");
    print_out("{}\n", *code);
    return success();
}

Result<void> run_create_client_token(const CreateClientToken& args) {
    // webrtc_code is always sent; expires_in only when given.
    HeaderList query = {{"webrtc_code", args.webrtc_code}};
    if (args.expires_in) query.emplace_back("expires_in", std::to_string(*args.expires_in));
    VELTO_TRY_ASSIGN(answer, post_without_body("/v1/webrtc/client-tokens", query));
    auto token = text_member(answer, "token");
    if (!token) return error("Missing token in response");
    print_out("{}\n", *token);
    return success();
}

std::vector<Shown> widget_snippet(std::string_view script_url, std::string_view code) {
    // Escaped for the attribute, then put in as one-line values: a line feed or a control in
    // the service's code can neither reach the terminal nor break the snippet's lines.
    return {shown("<script"), shown("    src=\"{}\"", html_escape(script_url)),
            shown("    data-webrtc-code=\"{}\"", html_escape(code)), shown("></script>")};
}

Result<void> run_widget(const Widget& args) {
    // Widget codes are always created without requiring a token.
    VELTO_TRY_ASSIGN(answer, create_webrtc_code(args.expires_in, false));
    auto code = text_member(answer, "webrtc_code");
    if (!code) return error("Missing webrtc_code in response");
    Shown out = shown("\n  {} {}\n\n  {}\n\n", style::dim("WebRTC code:"), style::cyan(*code),
                      style::dim("Paste this snippet into your HTML:"));
    // Each snippet line is indented four spaces under the dimmed heading.
    for (const Shown& line : widget_snippet(widget_script_url(), *code))
        out += shown("    {}\n", line);
    out += shown("\n");
    print_out(out);
    return success();
}

}  // namespace velto
