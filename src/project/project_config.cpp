#include "project/project_config.h"

#include <array>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/toml.h"
#include "core/utf8.h"
#include "platform/dir_listing.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace velto {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 11> kFieldNames = {
    "project_id", "org_id",   "name",    "call_direction", "base_image",        "phone_number",
    "tier",       "replicas", "command", "args",           "enable_healthcheck"};

// A TOML date or time has no JSON counterpart; it travels as an object with this one key so
// the record reader can name it in its type error.
constexpr const char* kTomlDateMarker = "\x01toml-datetime";

std::string describe_value(const json& v) {
    if (v.is_object() && v.size() == 1 && v.contains(kTomlDateMarker)) return "datetime";
    return describe_json_value(v);
}

// Type errors name a TOML date as such.
constexpr TypeWording kWording{.field = {}, .describe = describe_value};

Result<CallDirection> read_call_direction(const json& v) {
    VELTO_TRY_ASSIGN(text, read_json_text(v, kWording));
    if (text == "inbound") return CallDirection::Inbound;
    if (text == "outbound") return CallDirection::Outbound;
    return error("unknown variant `{}`, expected `inbound` or `outbound`", text);
}

// Fills one field of the record. Fields 1 to 8 are optional: a JSON null leaves them unset.
Result<void> read_field(ProjectConfig& cfg, std::size_t index, const json& v) {
    if (index < 8 && v.is_null()) return success();
    switch (index) {
        case 0: {
            VELTO_TRY_ASSIGN(text, read_json_text(v, kWording));
            VELTO_TRY_ASSIGN(id, parse_project_id(text));
            cfg.project_id = std::move(id);
            return success();
        }
        case 1: {
            VELTO_TRY_ASSIGN(text, read_json_text(v, kWording));
            cfg.org_id = std::move(text);
            return success();
        }
        case 2: {
            VELTO_TRY_ASSIGN(text, read_json_text(v, kWording));
            cfg.name = std::move(text);
            return success();
        }
        case 3: {
            VELTO_TRY_ASSIGN(dir, read_call_direction(v));
            cfg.call_direction = dir;
            return success();
        }
        case 4: {
            VELTO_TRY_ASSIGN(text, read_json_text(v, kWording));
            cfg.base_image = std::move(text);
            return success();
        }
        case 5: {
            VELTO_TRY_ASSIGN(text, read_json_text(v, kWording));
            cfg.phone_number = std::move(text);
            return success();
        }
        case 6: {
            VELTO_TRY_ASSIGN(text, read_json_text(v, kWording));
            auto tier = tier_from_prefix(text);
            if (!tier) return error("Unknown tier: {}", text);
            cfg.tier = *tier;
            return success();
        }
        case 7: {
            VELTO_TRY_ASSIGN(n, read_json_u32(v, kWording));
            cfg.replicas = n;
            return success();
        }
        case 8: {
            VELTO_TRY_ASSIGN(list, read_json_texts(v, kWording));
            cfg.command = std::move(list);
            return success();
        }
        case 9: {
            VELTO_TRY_ASSIGN(list, read_json_texts(v, kWording));
            cfg.args = std::move(list);
            return success();
        }
        case 10: {
            VELTO_TRY_ASSIGN(on, read_json_bool(v, kWording));
            cfg.enable_healthcheck = on;
            return success();
        }
        default:
            return success();
    }
}

std::optional<std::size_t> field_index(std::string_view key) {
    if (key == "campaign_type") return 3;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (kFieldNames[i] == key) return i;
    return std::nullopt;
}

// Reads a record keyed by name; `keys` gives the members in the order they were met. The
// object holds only the last value of a key given twice, so such a field is not read where it
// first came (that value is gone): it fails as a duplicate where it comes again.
Result<ProjectConfig> read_keyed(const std::vector<std::string>& keys, const json& object) {
    std::map<std::string_view, int> times;
    for (const auto& key : keys)
        ++times[key];
    ProjectConfig cfg;
    std::set<std::size_t> seen;
    for (const auto& key : keys) {
        auto index = field_index(key);
        if (!index) continue;
        if (!seen.insert(*index).second) return error("duplicate field `{}`", kFieldNames[*index]);
        if (times[key] == 1) VELTO_TRY(read_field(cfg, *index, object.at(key)));
    }
    return cfg;
}

Result<ProjectConfig> read_positional(const json& array) {
    if (array.size() < 8)
        return error("invalid length {}, expected struct ProjectConfig with 11 elements",
                     array.size());
    if (array.size() > 11)
        return error("invalid length {}, expected fewer elements in array", array.size());
    ProjectConfig cfg;
    for (std::size_t i = 0; i < array.size(); ++i)
        VELTO_TRY(read_field(cfg, i, array[i]));
    return cfg;
}

