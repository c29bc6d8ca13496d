// The two forms in which a project folder ships: the bundle hash (SHA-256 over names and
// contents, no archive built) and the bundle (a ZIP archive built in memory).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ui/output.h"

namespace velto {

// Where the walks report a link they skip; standard error by default.
using WarningSink = std::function<void(std::string_view line)>;

// 64 lower-case hexadecimal digits.
Result<std::string> compute_bundle_hash(const std::filesystem::path& dir,
                                        const WarningSink& warn = print_err);

// The archive bytes: one Deflate (level 6) entry per file, every entry stamped with
// `packaged_at` in UTC.
Result<std::string> build_bundle(const std::filesystem::path& dir,
                                 std::chrono::system_clock::time_point packaged_at,
                                 const WarningSink& warn = print_err);

// The "Packaging project" step of deploy up: checks the entry file, then build_bundle.
Result<std::string> package_project(const std::filesystem::path& dir);

// MS-DOS date and time fields of a moment in UTC; outside 1980-2107 it is 1980-01-01 00:00.
struct DosTime {
    unsigned short time = 0;
    unsigned short date = 0;
};
DosTime dos_time_utc(std::chrono::system_clock::time_point t);

}  // namespace velto
