// Text helpers of the contacts readers.
#pragma once

#include <string>
#include <string_view>

#include "core/utf8.h"

namespace velto {

// Appends `text` as a JSON string (quotes included), escaped as the JSON writer escapes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velto
