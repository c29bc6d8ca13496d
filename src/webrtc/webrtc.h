// WebRTC codes, client tokens and the embeddable call widget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<nlohmann::json> create_webrtc_code(std::optional<std::uint64_t> expires_in,
                                          bool require_token);

Result<void> run_create_code(const CreateCode& args);
Result<void> run_create_client_token(const CreateClientToken& args);
Result<void> run_widget(const Widget& args);

// The four lines of the script element that embeds the widget with the code.
std::vector<Shown> widget_snippet(std::string_view script_url, std::string_view code);

}  // namespace velto
