#include "edge/platform_gate.h"

#include <string>

namespace velto {
namespace {

#if defined(__APPLE__)
constexpr const char* kOsName = "macos";
#elif defined(__linux__)
constexpr const char* kOsName = "linux";
#elif defined(_WIN32)
constexpr const char* kOsName = "windows";
#else
constexpr const char* kOsName = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArchName = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArchName = "aarch64";
#else
constexpr const char* kArchName = "unknown";
#endif

}  // namespace

const char* build_os_name() {
    return kOsName;
}
const char* build_arch_name() {
    return kArchName;
}

Result<void> ensure_edge_platform() {
    const std::string os = kOsName, arch = kArchName;
    if ((os == "macos" && arch == "aarch64") ||
        (os == "linux" && (arch == "x86_64" || arch == "aarch64"))) {
        return success();
    }
    return error("Velto Edge runs on macOS Apple Silicon and Linux x86_64/aarch64 (got " + os +
                 "/" + arch + ").");
}

}  // namespace velto
