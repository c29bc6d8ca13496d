// Phone numbers of the active organisation, and the phone values (E.164, `any`, `buy`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

// The JSON body of GET /v1/phone-numbers.
Result<nlohmann::json> list_phone_numbers();
// The `phone_number` text of one element of a number list.
std::optional<std::string> phone_number_of_item(const nlohmann::json& item);
// The owned numbers, raw E.164, in the service's order. Nothing when signed out (silently)
// or when the request fails (after a warning line).
std::optional<std::vector<std::string>> fetch_owned_numbers();
// Takes the first available number and claims it; prints the progress on standard output.
Result<std::string> buy_phone_number();
// buy_phone_number; with `warn_only` a failure is a warning line and no number.
Result<std::optional<std::string>> provision_phone_number(bool warn_only);
// An E.164 literal (as given, trimmed), the first owned number (`any`) or a bought one (`buy`).
Result<std::string> resolve_phone_value(std::string_view value, bool warn_only);

Result<void> run_numbers_list();
Result<void> run_numbers_buy(const Buy& args);

}  // namespace velto