json toml_to_json(const toml::node& node) {
    if (auto* s = node.as_string()) return s->get();
    if (auto* i = node.as_integer()) return i->get();
    if (auto* f = node.as_floating_point()) return f->get();
    if (auto* b = node.as_boolean()) return b->get();
    if (auto* a = node.as_array()) {
        json out = json::array();
        for (const auto& item : *a)
            out.push_back(toml_to_json(item));
        return out;
    }
    if (auto* t = node.as_table()) {
        json out = json::object();
        for (const auto& [k, v] : *t)
            out[std::string(k.str())] = toml_to_json(v);
        return out;
    }
    return json::object({{kTomlDateMarker, true}});
}

std::string toml_line(const toml::table& table) {
    std::ostringstream os;
    os << toml::toml_formatter(table, toml::format_flags::none);
    return os.str();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns the 32 hexadecimal digits of a UUID in any of its four text forms.
std::optional<std::string> uuid_digits(std::string_view text) {
    if (text.size() == 45) {
        if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
        text.remove_prefix(9);
    } else if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < 36; ++i) {
            bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen_place) {
                if (text[i] != '-') return std::nullopt;
            } else {
                digits += text[i];
            }
        }
    } else if (text.size() == 32) {
        digits = std::string(text);
    } else {
        return std::nullopt;
    }
    for (char c : digits)
        if (hex_value(c) < 0) return std::nullopt;
    return digits;
}

}  // namespace

ProjectConfig new_project_config() {
    ProjectConfig cfg;
    cfg.enable_healthcheck = true;
    return cfg;
}

std::optional<Tier> tier_from_prefix(std::string_view text) {
    for (Tier t : {Tier::VeltoLite, Tier::VeltoCore, Tier::VeltoMax})
        if (text.starts_with(tier_name(t))) return t;
    return std::nullopt;
}

Result<ProjectConfig> parse_project_toml(std::string_view text) {
    VELTO_TRY_ASSIGN(table, parse_toml(text));
    std::vector<std::string> keys;
    json object = json::object();
    for (const auto& [k, v] : table) {
        keys.emplace_back(k.str());
        object[keys.back()] = toml_to_json(v);
    }
    return read_keyed(keys, object);
}

Result<ProjectConfig> parse_project_json(std::string_view text) {
    // The parsed object keeps only the last of repeated keys, so the top-level keys are
    // collected as met to report a field given twice.
    std::vector<std::string> keys;
    auto parsed = parse_json_text(text, [&](int depth, json::parse_event_t event, json& key) {
        if (event == json::parse_event_t::key && depth == 1 && key.is_string())
            keys.push_back(key.get<std::string>());
        return true;
    });
    if (!parsed) return parsed.error();
    const json& value = *parsed;
    if (value.is_object()) return read_keyed(keys, value);
    if (value.is_array()) return read_positional(value);
    return invalid_type_error(value, "struct ProjectConfig");
}

Result<std::string> read_project_text(const fs::path& path) {
    auto text = platform::read_regular_file(path);
    if (!text) return error("Failed to read {}: {}", path.string(), text.error());
    if (!is_valid_utf8(*text))
        return error("Failed to read {}: stream did not contain valid UTF-8", path.string());
    return std::move(text).value();
}

Result<ProjectConfig> load_project_config(const fs::path& dir) {
    fs::path toml_path = dir / kProjectFileName;
    if (platform::path_exists(toml_path)) {
        VELTO_TRY_ASSIGN(text, read_project_text(toml_path));
        auto cfg = parse_project_toml(text);
        if (!cfg) return error("Invalid {}: {}", toml_path.string(), cfg.error());
        return cfg;
    }
    fs::path json_path = dir / kLegacyProjectFileName;
    if (platform::path_exists(json_path)) {
        VELTO_TRY_ASSIGN(text, read_project_text(json_path));
        auto cfg = parse_project_json(text);
        if (!cfg) return error("Invalid {}: {}", json_path.string(), cfg.error());
        return cfg;
    }
    return error("No {} config found in {}", kProjectFileName, dir.string());
}

bool has_project_file(const fs::path& dir) {
    return platform::path_exists(dir / kProjectFileName) ||
           platform::path_exists(dir / kLegacyProjectFileName);
}

