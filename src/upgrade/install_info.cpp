/*
 * Finds how this copy was installed by reading velto.install.json beside the running executable.
 * read_install_info resolves the executable's canonical path and passes its folder to
 * read_install_info_in, which checks for the file, reads it, and hands the text to
 * parse_install_info. That accepts an object with one "distribution" member or a one-element
 * array. Every failure yields Unknown; only an absent file yields Manual.
 */
#include "upgrade/install_info.h"

#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "platform/file_reader.h"
#include "platform/fs.h"

namespace velto {
namespace {

constexpr const char* kInstallFileName = "velto.install.json";

// Only these exact lowercase names match; nullopt becomes Unknown in the caller.
std::optional<Distribution> distribution_from_text(const std::string& text) {
    if (text == "homebrew") return Distribution::Homebrew;
    if (text == "manual") return Distribution::Manual;
    if (text == "unknown") return Distribution::Unknown;
    return std::nullopt;
}

}  // namespace

std::string_view distribution_name(Distribution d) {
    switch (d) {
        case Distribution::Homebrew:
            return "homebrew";
        case Distribution::Manual:
            return "manual";
        case Distribution::Unknown:
            break;
    }
    return "unknown";
}

Distribution parse_install_info(std::string_view text) {
    auto parsed = parse_json_document(text);
    if (!parsed) return Distribution::Unknown;
    const nlohmann::json& doc = parsed->value;
    const nlohmann::json* value = nullptr;
    if (doc.is_object()) {
        // A repeated key counts as malformed, so neither copy is picked.
        if (JsonRecord(*parsed).repeats("distribution")) return Distribution::Unknown;
        value = json_member(doc, "distribution");
        if (!value) return Distribution::Unknown;
    } else if (doc.is_array() && doc.size() == 1) {
        value = &doc[0];
    } else {
        return Distribution::Unknown;
    }
    if (!value->is_string()) return Distribution::Unknown;
    return distribution_from_text(value->get<std::string>()).value_or(Distribution::Unknown);
}

Distribution read_install_info_in(const std::filesystem::path& folder) {
    const auto path = folder / kInstallFileName;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // Tested before ec, so a missing file is Manual whatever ec holds.
    if (status.type() == std::filesystem::file_type::not_found) return Distribution::Manual;
    if (ec) return Distribution::Unknown;
    auto text = platform::read_regular_file(path);
    if (!text) return Distribution::Unknown;
    return parse_install_info(*text);
}

Distribution read_install_info() {
    auto exe = platform::current_exe_path();
    if (!exe) return Distribution::Unknown;
    std::error_code ec;
    // Symlinks are resolved, so the file is looked for beside the real binary, not the link.
    auto canonical = std::filesystem::canonical(*exe, ec);
    if (ec) return Distribution::Unknown;
    auto parent = canonical.parent_path();
    // Guards a root path, whose parent is itself.
    if (parent.empty() || parent == canonical) return Distribution::Unknown;
    return read_install_info_in(parent);
}

}  // namespace velto
