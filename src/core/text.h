// Small ASCII text steps.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// Without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return)
// at either end.
std::string_view trim_ascii_space(std::string_view s);
// ASCII capitals in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view s);
// ASCII small letters in upper case; every other byte unchanged.
std::string ascii_upper(std::string_view s);

}  // namespace velto
