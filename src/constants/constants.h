// Values that are fixed for the whole program.
#pragma once

#include <string>
#include <string_view>

#include "constants/build_settings.h"

namespace velto {

inline constexpr const char* kProgramName = "velto";
inline constexpr const char* kVersion = settings::kVersion;

// The terms page sits under the built-in default origin, not a configured base URL.
inline constexpr std::string_view kTermsPath = "/terms";
inline std::string terms_url() {
    return std::string(settings::kDefaultApiOrigin) + std::string(kTermsPath);
}

inline std::string widget_script_url() {
    return std::string(settings::kDefaultApiOrigin) +
           "/static/build/webrtc-widgets/velto-widget-audio-orb.js";
}

}  // namespace velto