Result<std::string> serialize_project_config(const ProjectConfig& cfg) {
    std::string out;
    auto line = [&](std::string_view key, auto value) {
        out += toml_line(toml::table{{key, std::move(value)}});
        out += '\n';
    };
    // The TOML writer breaks long arrays over several lines; the file keeps one line per key,
    // so the array is joined here from the writer's own rendering of each text.
    auto text_list = [&](std::string_view key, const std::vector<std::string>& list) {
        out += std::string(key) + " = [ ";
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string item = toml_line(toml::table{{"v", list[i]}});
            if (i > 0) out += ", ";
            out += item.substr(item.find('=') + 2);
        }
        out += " ]\n";
    };
    try {
        if (cfg.project_id) line("project_id", *cfg.project_id);
        if (cfg.org_id) line("org_id", *cfg.org_id);
        if (cfg.name) line("name", *cfg.name);
        if (cfg.call_direction)
            line("call_direction", std::string(call_direction_name(*cfg.call_direction)));
        if (cfg.base_image) line("base_image", *cfg.base_image);
        if (cfg.phone_number) line("phone_number", *cfg.phone_number);
        if (cfg.tier) line("tier", std::string(tier_name(*cfg.tier)));
        if (cfg.replicas) line("replicas", static_cast<std::int64_t>(*cfg.replicas));
        if (!cfg.command.empty()) text_list("command", cfg.command);
        if (!cfg.args.empty()) text_list("args", cfg.args);
        line("enable_healthcheck", cfg.enable_healthcheck);
    } catch (const std::exception& e) {
        return error("Failed to serialize config: {}", e.what());
    }
    return out;
}

Result<void> save_project_config(const fs::path& dir, const ProjectConfig& cfg) {
    VELTO_TRY_ASSIGN(text, serialize_project_config(cfg));
    fs::path toml_path = dir / kProjectFileName;
    // Written beside the old file (or a link's target) and renamed over it: an interrupted save
    // never leaves a half-written project file. A device or a FIFO is written into instead, and
    // so is a file bind-mounted in its place, which no rename can replace.
    auto written = platform::write_file_atomic(toml_path, text, 0666, platform::FileAccess::Plain,
                                               platform::NonRegular::WriteInto,
                                               platform::MountPoint::WriteInPlace);
    if (!written) return error("Failed to write {}: {}", toml_path.string(), written.error());
    // The older file goes only when it is one (or a link): a FIFO or a device under its name
    // stays. A failure to remove it does not fail the save.
    (void)platform::remove_file_or_link(dir / kLegacyProjectFileName);
    return success();
}

Result<fs::path> resolve_project_dir(const std::optional<std::string>& path) {
    if (!path) return fs::path(".");
    if (!platform::path_exists(*path)) return error("No such directory: '{}'", *path);
    if (!platform::is_directory(*path)) return error("'{}' is not a directory", *path);
    return fs::path(*path);
}

Result<std::string> normalize_project_name(std::string_view text) {
    // Lower-case and map every character outside [a-z0-9_] to "-". Only two non-ASCII
    // characters lower-case into ASCII letters: KELVIN SIGN (k) and the dotted capital I
    // (i followed by a combining dot, which itself becomes "-"). Broken byte sequences are
    // made whole first, so one never swallows the letters after it.
    const std::string valid = utf8_lossy(text);
    text = valid;
    std::string mapped;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            char lower = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
            bool keep =
                (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_';
            mapped += keep ? lower : '-';
            ++i;
            continue;
        }
        std::size_t len = (c & 0xE0) == 0xC0   ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 1;
        if (i + len > text.size()) len = 1;
        std::string_view ch = text.substr(i, len);
        if (ch == "\u212A") {
            mapped += 'k';
        } else if (ch == "\u0130") {
            mapped += "i-";
        } else {
            mapped += '-';
        }
        i += len;
    }
    std::string collapsed;
    for (char c : mapped) {
        if (c == '-' && !collapsed.empty() && collapsed.back() == '-') continue;
        collapsed += c;
    }
    std::size_t first = collapsed.find_first_not_of("-_");
    std::string result;
    if (first != std::string::npos) {
        std::size_t last = collapsed.find_last_not_of("-_");
        result = collapsed.substr(first, last - first + 1);
    }
    if (result.empty())
        return error("project name must contain at least one alphanumeric character");
    if (result.size() > 128) return error("project name must be 128 characters or fewer");
    if (!(result[0] >= 'a' && result[0] <= 'z'))
        return error("project name must start with a letter");
    return result;
}

Result<std::string> parse_project_id(std::string_view text) {
    std::string_view uuid = text.starts_with("kx-") ? text.substr(3) : text;
    auto digits = uuid_digits(uuid);
    if (!digits || hex_value((*digits)[12]) != 4)
        return error("invalid project id: {} (expected form: kx-...)", text);
    return std::string(text);
}

std::string new_project_id() {
    std::array<unsigned char, 16> bytes{};
    if (!platform::fill_random(bytes.data(), bytes.size())) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "kx-";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace velto
