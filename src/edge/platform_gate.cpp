/*
 * Decides whether the on-device runtime can run here, and turns an unsupported OS and architecture
 * pair into an error naming both.
 */
#include "edge/platform_gate.h"

#include <string>

#include "platform/build_target.h"

namespace velto {

bool edge_platform_supported(std::string_view os, std::string_view arch) {
    // Only these three pairs pass; macos/x86_64, for one, is refused.
    return (os == "macos" && arch == "aarch64") ||
           (os == "linux" && (arch == "x86_64" || arch == "aarch64"));
}

Result<void> ensure_edge_platform() {
    const std::string os = platform::build_os_name(), arch = platform::build_arch_name();
    if (edge_platform_supported(os, arch)) return success();
    return error("Velto Edge runs on macOS Apple Silicon and Linux x86_64/aarch64 (got {}/{}).", os,
                 arch);
}

}  // namespace velto
