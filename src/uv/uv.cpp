/*
 * Finds or fetches the uv program and runs it. ensure_uv_from tries starting "uv --version" from
 * PATH, then a copy in the config folder. Failing both, download_uv fetches the pinned archive and
 * checks its SHA-256. It then extracts the program from a zip or gzipped tarball through the APIs
 * that load_zip_api and load_archive_api return. Last, it writes the program to a temporary file,
 * reads it back and renames it into place. run_uv_sync and run_uv call ensure_uv on every call,
 * then run uv with output captured or with the terminal inherited.
 */
#include "uv/uv.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "config/config.h"
#include "constants/constants.h"
#include "http/http.h"
#include "libs/archive_api.h"
#include "libs/sha256.h"
#include "libs/zip_api.h"
#include "platform/build_target.h"
#include "platform/fd_io.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "ui/output.h"

namespace velto {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The archive is read from memory; passing 0 as the free flag leaves the buffer owned by the
// caller, so `archive` must outlive the zip handle.
Result<std::string> extract_from_zip(std::string_view archive, std::string_view program) {
    auto loaded = load_zip_api();
    if (!loaded) return error("Failed to open zip: {}", loaded.error());
    const ZipApi& z = *loaded;
    zip_error_t err;
    z.error_init(&err);
    zip_source_t* source = z.source_buffer_create(archive.data(), archive.size(), 0, &err);
    if (source == nullptr) {
        std::string text = z.error_strerror(&err);
        z.error_fini(&err);
        return error("Failed to open zip: {}", text);
    }
    zip_t* zip = z.open_from_source(source, ZIP_RDONLY, &err);
    if (zip == nullptr) {
        std::string text = z.error_strerror(&err);
        z.error_fini(&err);
        // libzip takes ownership of the source only when the open succeeds, so on failure it is
        // freed here.
        z.source_free(source);
        return error("Failed to open zip: {}", text);
    }
    z.error_fini(&err);
    // discard closes the archive without writing anything back and frees the source it now owns,
    // on every return below.
    std::unique_ptr<zip_t, decltype(z.discard)> owner(zip, z.discard);

    // A negative count skips the loop and ends in "not found".
    const zip_int64_t count = z.get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Each entry is opened before its name is checked, so an entry that fails to open ends the
        // search even if it is not the program.
        zip_file_t* file = z.fopen_index(zip, index, 0);
        if (file == nullptr) return error("zip error: {}", z.strerror(zip));
        std::unique_ptr<zip_file_t, decltype(z.fclose)> file_owner(file, z.fclose);
        const char* name = z.get_name(zip, index, ZIP_FL_ENC_RAW);
        // The first entry whose raw name ends with the program name wins; "bin/uv" matches "uv".
        if (name == nullptr || !ends_with(name, program)) continue;
        std::string bytes;
        char buffer[64 * 1024];
        while (true) {
            zip_int64_t n = z.fread(file, buffer, sizeof buffer);
            if (n < 0) return error("zip read error: {}", z.file_strerror(file));
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    return error("uv binary not found in archive");
}

// A program inside a tarball sits in a folder of its own; match whole names only.
bool tar_name_matches(std::string_view name, std::string_view program) {
    if (!ends_with(name, program)) return false;
    // The character before the match must be '/': "dir/uv" and "uv" match "uv", "dir/xuv" does
    // not.
    return name.size() == program.size() || name[name.size() - program.size() - 1] == '/';
}

// libarchive has no text for some failures.
std::string archive_text(const ArchiveApi& a, struct archive* reader) {
    const char* text = a.error_string(reader);
    return text ? text : "unknown error";
}

Result<std::string> extract_from_tar_gz(std::string_view archive, std::string_view program) {
    auto loaded = load_archive_api();
    if (!loaded) return error("Failed to open archive: {}", loaded.error());
    const ArchiveApi& a = *loaded;
    // The reader is freed on every return, including the early ones.
    std::unique_ptr<struct archive, decltype(a.read_free)> reader(a.read_new(), a.read_free);
    if (!reader) return error("Failed to open archive: out of memory");
    a.read_support_filter_gzip(reader.get());
    a.read_support_format_tar(reader.get());
    if (a.read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
        return error("Failed to open archive: {}", archive_text(a, reader.get()));
    }
    while (true) {
        struct archive_entry* entry = nullptr;
        int rc = a.read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Headers returned with ARCHIVE_WARN are still used; only worse codes such as
        // ARCHIVE_FAILED or ARCHIVE_FATAL stop the read.
        if (rc < ARCHIVE_WARN) {
            return error("archive error: {}", archive_text(a, reader.get()));
        }
        const char* name = a.entry_pathname(entry);
        // Directories and links named like the program are passed over; only regular files count.
        if (name == nullptr || a.entry_filetype(entry) != AE_IFREG ||
            !tar_name_matches(name, program)) {
            continue;
        }
        std::string bytes;
        char buffer[64 * 1024];
        while (true) {
            la_ssize_t n = a.read_data(reader.get(), buffer, sizeof buffer);
            if (n < 0) {
                return error("archive read error: {}", archive_text(a, reader.get()));
            }
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    return error("uv binary not found in archive");
}

// Whether the file holds exactly `bytes`, read back from the file system.
Result<bool> holds_exactly(int fd, std::string_view bytes) {
    // Reads 64 KiB at explicit offsets, so the descriptor's current position after the write does
    // not matter.
    std::string chunk(std::size_t{1} << 16, '\0');
    std::size_t offset = 0;
    for (;;) {
        VELTO_TRY_ASSIGN(got, platform::read_at(fd, chunk.data(), chunk.size(), offset));
        // True only when the file ended exactly at the length of `bytes`. A longer file fails
        // earlier, because substr then returns fewer than `got` bytes and the comparison is false.
        if (got == 0) return offset == bytes.size();
        if (std::string_view(chunk.data(), got) != bytes.substr(offset, got)) return false;
        offset += got;
    }
}

// Writes a temporary file and reads it back before it is renamed into place. A new copy is
// executable as a compiler's output is (0777 narrowed by the umask); a replaced one keeps its
// mode.
Result<void> install_program(const std::filesystem::path& dest, std::string_view bytes) {
    const auto failed = [](const ErrorMessage& why) -> Result<void> {
        return error("Failed to write uv: {}", why);
    };
    // Per the comment above, the mode 0777 is narrowed by the umask for a new file.
    auto file = platform::TempFile::create_beside(dest, 0777);
    if (!file) return failed(file.error());
    if (auto written = file->write(bytes); !written) return failed(written.error());
    auto same = holds_exactly(file->fd(), bytes);
    if (!same) return failed(same.error());
    if (!*same) return failed(error("the written copy differs from the archive entry"));
    // commit is the only step that puts the program under `dest`, and it runs only after the
    // read-back matched.
    if (auto moved = file->commit(); !moved) return failed(moved.error());
    return success();
}

// Joins with single spaces and no quoting; the result is only used in error messages.
std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

}  // namespace

// Any URL not ending in ".zip" is taken as a gzipped tarball.
UvRelease pinned_uv_release() {
    return UvRelease {
        settings::kUvArchiveUrl, settings::kUvArchiveSha256,
            ends_with(settings::kUvArchiveUrl, ".zip") ? ArchiveFormat::Zip : ArchiveFormat::TarGz,
#if defined(_WIN32)
            "uv.exe"
#else
            "uv"
#endif
    };
}

Result<std::string> extract_uv_program(std::string_view archive, const UvRelease& release) {
    if (release.format == ArchiveFormat::Zip)
        return extract_from_zip(archive, release.program_name);
    return extract_from_tar_gz(archive, release.program_name);
}

// The digest is checked before the folder is made or anything is extracted, so a wrong download
// writes nothing.
Result<std::filesystem::path> download_uv(const std::filesystem::path& dest,
                                          const UvRelease& release) {
    print_err("Downloading uv for {}/{}...\n", platform::build_os_name(),
              platform::build_arch_name());
    // The status is not looked at: an error page fails the digest check.
    auto body = fetch_url(release.archive_url);
    if (!body) return body.error();
    const std::string digest = sha256_hex(*body);
    // An exact string comparison, so the pinned digest must match sha256_hex's letter case.
    if (digest != release.sha256) {
        return error("SHA256 mismatch for uv: expected {}, got {}", release.sha256, digest);
    }
    if (auto made = platform::create_dirs(dest.parent_path()); !made) {
        return error("Failed to create dir: {}", made.error());
    }
    VELTO_TRY_ASSIGN(program, extract_uv_program(*body, release));
    VELTO_TRY(install_program(dest, program));
    print_err("uv downloaded to {}\n", dest.string());
    return dest;
}

Result<std::string> ensure_uv_from(const UvRelease& release) {
    platform::ProcessSpec probe;
    probe.program = "uv";
    probe.args = {"--version"};
    // The probe succeeds whenever uv can be started; its exit status is not looked at.
    if (platform::run_captured(probe)) return std::string("uv");

    VELTO_TRY_ASSIGN(dir, config_dir());
    const auto cached = dir / release.program_name;
    // Whatever stands there is used as it is: it is only ever put there whole.
    std::error_code ec;
    // An error from exists, such as a permission failure, counts as "not there" and leads to a
    // download attempt.
    if (std::filesystem::exists(cached, ec)) return cached.string();
    auto downloaded = download_uv(cached, release);
    if (!downloaded) return error("Failed to download uv: {}", downloaded.error());
    return downloaded->string();
}

Result<std::string> ensure_uv() {
    return ensure_uv_from(pinned_uv_release());
}

Result<void> run_uv_sync(const std::filesystem::path& project_dir) {
    VELTO_TRY_ASSIGN(uv, ensure_uv());
    const std::vector<std::string> args = {"sync"};
    platform::ProcessSpec spec;
    spec.program = uv;
    spec.args = args;
    spec.cwd = project_dir;
    // A null standard input keeps uv from waiting on input while its output is captured.
    spec.stdin_mode = platform::Stdio::Null;
    auto out = platform::run_captured(spec);
    if (!out) return error("Failed to invoke uv: {}", out.error());
    // A non-zero exit reports the exit description together with uv's captured failure output.
    if (!out->status.success()) {
        // What uv said keeps its lines.
        return error("uv {} failed ({}): {}", join_args(args), platform::describe_exit(out->status),
                     multi_line(platform::failure_output(*out)));
    }
    return success();
}

Result<void> run_uv(const std::vector<std::string>& args) {
    VELTO_TRY_ASSIGN(uv, ensure_uv());
    platform::ProcessSpec spec;
    spec.program = uv;
    spec.args = args;
    // An error here means uv could not be run; a failed status is reported without output, since
    // uv already wrote to the terminal.
    auto status = platform::run_inherit(spec);
    if (!status) return error("uv {} failed: {}", join_args(args), status.error());
    if (!status->success()) return error("uv {} failed", join_args(args));
    return success();
}

}  // namespace velto
