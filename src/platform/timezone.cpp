#include "platform/timezone.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "constants/build_settings.h"
#include "core/text.h"
#include "platform/env_vars.h"

namespace velto::platform {
namespace {

// The zone name in a $TZ value or a path into the zone database.
std::string_view strip_zone_prefix(std::string_view name) {
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (auto at = name.find("zoneinfo/"); at != std::string_view::npos) {
        name.remove_prefix(at + 9);
    }
    return name;
}

std::optional<std::string> zone_from_link(const std::filesystem::path& localtime) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(localtime, ec)) return std::nullopt;
    auto target = std::filesystem::read_symlink(localtime, ec);
    if (ec) return std::nullopt;
    if (target.string().find("zoneinfo/") == std::string::npos) {
        // A chain of links: the zone is named where the chain ends.
        target = std::filesystem::canonical(localtime, ec);
        if (ec || target.string().find("zoneinfo/") == std::string::npos) return std::nullopt;
    }
    std::string name(strip_zone_prefix(target.string()));
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> zone_from_file(const std::filesystem::path& timezone) {
    std::ifstream in(timezone);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const auto zone = trim_ascii_space(line);
    if (zone.empty()) return std::nullopt;
    return std::string(zone);
}

// A relative name of letters, digits and "_+-" parts: nothing that could leave the database.
bool plain_zone_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    std::size_t part_start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            auto part = name.substr(part_start, i - part_start);
            if (part.empty() || part.front() == '.' || part.front() == '-') return false;
            part_start = i + 1;
            continue;
        }
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Sets $TZ and the C library's zone for one scope, restoring both when it ends.
class ScopedTz {
  public:
    explicit ScopedTz(const std::string& value) : saved_(env_var("TZ")) {
        ::setenv("TZ", value.c_str(), 1);
        ::tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;
    ~ScopedTz() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

}  // namespace

std::optional<std::string> zone_name_from(const std::optional<std::string>& tz_value,
                                          const ZoneSetting& setting) {
    if (tz_value) {
        std::string_view name = strip_zone_prefix(*tz_value);
        if (name.empty()) return std::nullopt;  // an empty TZ means UTC
        return std::string(name);
    }
    if (auto name = zone_from_link(setting.localtime)) return name;
    return zone_from_file(setting.timezone);
}

std::optional<std::string> system_zone_name() {
    return zone_name_from(env_var("TZ"), ZoneSetting{});
}

std::optional<CivilDate> date_in_named_zone(std::string_view zone_name, std::time_t when) {
    if (!plain_zone_name(zone_name)) return std::nullopt;
    const std::string file = std::string(settings::kZoneinfoDir) + "/" + std::string(zone_name);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    // The leading ":" makes the C library read this file and never take the value for a
    // POSIX rule such as "EST5".
    ScopedTz scope(":" + file);
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return std::nullopt;
    return CivilDate{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                     static_cast<unsigned>(local.tm_mday)};
}

}  // namespace velto::platform
