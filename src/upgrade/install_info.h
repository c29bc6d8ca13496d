// How this copy of the program was installed: velto.install.json beside the executable.
#pragma once

#include <filesystem>
#include <string_view>

namespace velto {

enum class Distribution { Homebrew, Manual, Unknown };

struct InstallInfo {
    Distribution distribution = Distribution::Unknown;
};

// "homebrew", "manual", "unknown".
std::string_view distribution_name(Distribution d);

// The distribution named by the text of an install file; Unknown for anything malformed
// (another value, a missing or repeated key, trailing text).
Distribution parse_install_info(std::string_view text);

// The install file in `folder`: a missing file is Manual, an unreadable one Unknown.
Distribution read_install_info_in(const std::filesystem::path& folder);

// The install file beside the running executable (its canonical path). Never fails: every
// failure is Unknown, a missing file Manual.
Distribution read_install_info();

}  // namespace velto
