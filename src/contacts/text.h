// Text helpers of the contacts readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace velto {

// Offset of the first byte at or after `from` that a JSON string must escape (a control
// character, '"' or '\\'), or text.size() when there is none.
std::size_t find_json_escape(std::string_view text, std::size_t from);
// Offset of the first ',', '\n' or '\r' at or after `from`, or text.size().
std::size_t find_csv_field_end(std::string_view text, std::size_t from);

// Appends `text` as a JSON string (quotes included), escaped as the JSON writer escapes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velto
