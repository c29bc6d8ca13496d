// The machine's current time zone.
#pragma once

#include <optional>
#include <string>

namespace velto::platform {

// The IANA name of the current zone: from $TZ when it is set (a leading ":" and a
// ".../zoneinfo/" prefix removed), else from the system's zone setting. nullopt for an empty
// $TZ (UTC) or a zone setting that cannot be read.
std::optional<std::string> system_zone_name();

}  // namespace velto::platform
