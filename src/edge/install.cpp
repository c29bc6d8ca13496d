/*
 * Installs the local edge runtime and its model files. It asks the API for a download description
 * for this platform and checks the addresses in it and the file names the service gives. It then
 * downloads the server, the optional audio program, the wheels, the licence files and the notices
 * into the bin folder, builds a Python venv with uv, and offers to fetch model files that are
 * missing. Each download goes to a ".part" file, is checked against an optional SHA-256 digest,
 * synced and renamed into place. The models-only command skips everything but the model list.
 */
#include "edge/install.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "core/utf8.h"
#include "edge/platform_gate.h"
#include "edge/progress.h"
#include "http/http.h"
#include "libs/sha256.h"
#include "platform/build_target.h"
#include "platform/dir_listing.h"
#include "platform/env_vars.h"
#include "platform/file_sync.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"
#include "uv/uv.h"

namespace velto {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Python 3.13 is the minimum; kMinPythonText is the same version as text and is also the
// interpreter uv is asked for when VELTO_PYTHON is not set.
constexpr std::uint32_t kMinPythonMajor = 3;
constexpr std::uint32_t kMinPythonMinor = 13;
constexpr const char* kMinPythonText = "3.13";

// --- reading the download description -------------------------------------------------------

// The description and its file records are objects, or arrays of their fields in order.
JsonField listed(std::string_view key, std::size_t position) {
    return {key, position, RecordForm::ObjectOrArray};
}

// `name` and `url` are required and `sha256` is optional; a missing or non-text field fails with
// the reader's own error.
Result<SignedFile> parse_signed_file(const JsonRecord& record) {
    SignedFile file;
    VELTO_TRY_ASSIGN(name, required_field(record, listed("name", 0), read_json_text));
    VELTO_TRY_ASSIGN(url, required_field(record, listed("url", 1), read_json_text));
    VELTO_TRY_ASSIGN(digest, optional_field(record, listed("sha256", 2), read_json_text));
    file.name = std::move(name);
    file.url = std::move(url);
    file.sha256 = std::move(digest);
    return file;
}

Result<std::vector<SignedFile>> read_signed_files(const JsonRecord& v, const TypeWording& wording) {
    return read_record_list(v, parse_signed_file, wording);
}

// --- paths ------------------------------------------------------------------------------------

bool is_loopback_host(std::string_view host) {
    // The caller lowercases the host first; IPv6 loopback is matched with its brackets because the
    // host keeps them.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Each '/'-separated part is compared as a whole: "a/../b" and ".." are refused, while "a/..b" and
// "...x" pass.
bool has_dot_dot_part(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

Result<void> create_folder(const fs::path& dir) {
    auto made = platform::create_dirs(dir);
    if (!made) return error("could not create {}: {}", dir.string(), made.error());
    return success();
}

}  // namespace

// --- the description --------------------------------------------------------------------------

Result<std::string> edge_platform_id() {
    // The id is "<os>-<arch>" from the build target, and only for pairs that
    // edge_platform_supported accepts.
    const std::string os = platform::build_os_name(), arch = platform::build_arch_name();
    if (edge_platform_supported(os, arch)) return os + "-" + arch;
    return error("unsupported platform: {}/{}", os, arch);
}

// A top-level value that is neither an object nor an array fails before any field is read. In
// array form, the fields sit at positions 0 to 8 in the order read below.
Result<DownloadInfo> parse_download_info(std::string_view body) {
    VELTO_TRY_ASSIGN(doc, parse_json_document(body));
    if (!doc.value.is_object() && !doc.value.is_array())
        return error("invalid type: expected a map");
    DownloadInfo info;
    VELTO_TRY_ASSIGN(bin, required_field(doc, listed("bin_url", 0), read_json_text));
    VELTO_TRY_ASSIGN(audio, optional_field(doc, listed("audio_url", 1), read_json_text));
    VELTO_TRY_ASSIGN(models, required_field(doc, listed("models", 2), read_signed_files));
    // `wheels` and `licenses` fall back to their default when absent, whereas a missing `models`
    // list is an error.
    VELTO_TRY_ASSIGN(wheels, defaulted_field(doc, listed("wheels", 3), read_signed_files));
    VELTO_TRY_ASSIGN(licenses, defaulted_field(doc, listed("licenses", 4), read_signed_files));
    VELTO_TRY_ASSIGN(notices, optional_field(doc, listed("notices_url", 5), read_json_text));
    VELTO_TRY_ASSIGN(bin_digest, optional_field(doc, listed("bin_sha256", 6), read_json_text));
    VELTO_TRY_ASSIGN(audio_digest, optional_field(doc, listed("audio_sha256", 7), read_json_text));
    VELTO_TRY_ASSIGN(notices_digest,
                     optional_field(doc, listed("notices_sha256", 8), read_json_text));
    info.bin_url = std::move(bin);
    info.audio_url = std::move(audio);
    info.models = std::move(models);
    info.wheels = std::move(wheels);
    info.licenses = std::move(licenses);
    info.notices_url = std::move(notices);
    info.bin_sha256 = std::move(bin_digest);
    info.audio_sha256 = std::move(audio_digest);
    info.notices_sha256 = std::move(notices_digest);
    return info;
}

// {"detail":"x"} and {"detail":{"message":"x"}} both give the single line "x". Anything else,
// including a body that is not JSON, is shown whole.
Shown read_api_error_body(std::string_view body) {
    auto parsed = parse_json_text(body);
    if (parsed) {
        if (const json* detail = json_member(*parsed, "detail")) {
            if (detail->is_string()) return one_line(detail->get<std::string>());
            if (auto message = text_member(*detail, "message")) return one_line(*message);
        }
    }
    // The whole body, with its lines.
    return multi_line(body);
}

Result<DownloadInfo> fetch_download_info(const std::string& api_base,
                                         const std::string& platform_id) {
    // A plain GET with no session headers, sent to <api base>/edge/download?platform=<id>.
    HttpRequest req;
    req.url = api_base + "/edge/download";
    req.query = {{"platform", platform_id}};
    auto resp = http_send(req);
    if (!resp) return error("request failed: {}", resp.error());
    if (resp->status < 200 || resp->status > 299)
        return error("{}: {}", status_with_reason(resp->status),
                     read_api_error_body(utf8_lossy(resp->body)));
    auto info = parse_download_info(resp->body);
    if (!info) return error("invalid response: {}", info.error());
    return info;
}

Result<DownloadInfo> ensure_download_info(const std::string& platform_id) {
    VELTO_TRY_ASSIGN(base, api_base_url());
    return fetch_download_info(base, platform_id);
}

bool is_allowed_download_url(std::string_view url) {
    if (url.starts_with("https://")) return url.size() > 8;
    if (!url.starts_with("http://")) return false;
    auto rest = url.substr(7);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (host.starts_with("[")) {
        // "[::1]:9000" gives "[::1]". Without a closing bracket, find returns npos, npos + 1 wraps
        // to 0, and the empty host is refused.
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return is_loopback_host(ascii_lower(host));
}

// Accepts a service-given relative name only if it names something strictly inside `folder`. The
// result is folder / name, not the normalized form.
Result<fs::path> join_service_name(const fs::path& folder, std::string_view name) {
    auto refuse = [&] { return error("refusing unsafe file name from the service: {}", name); };
    // A name the terminal gate would change (a control, a line break, ill-formed UTF-8) would
    // reach the terminal unchanged in uv's own messages about the file.
    if (name.empty() || name.front() == '/' || terminal_safe(name) != name ||
        has_dot_dot_part(name))
        return refuse();
    fs::path base = folder.lexically_normal();
    fs::path joined = (folder / fs::path(std::string(name))).lexically_normal();
    fs::path rel = joined.lexically_relative(base);
    // An empty or "." relative path means the name resolves to the folder itself, as "./" does; a
    // leading ".." means it left the folder.
    if (rel.empty() || rel == "." || *rel.begin() == "..") return refuse();
    return folder / fs::path(std::string(name));
}

namespace {

Result<void> check_url(std::string_view label, const std::string& url) {
    if (is_allowed_download_url(url)) return success();
    return error("refusing to download {} over an insecure connection", label);
}

}  // namespace

Result<void> check_signed_files(const std::vector<SignedFile>& files) {
    // The probe folder is never touched: join_service_name works lexically, so the names can be
    // checked before any real folder exists.
    const fs::path probe = "/velto-edge-folder";
    for (const auto& file : files) {
        VELTO_TRY(join_service_name(probe, file.name));
        VELTO_TRY(check_url(file.name, file.url));
    }
    return success();
}

Result<void> check_download_info(const DownloadInfo& info) {
    VELTO_TRY(check_url("velto-edge", info.bin_url));
    if (info.audio_url) VELTO_TRY(check_url("velto-audio", *info.audio_url));
    if (info.notices_url) VELTO_TRY(check_url("NOTICES.txt", *info.notices_url));
    // Every file in all three lists has both its name and its address checked; the single files
    // above have only their addresses checked.
    for (const auto* list : {&info.models, &info.wheels, &info.licenses})
        VELTO_TRY(check_signed_files(*list));
    return success();
}

// --- folders ----------------------------------------------------------------------------------

Result<fs::path> edge_home() {
    // All default folders live under <user config base>/.velto.
    auto base = platform::user_config_base();
    if (!base) return error("could not determine config directory");
    return *base / ".velto";
}

Result<fs::path> default_bin_dir() {
    VELTO_TRY_ASSIGN(home, edge_home());
    return home / "bin";
}

Result<fs::path> default_models_dir() {
    VELTO_TRY_ASSIGN(home, edge_home());
    return home / "models";
}

// replace_extension turns "model.bin" into "model.part" and "velto-edge" into "velto-edge.part".
fs::path partial_path(const fs::path& dest) {
    fs::path out = dest;
    out.replace_extension("part");
    return out;
}

// --- downloads --------------------------------------------------------------------------------

Result<void> download_file(std::string_view label, const std::string& url, const fs::path& dest,
                           const DownloadOptions& options) {
    const std::string name(label);
    // The address is checked again here, so every caller of download_file is held to the same rule
    // as check_download_info.
    VELTO_TRY(check_url(name, url));
    const fs::path part = partial_path(dest);

    HttpRequest req;
    req.url = url;
    // Model files run to hundreds of megabytes: a whole-request limit would cut them off.
    req.timeout_seconds = 0;
    DownloadProgress progress(name);
    // The partial file is made only once a successful answer has come in, afresh: a link left
    // at its name is removed, never written through.
    auto download = http_download(
        req, part, [&](std::uint64_t got, std::uint64_t total) { progress.update(got, total); });
    // The bar's line is ended either way, so an error never lands on the bar.
    progress.finish();
    auto& resp = download.response;
    if (!resp) {
        const ErrorMessage& why = resp.error();
        // The failure stage picks the wording: Create names the partial file's path, while Body
        // and Write name the label.
        switch (download.failure) {
            case DownloadFailure::Create:
                return error("failed to create {}: {}", part.string(), why);
            case DownloadFailure::Body:
                return error("failed to read {}: {}", name, why);
            case DownloadFailure::Write:
                return error("failed to write {}: {}", name, why);
            case DownloadFailure::None:
            case DownloadFailure::Request:
                break;
        }
        return error("failed to download {}: {}", name, why);
    }
    // A redirect may have left https; what came over plain http is not kept.
    if (auto secure = check_url(name, resp->url); !secure) {
        std::error_code ec;
        fs::remove(part, ec);
        return secure.error();
    }
    // The status is checked only after the URL check, so a plain-http answer is refused whatever
    // its status.
    if (resp->status < 200 || resp->status > 299)
        return error("download failed ({}) for {}", status_with_reason(resp->status), name);

    if (options.sha256) {
        auto digest = sha256_file_hex(part);
        if (!digest) return error("failed to read {}: {}", name, digest.error());
        // The expected digest is lowercased before comparison, so an upper-case hex digest from
        // the service still matches. On a mismatch the partial file is deleted.
        if (*digest != ascii_lower(*options.sha256)) {
            std::error_code ec;
            fs::remove(part, ec);
            return error("checksum mismatch for {}: expected {}, got {}", name, *options.sha256,
                         *digest);
        }
    }
    if (options.mode) {
        // The mode is set on the partial file before the rename, so the program never appears
        // under its final name without its execute bits.
        auto moded = platform::set_mode(part, *options.mode);
        if (!moded) return error("failed to write {}: {}", name, moded.error());
    }
    // The bytes are synced before the rename, so the final name does not point at data that has
    // not reached the disk.
    if (auto synced = platform::sync_file(part); !synced)
        return error("failed to write {}: {}", name, synced.error());
    // Onto the name itself: a link there is replaced, what it points at is left alone.
    auto moved = platform::replace_file(part, dest);
    if (!moved) return error("failed to rename to {}: {}", dest.string(), moved.error());
    return success();
}

Result<void> download_models(const std::vector<SignedFile>& models, const fs::path& models_dir) {
    const std::size_t n = models.size();
    // Labels count from 1, e.g. "model file 2/5". The first failure stops the loop, and the files
    // already downloaded stay in place.
    for (std::size_t i = 0; i < n; ++i) {
        VELTO_TRY_ASSIGN(dest, join_service_name(models_dir, models[i].name));
        // A model name may contain folders such as "voices/a.onnx", so its parent is created
        // first.
        VELTO_TRY(create_folder(dest.parent_path()));
        DownloadOptions options;
        options.sha256 = models[i].sha256;
        VELTO_TRY(download_file("model file " + std::to_string(i + 1) + "/" + std::to_string(n),
                                models[i].url, dest, options));
    }
    return success();
}

// A file counts as missing when its name is refused, when it is not a regular file, when its
// identity cannot be read, or when it is empty. Its digest is not checked.
bool model_file_missing(const fs::path& models_dir, std::string_view name) {
    auto path = join_service_name(models_dir, name);
    if (!path) return true;
    if (!platform::is_regular_file(*path)) return true;
    auto id = platform::file_identity(*path);
    return !id || id->size == 0;
}

// --- Python environment -----------------------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_python_version(std::string_view text) {
    auto number = [](std::string_view piece) -> std::optional<std::uint32_t> {
        // Each piece may carry one leading '+'. "3.13.1" and "3.13" give (3, 13); "3" gives
        // nothing, and so does "3.13rc1", because the minor is read up to the next '.'.
        if (piece.starts_with("+")) piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so a value above 2^32-1 is refused before the 64-bit
            // accumulator can overflow.
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    };
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto major = number(text.substr(0, dot));
    auto rest = text.substr(dot + 1);
    auto minor = number(rest.substr(0, rest.find('.')));
    if (!major || !minor) return std::nullopt;
    return std::pair{*major, *minor};
}

namespace {

// (3, 12) and (2, 99) are below the minimum; (3, 13) and (4, 0) are not.
bool below_minimum(std::pair<std::uint32_t, std::uint32_t> v) {
    return v.first < kMinPythonMajor || (v.first == kMinPythonMajor && v.second < kMinPythonMinor);
}

// Whether the environment's interpreter runs and is new enough.
bool interpreter_usable(const fs::path& python) {
    platform::ProcessSpec spec;
    spec.program = python.string();
    // The interpreter prints its own major.minor, e.g. "3.13", which is parsed like a version
    // spec.
    spec.args = {"-c", "import sys; print('%d.%d' % sys.version_info[:2])"};
    auto run = platform::run_captured(spec);
    if (!run || !run->status.success()) return false;
    auto version = parse_python_version(trim_ascii_space(run->out));
    return version && !below_minimum(*version);
}

}  // namespace

Result<void> setup_python_env(const fs::path& wheels_dir) {
    VELTO_TRY_ASSIGN(home, edge_home());
    const fs::path venv = home / "venv";
    const fs::path python = venv / "bin" / "python3";
    const std::string python_text = python.string();

    const auto from_env = platform::env_var("VELTO_PYTHON");
    // A VELTO_PYTHON that is not valid UTF-8 is ignored. A spec that parses as a version below
    // 3.13 is refused before any work; one that does not parse, such as a path, goes to uv as it
    // is.
    const std::string spec = from_env && is_valid_utf8(*from_env) ? *from_env : kMinPythonText;
    if (auto version = parse_python_version(spec); version && below_minimum(*version))
        return error("VELTO_PYTHON={} is too old; Velto Edge needs Python {} or newer.", spec,
                     kMinPythonText);

    // An existing venv whose interpreter fails to run or is too old is removed whole and then
    // recreated by the next step.
    if (platform::path_exists(python) && !interpreter_usable(python)) {
        print_err("{} Recreating Python venv (needs python {}+)…\n", style::green("==>"),
                  kMinPythonText);
        std::error_code ec;
        fs::remove_all(venv, ec);
        if (ec)
            return error("could not remove {}: {}", venv.string(),
                         platform::os_error_text(ec.value()));
    }
    if (!platform::path_exists(python)) {
        print_err("{} Setting up Python venv (python {})…\n", style::green("==>"), spec);
        VELTO_TRY(run_uv({"venv", "--python", spec, venv.string()}));
    }

    // Without a wheels folder the venv is all that is set up.
    if (!platform::is_directory(wheels_dir)) return success();
    auto listing = platform::list_dir(wheels_dir);
    if (!listing) return error("could not read wheels dir: {}", listing.error());
    std::vector<fs::path> wheels;
    // An entry the system could not report ends the listing with an empty name.
    for (const auto& entry : *listing) {
        // Only entries ending in ".whl" are installed, in listing order; the first failing uv run
        // stops the rest.
        if (!entry.name.empty() && entry.path.extension() == ".whl") wheels.push_back(entry.path);
    }
    for (const auto& wheel : wheels) {
        const std::string file_name = wheel.filename().string();
        print_err("  {} installing {}…\n", style::cyan("↓"), file_name);
        std::vector<std::string> args = {"pip", "install", "--python", python_text};
        // The text-to-speech wheel is the one whose dependencies uv resolves.
        if (!file_name.starts_with("ormo_tts")) args.push_back("--no-deps");
        args.push_back(wheel.string());
        VELTO_TRY(run_uv(args));
    }
    return success();
}

// --- the commands -----------------------------------------------------------------------------

std::optional<Shown> path_hint(std::string_view path_var, std::string_view bin_dir) {
    // PATH is split on ':' and each entry is compared exactly, so "/x/bin/" does not match a bin
    // folder of "/x/bin". An empty PATH has one empty entry.
    std::size_t start = 0;
    while (start <= path_var.size()) {
        auto end = path_var.find(':', start);
        if (end == std::string_view::npos) end = path_var.size();
        if (path_var.substr(start, end - start) == bin_dir) return std::nullopt;
        start = end + 1;
    }
    return style::yellow(
        shown("\nAdd {} to your PATH:\n  export PATH=\"{}:$PATH\"", bin_dir, bin_dir));
}

namespace {

// The folder named by an option, else the default (whose error is the command's).
Result<fs::path> given_or_default(const std::optional<std::string>& given,
                                  Result<fs::path> (*fallback)()) {
    // A given folder is used exactly as typed; the default and its error come into play only
    // without one.
    if (given) return fs::path(*given);
    return fallback();
}

Result<void> install_models_only(const Models& models) {
    VELTO_TRY_ASSIGN(platform_id, edge_platform_id());
    print_err("{} Fetching model URLs…\n", style::green("==>"));
    VELTO_TRY_ASSIGN(info, ensure_download_info(platform_id));
    // Only the model addresses are used here: the others are not checked.
    VELTO_TRY(check_signed_files(info.models));
    VELTO_TRY_ASSIGN(dir, given_or_default(models.models_dir, default_models_dir));
    VELTO_TRY(download_models(info.models, dir));
    print_err("{} models downloaded to {}\n", style::green("-->"), dir.string());
    return success();
}

Result<void> install_runtime(const Install& args) {
    VELTO_TRY_ASSIGN(platform_id, edge_platform_id());
    print_err("{} Fetching download info for {}…\n", style::green("==>"), platform_id);
    VELTO_TRY_ASSIGN(info, ensure_download_info(platform_id));
    // All addresses and names are checked before the first download, so a bad entry anywhere stops
    // the install with nothing written.
    VELTO_TRY(check_download_info(info));

    VELTO_TRY_ASSIGN(bin_dir, given_or_default(args.bin_dir, default_bin_dir));
    VELTO_TRY(create_folder(bin_dir));

    const fs::path server = bin_dir / "velto-edge";
    DownloadOptions program;
    // Both programs get mode 0755; the same options are reused for the audio program with its own
    // digest swapped in.
    program.mode = 0755;
    program.sha256 = info.bin_sha256;
    VELTO_TRY(download_file("velto-edge", info.bin_url, server, program));
    if (info.audio_url) {
        program.sha256 = info.audio_sha256;
        VELTO_TRY(download_file("velto-audio", *info.audio_url, bin_dir / "velto-audio", program));
    }

    const fs::path wheels_dir = bin_dir / "wheels";
    if (!info.wheels.empty()) {
        VELTO_TRY(create_folder(wheels_dir));
        for (const auto& wheel : info.wheels) {
            VELTO_TRY_ASSIGN(dest, join_service_name(wheels_dir, wheel.name));
            DownloadOptions options;
            options.sha256 = wheel.sha256;
            VELTO_TRY(download_file("wheels/" + wheel.name, wheel.url, dest, options));
        }
    }
    // This runs even when the description lists no wheels; the venv is still checked or created.
    VELTO_TRY(setup_python_env(wheels_dir));

    if (!info.licenses.empty()) {
        const fs::path licence_dir = bin_dir / "LICENSES";
        VELTO_TRY(create_folder(licence_dir));
        const std::size_t n = info.licenses.size();
        for (std::size_t i = 0; i < n; ++i) {
            VELTO_TRY_ASSIGN(dest, join_service_name(licence_dir, info.licenses[i].name));
            DownloadOptions options;
            options.sha256 = info.licenses[i].sha256;
            VELTO_TRY(
                download_file("license file " + std::to_string(i + 1) + "/" + std::to_string(n),
                              info.licenses[i].url, dest, options));
        }
    }
    if (info.notices_url) {
        DownloadOptions options;
        options.sha256 = info.notices_sha256;
        VELTO_TRY(
            download_file("NOTICES.txt", *info.notices_url, bin_dir / "NOTICES.txt", options));
    }
    print_err("{} binary installed to {}\n", style::green("-->"), server.string());

    // The default models folder is always used here; only the models-only command takes a folder
    // option.
    VELTO_TRY_ASSIGN(models_dir, default_models_dir());
    std::vector<SignedFile> missing;
    for (const auto& model : info.models) {
        if (model_file_missing(models_dir, model.name)) missing.push_back(model);
    }
    if (!missing.empty()) {
        print_err("\n{} {} model file(s) not yet downloaded.\n", style::yellow("==>"),
                  missing.size());
        bool download = false;
        // A prompt is shown only on an interactive terminal. A declined prompt, a failed prompt,
        // or no prompt leads to the hint about downloading later.
        if (is_interactive(false)) {
            auto answer = confirm("Download now?", true);
            download = answer && *answer;
        }
        if (download) {
            VELTO_TRY(download_models(missing, models_dir));
            print_err("{} models downloaded to {}\n", style::green("-->"), models_dir.string());
        } else {
            print_err("{} Run `velto edge install models` to download later.\n",
                      style::yellow("-->"));
        }
    } else {
        print_err("{} All model files present.\n", style::green("-->"));
    }

    const auto path_var = platform::env_var("PATH");
    // A PATH that is missing or not valid UTF-8 counts as empty, so the hint is shown.
    const std::string path_text = path_var && is_valid_utf8(*path_var) ? *path_var : std::string();
    if (auto hint = path_hint(path_text, utf8_lossy(bin_dir.string()))) print_err("{}\n", *hint);
    return success();
}

}  // namespace

Result<void> run_edge_install(const Install& args) {
    // The platform gate runs before either command, so neither one makes a request on a platform
    // it rejects.
    VELTO_TRY(ensure_edge_platform());
    if (args.command) return install_models_only(*args.command);
    return install_runtime(args);
}

}  // namespace velto
