#include "ui/style.h"

namespace velto::style {
namespace {

constexpr std::string_view kDefaultForeground = "\x1b[39m";
constexpr std::string_view kReset = "\x1b[0m";

std::string wrap(std::string_view before, std::string_view text, std::string_view after) {
    std::string out;
    out.reserve(before.size() + text.size() + after.size());
    out.append(before).append(text).append(after);
    return out;
}

std::string colour(std::string_view code, std::string_view text) {
    return wrap(code, text, kDefaultForeground);
}

// An attribute and a colour together end with both resets, colour first.
std::string attributed(std::string_view attribute, std::string_view code, std::string_view text) {
    std::string out(attribute);
    out.append(code).append(text).append(kDefaultForeground).append(kReset);
    return out;
}

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::string_view kBrightCyan = "\x1b[96m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kUnderline = "\x1b[4m";

}  // namespace

std::string red(std::string_view text) {
    return colour(kRed, text);
}
std::string green(std::string_view text) {
    return colour(kGreen, text);
}
std::string yellow(std::string_view text) {
    return colour(kYellow, text);
}
std::string blue(std::string_view text) {
    return colour(kBlue, text);
}
std::string cyan(std::string_view text) {
    return colour(kCyan, text);
}
std::string white(std::string_view text) {
    return colour(kWhite, text);
}
std::string bold(std::string_view text) {
    return wrap(kBold, text, kReset);
}
std::string dim(std::string_view text) {
    return wrap(kDim, text, kReset);
}
std::string bold_red(std::string_view text) {
    return attributed(kBold, kRed, text);
}
std::string bold_yellow(std::string_view text) {
    return attributed(kBold, kYellow, text);
}
std::string bold_green(std::string_view text) {
    return attributed(kBold, kGreen, text);
}
std::string bold_cyan(std::string_view text) {
    return attributed(kBold, kCyan, text);
}
std::string bold_bright_cyan(std::string_view text) {
    return attributed(kBold, kBrightCyan, text);
}
std::string underline_blue(std::string_view text) {
    return attributed(kUnderline, kBlue, text);
}
std::string underline_cyan(std::string_view text) {
    return attributed(kUnderline, kCyan, text);
}

}  // namespace velto::style
