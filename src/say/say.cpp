/*
 * Turns text into speech through the service and prints the link to the audio. run_say checks the
 * text, builds the JSON body with say_request_body, posts it to /audio/speech and prints the "url"
 * member of the answer, or fails showing the whole answer when that member is missing.
 */
#include "say/say.h"

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "core/json_reader.h"
#include "core/utf8.h"
#include "http/http.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

// The limit counts UTF-8 characters, not bytes.
constexpr std::size_t kMaxChars = 5000;

}  // namespace

std::string say_request_body(const SayFlags& flags) {
    nlohmann::ordered_json body;
    body["input"] = flags.input;
    body["voice"] = std::string(voice_name(flags.voice));
    body["language"] = flags.language;
    body["sampling_rate"] = sampling_rate_hz(flags.sampling_rate);
    // The answer is then expected to carry a "url" member, which run_say reads.
    body["response_format"] = "url";
    return body.dump();
}

Result<void> run_say(const SayFlags& flags) {
    // Text of only whitespace counts as empty.
    if (trim_unicode_whitespace(flags.input).empty()) return error("Text must not be empty");
    std::size_t count = utf8_char_count(flags.input);
    if (count > kMaxChars) {
        return error("Text exceeds {} chars (got {})", kMaxChars, count);
    }
    std::string body;
    // nlohmann throws while serializing, for example on input that is not valid UTF-8; the
    // exception becomes an error result.
    try {
        body = say_request_body(flags);
    } catch (const nlohmann::json::exception& e) {
        return error("Failed to serialize: {}", json_error_text(e));
    }
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    auto req = build_post_request(ctx, "/audio/speech");
    set_json_body(req, std::move(body));
    VELTO_TRY_ASSIGN(answer, send_request(req));
    auto url = text_member(answer, "url");
    if (!url) return error("Response missing 'url': {}", answer.dump());
    print_out("\n  {} {}\n\n", style::dim("Audio:"), style::cyan(*url));
    return success();
}

}  // namespace velto
