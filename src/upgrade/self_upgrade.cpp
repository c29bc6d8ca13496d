#include "upgrade/self_upgrade.h"

#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "constants/constants.h"
#include "core/json_reader.h"
#include "core/utf8.h"
#include "edge/install.h"
#include "libs/sha256.h"
#include "platform/build_target.h"
#include "platform/fs.h"
#include "ui/output.h"
#include "ui/style.h"
#include "upgrade/semver.h"

namespace velto {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void note(const Shown& line) {
    print_err("{}\n", line);
}

// A GET that fails on transport errors and on client or server error statuses, whose bodies
// are not read. Only https (plain http for loopback hosts), also where a redirect ends. A body
// that broke off after a good head is the caller's (`body_failed`): each step words it its own
// way.
Result<HttpExchange> fetch_checked(const std::string& url) {
    if (!is_allowed_download_url(url)) return error("refusing insecure address {}", url);
    HttpRequest req;
    req.url = url;
    req.timeout_seconds = 30;
    req.max_body_bytes = kMaxBinaryDownloadBytes;
    HttpExchange sent = http_exchange(req);
    if (!sent.body_failed && !sent.response) return sent.response.error();
    const HttpResponse& head = sent.body_failed ? sent.head : *sent.response;
    if (!is_allowed_download_url(head.url))
        return error("refusing insecure redirect to {}", head.url);
    if (head.status >= 400 && head.status <= 599)
        return error("HTTP status {} for url ({})", status_with_reason(head.status), url);
    return sent;
}

// The manifest and its artifacts are objects, or arrays of their fields in order.
Result<Artifact> parse_artifact(const JsonRecord& value) {
    Artifact a;
    VELTO_TRY_ASSIGN(url,
                     required_field(value, {"url", 0, RecordForm::ObjectOrArray}, read_json_text));
    VELTO_TRY_ASSIGN(
        sha, required_field(value, {"sha256", 1, RecordForm::ObjectOrArray}, read_json_text));
    a.url = std::move(url);
    a.sha256 = std::move(sha);
    return a;
}

Result<std::vector<Artifact>> read_artifacts(const JsonRecord& v, const TypeWording& wording) {
    return read_record_list(v, parse_artifact, wording);
}

}  // namespace

Result<Manifest> parse_manifest(const HttpResponse& response) {
    auto parsed = parse_json_document(response.body);
    if (!parsed) return error("error decoding response body: invalid JSON");
    const json& doc = parsed->value;
    if (!doc.is_object() && !(doc.is_array() && !doc.empty()))
        return error("error decoding response body: expected a manifest object");
    auto artifacts =
        required_field(*parsed, {"artifacts", 0, RecordForm::ObjectOrArray}, read_artifacts);
    if (!artifacts) return error("error decoding response body: {}", artifacts.error());
    Manifest manifest;
    manifest.artifacts = std::move(*artifacts);
    return manifest;
}

std::string release_binary_name() {
    std::string ext;
#if defined(_WIN32)
    ext = ".exe";
#endif
    return std::string("velto-") + platform::build_os_name() + "-" + platform::build_arch_name() +
           ext;
}

Result<void> self_upgrade(const UpgradeTarget& target) {
    switch (target.distribution) {
        case Distribution::Unknown:
            return error("Cannot upgrade: unknown install distribution.");
        case Distribution::Homebrew:
            note(shown("Run `brew upgrade velto` to upgrade."));
            return success();
        case Distribution::Manual:
            break;
    }

    auto latest_fetch = fetch_checked(target.release_store + "/latest");
    if (!latest_fetch) return error("Failed to fetch latest version: {}", latest_fetch.error());
    auto latest = std::move(latest_fetch->response);
    if (!latest) return error("Failed to fetch latest version: {}", latest.error());
    // The same trim as the update notice, so every version it announces can be read here.
    const std::string_view latest_text = trim_unicode_whitespace(latest->body);
    auto newest = parse_semver(latest_text);
    if (!newest)
        return error(
            "Could not parse remote version '{}': not a semantic version (expected "
            "MAJOR.MINOR.PATCH)",
            quoted_excerpt(latest_text));
    auto current = parse_semver(target.current_version);
    if (!current)
        return error("Could not parse current version: '{}' is not a semantic version",
                     target.current_version);
    if (compare_semver(*newest, *current) <= 0) {
        note(shown("Already up to date ({}).", format_semver(*current)));
        return success();
    }

    const std::string version = format_semver(*newest);
    const std::string download_url =
        target.release_store + "/" + version + "/" + target.binary_name;

    auto manifest_fetch = fetch_checked(target.release_store + "/" + version + "/manifest.json");
    if (!manifest_fetch) return error("Failed to fetch manifest: {}", manifest_fetch.error());
    // The answer came; a body that cannot be read is a manifest that cannot be read.
    auto manifest_resp = std::move(manifest_fetch->response);
    if (!manifest_resp)
        return error("Failed to parse manifest: error reading response body: {}",
                     manifest_resp.error());
    auto manifest = parse_manifest(*manifest_resp);
    if (!manifest) return error("Failed to parse manifest: {}", manifest.error());
    const Artifact* artifact = nullptr;
    for (const auto& a : manifest->artifacts) {
        if (a.url == download_url) {
            artifact = &a;
            break;
        }
    }
    if (!artifact) return error("No manifest entry for {}", download_url);

    note(shown("Upgrading velto {} -> {}...", format_semver(*current), version));
    auto binary_fetch = fetch_checked(download_url);
    if (!binary_fetch) return error("Failed to download new binary: {}", binary_fetch.error());
    auto binary = std::move(binary_fetch->response);
    if (!binary) return error("Failed to download new binary: {}", binary.error());
    // Nothing touches the disk until the bytes are known to be the released ones.
    const std::string digest = sha256_hex(binary->body);
    if (digest != artifact->sha256)
        return error("Hash mismatch: expected {}, got {}", quoted_excerpt(artifact->sha256),
                     digest);

    // The new file lives in the executable's own folder, so the final rename stays on one file
    // system and the executable's path never holds a partial program. It takes the old
    // program's mode; a partial copy a killed run left there is cleared. Only a regular file
    // is ever replaced: a device or a FIFO at that path gets nothing created beside it.
    if (auto replaceable = platform::require_replaceable(target.executable); !replaceable)
        return error("Failed to replace binary: {}", replaceable.error());
    auto temp = platform::TempFile::create_beside(target.executable, 0755);
    if (!temp) return error("Failed to create temp file: {}", temp.error());
    auto written = temp->write(binary->body);
    if (!written) return error("Failed to write downloaded binary: {}", written.error());
    auto replaced = temp->commit();
    if (!replaced) return error("Failed to replace binary: {}", replaced.error());

    note(style::green("Successfully upgraded velto."));
    return success();
}

Result<void> run_self_upgrade() {
    UpgradeTarget target;
    target.release_store = settings::kReleaseStore;
    target.current_version = kVersion;
    target.binary_name = release_binary_name();
    target.distribution = read_install_info();
    if (target.distribution == Distribution::Manual) {
        auto exe = platform::current_exe_path();
        if (!exe) return error("Failed to replace binary: {}", exe.error());
        std::error_code ec;
        auto canonical = fs::canonical(*exe, ec);
        target.executable = ec ? *exe : canonical;
    }
    return self_upgrade(target);
}

}  // namespace velto
