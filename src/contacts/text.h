// Text helpers of the contacts readers.
#pragma once

#include <string>
#include <string_view>

#include "core/utf8.h"

namespace velto {

// Removes white space (the Unicode White_Space characters) from both ends.
std::string_view trim_unicode_space(std::string_view text);
// Appends `text` as a JSON string (quotes included), escaped as the JSON writer escapes it.
void append_json_string(std::string& out, std::string_view text);
// Length of what append_json_string would append.
std::size_t json_string_length(std::string_view text);

}  // namespace velto
