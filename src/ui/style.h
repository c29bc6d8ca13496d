// The program's own style sequences. They are written unconditionally, also into files and pipes.
#pragma once

#include <string>
#include <string_view>

namespace velto::style {

std::string red(std::string_view text);
std::string green(std::string_view text);
std::string yellow(std::string_view text);
std::string blue(std::string_view text);
std::string cyan(std::string_view text);
std::string white(std::string_view text);
std::string bold(std::string_view text);
std::string dim(std::string_view text);
// ESC[1m + colour ... ESC[39m ESC[0m
std::string bold_red(std::string_view text);
std::string bold_yellow(std::string_view text);
std::string bold_green(std::string_view text);
std::string bold_cyan(std::string_view text);
std::string bold_bright_cyan(std::string_view text);
// ESC[4m + colour ... ESC[39m ESC[0m
std::string underline_blue(std::string_view text);
std::string underline_cyan(std::string_view text);

}  // namespace velto::style
