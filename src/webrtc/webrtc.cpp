#include "webrtc/webrtc.h"

#include <cstdio>

#include "api/api.h"
#include "constants/constants.h"
#include "core/json_reader.h"
#include "core/utf8.h"
#include "http/http.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

using nlohmann::json;

Result<json> post_without_body(const std::string& path, const HeaderList& query) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    HttpRequest req = build_post_request(ctx, path);
    req.headers.emplace_back("content-length", "0");
    req.query = query;
    return send_request(req);
}

}  // namespace

Result<json> create_webrtc_code(std::optional<std::uint64_t> expires_in, bool require_token) {
    HeaderList query;
    if (expires_in) query.emplace_back("expires_in", std::to_string(*expires_in));
    if (require_token) query.emplace_back("require_token", "true");
    return post_without_body("/v1/webrtc/codes", query);
}

Result<void> run_create_code(const CreateCode& args) {
    VELTO_TRY_ASSIGN(answer, create_webrtc_code(args.expires_in, args.require_token));
    auto code = shown_text_member(answer, "webrtc_code");
    if (!code) return error("Missing webrtc_code in response");
    print_out(*code + "\n");
    return success();
}

Result<void> run_create_client_token(const CreateClientToken& args) {
    HeaderList query = {{"webrtc_code", args.webrtc_code}};
    if (args.expires_in) query.emplace_back("expires_in", std::to_string(*args.expires_in));
    VELTO_TRY_ASSIGN(answer, post_without_body("/v1/webrtc/client-tokens", query));
    auto token = shown_text_member(answer, "token");
    if (!token) return error("Missing token in response");
    print_out(*token + "\n");
    return success();
}

std::string widget_snippet(std::string_view script_url, std::string_view code) {
    return "<script\n    src=\"" + html_escape(script_url) + "\"\n    data-webrtc-code=\"" +
           html_escape(code) + "\"\n></script>";
}

Result<void> run_widget(const Widget& args) {
    VELTO_TRY_ASSIGN(answer, create_webrtc_code(args.expires_in, false));
    auto code = text_member(answer, "webrtc_code");
    if (!code) return error("Missing webrtc_code in response");
    std::string out = "\n  " + style::dim("WebRTC code:") + " " +
                      style::cyan(terminal_safe(*code)) + "\n\n  " +
                      style::dim("Paste this snippet into your HTML:") + "\n\n";
    std::string snippet = widget_snippet(widget_script_url(), *code);
    std::size_t start = 0;
    while (start <= snippet.size()) {
        std::size_t end = snippet.find('\n', start);
        if (end == std::string::npos) end = snippet.size();
        out += "    " + snippet.substr(start, end - start) + "\n";
        start = end + 1;
    }
    out += "\n";
    print_out(out);
    return success();
}

}  // namespace velto
