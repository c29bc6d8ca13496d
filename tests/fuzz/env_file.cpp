// The project's .env: any text reads or fails cleanly, and an error never quotes the file (it
// holds secrets): it is "line N: " and one of the reader's fixed reasons.
#include <string>
#include <string_view>

#include "deploy/env_file.h"
#include "fuzz_target.h"

namespace {

bool names_only_a_line(const std::string& text) {
    static constexpr std::string_view kReasons[] = {
        "expected a variable name", "expected '=' after the variable name",
        "unterminated quoted value", "unexpected text after the closing quote"};
    std::string_view rest = text;
    if (!rest.starts_with("line ")) return false;
    rest.remove_prefix(5);
    const auto digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return false;
    rest.remove_prefix(digits);
    if (!rest.starts_with(": ")) return false;
    rest.remove_prefix(2);
    for (auto reason : kReasons) {
        if (rest == reason) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto;
    auto env = parse_env_text(fuzz::as_text(data, size));
    if (!env) {
        fuzz::check(names_only_a_line(env.error_text()), "an error names its line, not the text");
        return 0;
    }
    for (const auto& [name, value] : *env)
        fuzz::check(!name.empty(), "names are not empty");
    return 0;
}
