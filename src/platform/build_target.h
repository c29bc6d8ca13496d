// The operating system and processor this program was built for.
#pragma once

namespace velto::platform {

// As the platform's services spell them: "linux"/"macos"/"windows", "x86_64"/"aarch64"
// ("unknown" for anything else).
const char* build_os_name();
const char* build_arch_name();

}  // namespace velto::platform
