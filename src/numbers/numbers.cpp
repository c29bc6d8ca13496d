/*
 * Talks to the service's phone-number endpoints and turns a phone value into a number.
 * list_phone_numbers feeds the listing, the `any` lookup and the owned-number list.
 * buy_phone_number takes the first available number and claims it with a POST, while
 * provision_phone_number and resolve_phone_value decide whether a failed purchase is an error or
 * only a warning. Each request builds a fresh API context first.
 */
#include "numbers/numbers.h"

#include <cstdio>

#include "api/api.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "http/http.h"
#include "project/project_config.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

Shown warning_label() {
    return style::yellow("Warning:");
}

}  // namespace

Result<nlohmann::json> list_phone_numbers() {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    return send_request(build_get_request(ctx, "/v1/phone-numbers"));
}

std::optional<std::string> phone_number_of_item(const nlohmann::json& item) {
    return text_member(item, "phone_number");
}

// Signed out gives nothing, with no message. A body that is not an array gives an empty list
// rather than nothing, and elements without a `phone_number` text are skipped.
std::optional<std::vector<std::string>> fetch_owned_numbers() {
    if (!is_logged_in()) return std::nullopt;
    auto body = list_phone_numbers();
    if (!body) {
        print_out("  {} could not fetch your phone numbers: {}\n", warning_label(), body.error());
        return std::nullopt;
    }
    std::vector<std::string> numbers;
    if (!body->is_array()) return numbers;
    for (const auto& item : *body) {
        if (auto number = phone_number_of_item(item)) numbers.push_back(*number);
    }
    return numbers;
}

Result<std::string> buy_phone_number() {
    // Printed without a newline: on success the formatted number completes the line.
    print_out("  {}", style::dim("Finding an available number..."));
    std::string number;
    {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        VELTO_TRY_ASSIGN(available,
                         send_request(build_get_request(ctx, "/v1/phone-numbers/available")));
        if (!available.is_array()) return error("Unexpected response from server");
        // An empty list and a first element without a `phone_number` text both end as "No phone
        // numbers available"; only the first element is ever tried.
        auto first = available.empty() ? std::nullopt : phone_number_of_item(available.front());
        if (!first) return error("No phone numbers available");
        number = *first;
    }
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    auto req = build_post_request(ctx, "/v1/phone-numbers");
    nlohmann::json body = {{"phone_number", number}};
    // Compact output; with the replace handler, invalid UTF-8 in the number becomes U+FFFD instead
    // of making dump throw.
    set_json_body(req, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    VELTO_TRY(send_request(req));
    print_out(" {}\n", style::green(format_phone(number)));
    return number;
}

Result<std::optional<std::string>> provision_phone_number(bool warn_only) {
    auto bought = buy_phone_number();
    if (bought) return std::optional<std::string>(*bought);
    // With warn_only the caller gets success holding no number; without it the failure becomes an
    // error carrying a hint.
    if (warn_only) {
        print_out("  {} could not provision phone number: {}\n", warning_label(), bought.error());
        return std::optional<std::string>();
    }
    return error(
        "could not provision phone number: {}\nhint: pass an existing E.164 number instead of "
        "`buy`, or omit the flag to use $VELTO_AGENT_NUMBER at runtime.",
        bought.error());
}

Result<std::string> resolve_phone_value(std::string_view value, bool warn_only) {
    const std::string trimmed(trim_unicode_whitespace(value));
    // A value starting with + is taken as E.164 without further checks, e.g. " +15551234567 "
    // gives "+15551234567".
    if (!trimmed.empty() && trimmed[0] == '+') return trimmed;
    // Only the ASCII letters matter: the two words compared against are ASCII.
    const std::string word = ascii_lower(trimmed);
    if (word == "any") {
        // Login is checked before any request, so a signed-out user gets this hint rather than a
        // request error.
        if (!is_logged_in()) return error("phone value `any` requires login (run `velto login`)");
        auto body = list_phone_numbers();
        if (!body)
            return error("phone value `any`: could not fetch your numbers: {}", body.error());
        if (body->is_array() && !body->empty()) {
            if (auto number = phone_number_of_item(body->front())) return *number;
        }
        return error(
            "phone value `any`: no numbers in your account; pass an E.164 literal or use `buy`");
    }
    if (word == "buy") {
        VELTO_TRY_ASSIGN(bought, provision_phone_number(warn_only));
        // provision_phone_number returns success with no number only when warn_only is set, so
        // this is the failure that follows its warning.
        if (!bought) return error("phone value `buy`: provisioning failed (see warnings above)");
        return *bought;
    }
    // The message quotes the value as given, untrimmed.
    return error("phone value must be E.164 (start with +), `any`, or `buy`; got: {}", value);
}

Result<void> run_numbers_list() {
    VELTO_TRY_ASSIGN(body, list_phone_numbers());
    if (!body.is_array()) return error("Unexpected response from server");
    if (body.empty()) {
        print_out("  No phone numbers owned.\n");
        return success();
    }
    for (const auto& item : body) {
        if (auto number = phone_number_of_item(item)) {
            print_out("  {}\n", style::green(format_phone(*number)));
        }
    }
    return success();
}

Result<void> run_numbers_buy(const Buy& args) {
    VELTO_TRY_ASSIGN(dir, resolve_project_dir(args.dir));
    // The project file is loaded before buying, so a missing or unreadable project fails before
    // anything is paid for.
    VELTO_TRY_ASSIGN(config, load_project_config(dir));
    VELTO_TRY_ASSIGN(number, buy_phone_number());
    config.phone_number = number;
    // The number is paid for by now: an error names it, so it is never lost.
    if (auto saved = save_project_config(dir, config); !saved) {
        return error("Bought {} but could not store it in the project file: {}", number,
                     saved.error());
    }
    print_out("  {}\n", style::dim("Run `velto deploy up` to redeploy with this number."));
    return success();
}

}  // namespace velto
