// The process environment.
#pragma once

#include <optional>
#include <string>

namespace velto::platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> env_var(const std::string& name);

}  // namespace velto::platform
