// `velto edge install` and `velto edge install models`: the on-device runtime, its models and
// its Python environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

// A file named by the service. `sha256`, when the service gives one, is checked after download.
struct SignedFile {
    std::string name;
    std::string url;
    std::optional<std::string> sha256;
};

struct DownloadInfo {
    std::string bin_url;
    std::optional<std::string> audio_url;
    std::vector<SignedFile> models;
    std::vector<SignedFile> wheels;
    std::vector<SignedFile> licenses;
    std::optional<std::string> notices_url;
    std::optional<std::string> bin_sha256;
    std::optional<std::string> audio_sha256;
    std::optional<std::string> notices_sha256;
};

Result<void> run_edge_install(const Install& args);

// "linux-x86_64", "linux-aarch64", "macos-aarch64"; "unsupported platform: {}/{}" otherwise.
Result<std::string> edge_platform_id();

// The endpoint's JSON; the error is the reader's text ("missing field `models`").
Result<DownloadInfo> parse_download_info(std::string_view body);
Result<DownloadInfo> fetch_download_info(const std::string& api_base,
                                         const std::string& platform_id);
Result<DownloadInfo> ensure_download_info(const std::string& platform_id);
// The message of an error answer: its `detail` text or `detail.message` on one line, else the
// whole body with its lines.
Shown read_api_error_body(std::string_view body);
// Refuses file names that could leave their folder or that the terminal gate would change, and
// addresses that are not https (plain http is allowed for loopback hosts only).
Result<void> check_download_info(const DownloadInfo& info);
// The same checks for one list of files (what `edge install models` downloads).
Result<void> check_signed_files(const std::vector<SignedFile>& files);
bool is_allowed_download_url(std::string_view url);
// `folder` joined with a service-given name; refused when the name is empty, absolute, holds
// a ".." part, would land outside `folder`, or holds what the terminal gate would replace.
Result<std::filesystem::path> join_service_name(const std::filesystem::path& folder,
                                                std::string_view name);

// The destination with its extension replaced by "part" (model.onnx -> model.part).
std::filesystem::path partial_path(const std::filesystem::path& dest);

struct DownloadOptions {
    std::optional<std::string> sha256;  // checked before the file is moved into place
    std::optional<unsigned> mode;       // set on the finished file before it is moved
};
Result<void> download_file(std::string_view label, const std::string& url,
                           const std::filesystem::path& dest, const DownloadOptions& options = {});
Result<void> download_models(const std::vector<SignedFile>& models,
                             const std::filesystem::path& models_dir);
bool model_file_missing(const std::filesystem::path& models_dir, std::string_view name);

Result<void> setup_python_env(const std::filesystem::path& wheels_dir);
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_python_version(std::string_view text);

Result<std::filesystem::path> edge_home();
Result<std::filesystem::path> default_bin_dir();
Result<std::filesystem::path> default_models_dir();

// The yellow hint to put the folder on PATH, or nothing when one PATH entry equals it exactly.
std::optional<Shown> path_hint(std::string_view path_var, std::string_view bin_dir);

}  // namespace velto
