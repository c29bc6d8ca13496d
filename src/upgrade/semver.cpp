/*
 * Parses, prints and orders semantic versions, with no shared state. parse_semver splits off build
 * metadata at the first '+', then a prerelease at the first '-' of what is left, and then requires
 * exactly three dot-separated numbers. The helper predicates check each dot-separated identifier
 * list along the way. compare_semver orders the three numbers, then the prerelease (absent ranks
 * higher), then the build metadata (absent ranks lower). The last two go through
 * compare_identifiers, which orders numeric identifiers by value through compare_numeric.
 */
#include "upgrade/semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace velto {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_digit);
}

// Accepts "0" but rejects "01", an empty string and any non-digit. from_chars reports an error
// past 2^64-1, so "18446744073709551616" also gives nullopt.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || !all_digits(s)) return std::nullopt;
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// Always yields at least one piece: "" gives {""}, "a..b" gives {"a", "", "b"} and "a." ends with
// an empty piece, which valid_identifiers then rejects.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// The leading-zero rule is asked for by the prerelease only, so build metadata such as "007"
// passes while prerelease "007" does not.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (auto id : split_dots(s)) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') {
            return false;
        }
    }
    return true;
}

// Reduces string_view::compare results, whose size is unspecified, to -1, 0 or 1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// Digit strings of any length, by value; equal values with more leading zeros sort later.
int compare_numeric(std::string_view a, std::string_view b) {
    // find_first_not_of gives npos for an all-zero string, and min clamps it to the size, so "000"
    // trims to "" and equals "0" in value.
    auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // With leading zeros gone, a longer digit string is the larger number, so any length compares
    // without overflow. For example, "010" against "10" trims to equal values and then sorts later
    // for being longer.
    if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
    if (int c = sign(ta.compare(tb))) return c;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Numeric identifiers below alphanumeric ones; a longer list wins when one is a prefix.
int compare_identifiers(std::string_view a, std::string_view b) {
    auto la = split_dots(a), lb = split_dots(b);
    for (std::size_t i = 0; i < la.size() && i < lb.size(); ++i) {
        bool na = all_digits(la[i]), nb = all_digits(lb[i]);
        int c = 0;
        if (na && nb) {
            c = compare_numeric(la[i], lb[i]);
        } else if (na != nb) {
            // A numeric identifier ranks below an alphanumeric one, so "1" < "a".
            c = na ? -1 : 1;
        } else {
            // Alphanumeric identifiers compare byte by byte in ASCII order, so "Z" < "a".
            c = sign(la[i].compare(lb[i]));
        }
        if (c != 0) return c;
    }
    if (la.size() == lb.size()) return 0;
    // After equal shared identifiers the longer list wins: "alpha" < "alpha.1".
    return la.size() < lb.size() ? -1 : 1;
}

int compare_u64(std::uint64_t a, std::uint64_t b) {
    return (a > b) - (a < b);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // '+' is split off first, so build metadata may contain '-': "1.0.0+b-5" has build "b-5" and
    // no prerelease.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first '-' splits, so "1.0.0-rc-1" has prerelease "rc-1".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        v.pre = std::string(pre);
        text = text.substr(0, dash);
    }
    auto parts = split_dots(text);
    if (parts.size() != 3) return std::nullopt;
    auto major = parse_number(parts[0]), minor = parse_number(parts[1]),
         patch = parse_number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Any text that parse_semver accepts comes back unchanged, because numbers carry no leading zeros
// and pre and build are kept verbatim.
std::string format_semver(const SemVer& v) {
    std::string out =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) out += "-" + v.pre;
    if (!v.build.empty()) out += "+" + v.build;
    return out;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (int c = compare_u64(a.major, b.major)) return c;
    if (int c = compare_u64(a.minor, b.minor)) return c;
    if (int c = compare_u64(a.patch, b.patch)) return c;
    // A release outranks its prereleases: 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (!a.pre.empty()) {
        if (int c = compare_identifiers(a.pre, b.pre)) return c;
    }
    // Build metadata ranks opposite to a prerelease: 1.0.0 < 1.0.0+x.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    if (!a.build.empty()) return compare_identifiers(a.build, b.build);
    return 0;
}

}  // namespace velto
