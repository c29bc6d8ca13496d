#include "config/config.h"

#include <cstdint>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "constants/constants.h"
#include "core/json_reader.h"
#include "platform/file_reader.h"
#include "platform/fs.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kDirMode = 0700;

// A field absent or null leaves `out` unset; one of another type spoils the whole file.
template <class T>
bool read_into(const nlohmann::json& doc, std::string_view key, JsonReader<T> read,
               std::optional<T>& out) {
    auto value = optional_field(doc, {key}, read);
    if (value) out = std::move(*value);
    return value.ok();
}

}  // namespace

Result<fs::path> config_dir() {
    auto base = platform::user_config_base();
    if (!base) return error("could not determine config directory");
    fs::path dir = *base / "velto";
    if (auto made = platform::create_dirs(dir, kDirMode); !made) {
        return error("could not create config directory: {}", made.error());
    }
    return dir;
}

Result<fs::path> config_file_path() {
    VELTO_TRY_ASSIGN(dir, config_dir());
    return dir / "config.json";
}

std::optional<CliConfig> parse_cli_config(std::string_view text) {
    // Any key given twice, anywhere in the file, makes it invalid (the parser would keep the
    // last one silently).
    auto parsed = parse_json_document(text);
    if (!parsed || !parsed->repeated_keys.empty()) return std::nullopt;
    const nlohmann::json& doc = parsed->value;
    if (!doc.is_object()) return std::nullopt;
    CliConfig config;
    // Times are integers within the signed 64-bit range (no fraction, no exponent).
    bool ok = read_into(doc, "access_token", read_json_text, config.access_token) &&
              read_into(doc, "refresh_token", read_json_text, config.refresh_token) &&
              read_into(doc, "base_url", read_json_text, config.base_url) &&
              read_into(doc, "org_id", read_json_text, config.org_id) &&
              read_into(doc, "expires_at", read_json_i64, config.expires_at) &&
              read_into(doc, "refresh_expires_at", read_json_i64, config.refresh_expires_at);
    if (!ok) return std::nullopt;
    return config;
}

std::string serialize_cli_config(const CliConfig& config) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    if (config.access_token) doc["access_token"] = *config.access_token;
    if (config.refresh_token) doc["refresh_token"] = *config.refresh_token;
    if (config.base_url) doc["base_url"] = *config.base_url;
    if (config.org_id) doc["org_id"] = *config.org_id;
    if (config.expires_at) doc["expires_at"] = *config.expires_at;
    if (config.refresh_expires_at) doc["refresh_expires_at"] = *config.refresh_expires_at;
    return doc.dump(2);
}

Result<CliConfig> load_cli_config() {
    VELTO_TRY_ASSIGN(path, config_file_path());
    // A FIFO, a device or an endless file under the name is refused at once and, like any
    // unreadable file, reads as empty.
    auto text = platform::read_regular_file(path);
    if (!text) return CliConfig{};
    return parse_cli_config(*text).value_or(CliConfig{});
}

Result<void> save_cli_config(const CliConfig& config) {
    VELTO_TRY_ASSIGN(path, config_file_path());
    std::string text;
    try {
        text = serialize_cli_config(config);
    } catch (const nlohmann::json::exception& e) {
        // The library prefixes its texts with an "[json.exception...] " tag; keep the description.
        std::string what = e.what();
        auto tag_end = what.find("] ");
        if (!what.empty() && what[0] == '[' && tag_end != std::string::npos)
            what.erase(0, tag_end + 2);
        return error("Failed to serialize: {}", what);
    }
    // A fresh owner-only file renamed into place: an older file's looser mode never carries over.
    // A link to a device or a FIFO gets the text written into it (to /dev/null: discarded). A
    // file bind-mounted in its place (a container's volume) is written in place: a refreshed
    // token that could not be stored would lose the session.
    if (auto written = platform::write_file_atomic(
            path, text, 0600, platform::FileAccess::OwnerOnly, platform::NonRegular::WriteInto,
            platform::MountPoint::WriteInPlace);
        !written) {
        return error("Failed to write {}: {}", path.string(), written.error());
    }
    return success();
}

Result<std::string> api_base_url() {
    VELTO_TRY_ASSIGN(config, load_cli_config());
    std::string url = config.base_url ? *config.base_url : std::string(settings::kDefaultApiOrigin);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

}  // namespace velto
