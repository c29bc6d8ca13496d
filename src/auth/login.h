#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"
#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_login(bool /*no_launch_browser*/);

}  // namespace velto

namespace velto {

// The line printed after a successful `velto login`.
void print_login_hint();

// "http://127.0.0.1:{port}/callback", or the port-less form without a listener.
std::string login_redirect_uri(std::optional<std::uint16_t> port);
// The authorization page address with its query in the fixed order, every value encoded.
std::string login_authorize_url(std::string_view base_url, std::string_view redirect_uri,
                                std::string_view challenge, std::string_view state);
// The detail of a refused code exchange: "400 Bad Request: invalid_grant: expired", ...
Shown token_exchange_refusal(long status, std::string_view body);

}  // namespace velto
