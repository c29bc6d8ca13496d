// SHA-256 digests as 64 lower-case hexadecimal digits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto {

std::string sha256_hex(std::string_view data);
// Reads the file in pieces, so large downloads are never held whole. The error is the
// system's description.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace velto
