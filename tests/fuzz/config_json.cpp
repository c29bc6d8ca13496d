// config.json: any text reads as a session or as none, only white space may follow the session's
// object, and a session read is written and read back unchanged.
#include <string>

#include "config/config.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto;
    const auto text = fuzz::as_text(data, size);
    auto config = parse_cli_config(text);
    if (!config) return 0;
    fuzz::check(!parse_cli_config(std::string(text) + "x"),
                "nothing but white space follows the session");
    auto again = parse_cli_config(serialize_cli_config(*config));
    fuzz::check(again.has_value(), "a written config.json reads back");
    fuzz::check(again->access_token == config->access_token &&
                    again->refresh_token == config->refresh_token &&
                    again->base_url == config->base_url && again->org_id == config->org_id &&
                    again->expires_at == config->expires_at &&
                    again->refresh_expires_at == config->refresh_expires_at,
                "a written config.json reads back unchanged");
    return 0;
}
