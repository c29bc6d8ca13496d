/*
 * Picks the system and processor names when the program is compiled, from the compiler's
 * predefined macros, so each build reports one fixed pair.
 */
#include "platform/build_target.h"

namespace velto::platform {

const char* build_os_name() {
#if defined(__APPLE__)
    return "macos";
#elif defined(__linux__)
    return "linux";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

const char* build_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#else
    return "unknown";
#endif
}

}  // namespace velto::platform
