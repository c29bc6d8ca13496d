// The machine's current time zone, and dates in named zones, read through the C library.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

// The IANA name of the current zone: from $TZ when it is set (a leading ":" and a
// ".../zoneinfo/" prefix removed), else from the system's zone setting. nullopt for an empty
// $TZ (UTC) or a zone setting that cannot be read.
std::optional<std::string> system_zone_name();

// Where the system keeps its zone setting.
struct ZoneSetting {
    std::filesystem::path localtime = "/etc/localtime";  // a link into the zone database
    std::filesystem::path timezone = "/etc/timezone";    // the zone's name on its first line
};

// system_zone_name with $TZ's value (nullopt: not set) and the setting's files given: the
// name below "zoneinfo/" in the target of `localtime` when it is a link, else the first line
// of `timezone`.
std::optional<std::string> zone_name_from(const std::optional<std::string>& tz_value,
                                          const ZoneSetting& setting);

struct CivilDate {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};

// The date at `when` in the named zone of the system's zone database; nullopt when the
// database has no such zone.
//
// The C library converts only in the zone $TZ names, so this sets $TZ for the length of the
// call and restores it before returning. Call it only while no other thread runs (or reads the
// environment or the local time): the program does, from the main thread between prompts.
std::optional<CivilDate> date_in_named_zone(std::string_view zone_name, std::time_t when);

}  // namespace velto::platform
