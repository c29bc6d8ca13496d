#include "numbers/numbers.h"

namespace velto {

Result<nlohmann::json> list_phone_numbers() {
    return error("phone numbers are not available yet");
}
std::optional<std::string> phone_number_of_item(const nlohmann::json& item) {
    if (item.is_object()) {
        auto it = item.find("phone_number");
        if (it != item.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}
std::optional<std::vector<std::string>> fetch_owned_numbers() {
    return std::nullopt;
}
Result<std::string> buy_phone_number() {
    return error("phone numbers are not available yet");
}
Result<std::optional<std::string>> provision_phone_number(bool /*warn_only*/) {
    return error("phone numbers are not available yet");
}
Result<std::string> resolve_phone_value(std::string_view /*value*/, bool /*warn_only*/) {
    return error("phone numbers are not available yet");
}
Result<void> run_numbers_list() {
    return error("`velto numbers list` is not available yet");
}
Result<void> run_numbers_buy(const Buy& /*args*/) {
    return error("`velto numbers buy` is not available yet");
}

}  // namespace velto
