// Semantic versions: parsing, canonical form and order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // dot-separated identifiers, empty when absent
    std::string build;  // dot-separated identifiers, empty when absent
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD]; no surrounding white space, no "v" prefix, no leading zeros
// in numbers.
std::optional<SemVer> parse_semver(std::string_view text);
std::string format_semver(const SemVer& v);
// Precedence of Semantic Versioning 2.0.0, then build metadata (none < some), so that two
// versions compare equal only when they are the same. Negative, zero or positive.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace velto
