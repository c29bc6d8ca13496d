/*
 * Wraps getenv: an unset variable gives nullopt, a set but empty one an empty string.
 */
#include "platform/env_vars.h"

#include <cstdlib>

namespace velto::platform {

std::optional<std::string> env_var(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace velto::platform
