// `velto self-upgrade`: the newest release from the release store in place of this program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/result.h"
#include "http/http.h"
#include "upgrade/install_info.h"

namespace velto {

struct Artifact {
    std::string url;
    std::string sha256;
};
struct Manifest {
    std::vector<Artifact> artifacts;
};

// The whole body as a manifest (an object, or an array of its values in key order).
Result<Manifest> parse_manifest(const HttpResponse& response);

// Everything the upgrade depends on, so it can be aimed at another store and file.
struct UpgradeTarget {
    std::string release_store;  // base URL, no trailing "/"
    std::filesystem::path executable;
    Distribution distribution = Distribution::Unknown;
    std::string current_version;
    std::string binary_name;  // "velto-linux-x86_64"
};

// "velto-{os}-{arch}{ext}" for this build.
std::string release_binary_name();

Result<void> self_upgrade(const UpgradeTarget& target);
Result<void> run_self_upgrade();

}  // namespace velto
