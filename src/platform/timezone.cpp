#include "platform/timezone.h"

#include <cstdlib>
#include <exception>
#include <string_view>

#include <date/tz.h>

namespace velto::platform {

std::optional<std::string> system_zone_name() {
    if (const char* tz = std::getenv("TZ")) {
        std::string_view name = tz;
        if (!name.empty() && name.front() == ':') name.remove_prefix(1);
        if (auto at = name.find("zoneinfo/"); at != std::string_view::npos) {
            name.remove_prefix(at + 9);
        }
        if (name.empty()) return std::nullopt;  // an empty TZ means UTC
        return std::string(name);
    }
    try {
        return date::current_zone()->name();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace velto::platform
