#include "deploy/bundle.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <date/date.h>
#include <openssl/evp.h>

#include "core/utf8.h"
#include "platform/dir_listing.h"
#include "platform/file_reader.h"
#include "project/languages.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 18;
// Entries at or above this size would need ZIP64 extensions, which bundles never use.
constexpr std::uint64_t kZip64Threshold = 4294967296ull;
constexpr const char* kLargeFileText = "Large file option has not been set";
// An archive without entries: the end-of-central-directory record alone.
constexpr char kEmptyArchive[] = "PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";

std::string join_rel(const std::string& prefix, std::string_view name) {
    std::string component = utf8_lossy(name);
    return prefix.empty() ? component : prefix + "/" + component;
}

bool skipped_by_both(std::string_view name) {
    return name == "velto.toml" || name.starts_with(".") || name == "node_modules" ||
           name == "__pycache__";
}

std::string skipping_symlink_line(std::string_view what, std::string_view rel) {
    return style::yellow("Warning:") + " " + std::string(what) + ": " + std::string(rel) + "\n";
}

enum class WalkKind { Hash, Zip };

enum class Verdict {
    Skip,         // left out without a word
    SkipLink,     // a link, which the hash walk never follows
    SkipOutside,  // a link the zip walk refuses to follow
    Take,
};

// Whether a link may be followed: its target must resolve to a place inside the project that
// the walks would visit themselves (no dot names, no node_modules, no project file on the
// way). A cloned project must not pull keys, the session file or .env into the upload through
// a link. nullopt: the target does not resolve.
std::optional<bool> link_target_allowed(const fs::path& link, const fs::path& canonical_base) {
    std::error_code ec;
    fs::path target = fs::canonical(link, ec);
    if (ec) return std::nullopt;
    fs::path rel = target.lexically_relative(canonical_base);
    if (rel.empty() || *rel.begin() == "..") return false;
    if (rel == ".") return true;  // the project itself: refused later as a cycle
    for (const auto& component : rel)
        if (skipped_by_both(component.native())) return false;
    return true;
}

// The one rule both walks apply to every listed entry.
Verdict judge_entry(WalkKind kind, const platform::DirEntry& e, const fs::path& canonical_base) {
    if (skipped_by_both(e.name)) return Verdict::Skip;
    if (kind == WalkKind::Hash && (e.name == "Thumbs.db" || e.name == "desktop.ini"))
        return Verdict::Skip;
    if (e.kind != platform::EntryKind::Symlink) return Verdict::Take;
    if (kind == WalkKind::Hash) return Verdict::SkipLink;
    auto allowed = link_target_allowed(e.path, canonical_base);
    return allowed && !*allowed ? Verdict::SkipOutside : Verdict::Take;
}

// ---- hash walk ----------------------------------------------------------------------------

struct HashWalk {
    EVP_MD_CTX* state;
    const WarningSink& warn;
    std::vector<char> buf = std::vector<char>(kChunk);
};

Result<void> hash_file(HashWalk& walk, const fs::path& path) {
    auto reader = platform::FileReader::open(path);
    if (!reader) return error("Failed to read " + path.string() + ": " + reader.error_text());
    for (;;) {
        auto n = reader->read(walk.buf.data(), walk.buf.size());
        if (!n) return error("Failed to read " + path.string() + ": " + n.error_text());
        if (*n == 0) return success();
        EVP_DigestUpdate(walk.state, walk.buf.data(), *n);
    }
}

Result<void> hash_project_dir(HashWalk& walk, const fs::path& folder, const std::string& rel) {
    auto listing = platform::list_dir(folder);
    if (!listing)
        return error("Failed to read directory " + folder.string() + ": " + listing.error_text());
    std::vector<platform::DirEntry> entries;
    entries.reserve(listing->size());
    for (auto& e : *listing)
        if (!e.error) entries.push_back(std::move(e));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& e : entries) {
        Verdict verdict = judge_entry(WalkKind::Hash, e, {});
        if (verdict == Verdict::Skip) continue;
        std::string name = join_rel(rel, e.name);
        if (verdict != Verdict::Take) {
            walk.warn(skipping_symlink_line("skipping symlink", name));
            continue;
        }
        EVP_DigestUpdate(walk.state, name.data(), name.size());
        if (e.kind == platform::EntryKind::Dir) {
            VELTO_TRY(hash_project_dir(walk, e.path, name));
        } else {
            VELTO_TRY(hash_file(walk, e.path));
        }
    }
    return success();
}

// ---- zip walk -----------------------------------------------------------------------------

// The archive's own bytes: a write target for libzip that keeps everything in one string.
struct ArchiveTarget {
    std::string data;
    std::string pending;
    std::uint64_t write_pos = 0;
    std::uint64_t read_pos = 0;
    std::uint64_t size_hint = 0;
    zip_error_t err{};
};

zip_int64_t archive_target_cb(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* t = static_cast<ArchiveTarget*>(userdata);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE,
                ZIP_SOURCE_SUPPORTS, -1);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 1;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = t->data.size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            t->read_pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            std::uint64_t left =
                t->data.size() - std::min<std::uint64_t>(t->read_pos, t->data.size());
            std::uint64_t n = std::min<std::uint64_t>(left, len);
            std::copy_n(t->data.data() + t->read_pos, n, static_cast<char*>(data));
            t->read_pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            zip_int64_t off =
                zip_source_seek_compute_offset(t->read_pos, t->data.size(), data, len, &t->err);
            if (off < 0) return -1;
            t->read_pos = static_cast<std::uint64_t>(off);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(t->read_pos);
        case ZIP_SOURCE_BEGIN_WRITE:
            t->pending.clear();
            // Reserved address space is only backed as it is written, so the archive is not
            // copied again while it grows.
            t->pending.reserve(t->size_hint);
            t->write_pos = 0;
            return 0;
        case ZIP_SOURCE_WRITE: {
            const char* bytes = static_cast<const char*>(data);
            if (t->write_pos == t->pending.size()) {
                t->pending.append(bytes, len);
            } else {
                if (t->write_pos + len > t->pending.size()) t->pending.resize(t->write_pos + len);
                std::copy_n(bytes, len, t->pending.data() + t->write_pos);
            }
            t->write_pos += len;
            return static_cast<zip_int64_t>(len);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            zip_int64_t off =
                zip_source_seek_compute_offset(t->write_pos, t->pending.size(), data, len, &t->err);
            if (off < 0) return -1;
            t->write_pos = static_cast<std::uint64_t>(off);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(t->write_pos);
        case ZIP_SOURCE_COMMIT_WRITE:
            t->data = std::move(t->pending);
            t->pending = std::string();
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            t->pending = std::string();
            return 0;
        case ZIP_SOURCE_REMOVE:
            t->data = std::string();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&t->err, data, len);
        case ZIP_SOURCE_FREE:
            return 0;
        default:
            zip_error_set(&t->err, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// One file's content, read from disk in chunks while libzip compresses it at the close.
struct FileSource {
    fs::path path;
    std::string entry_name;
    std::uint64_t size = 0;
    std::uint64_t total = 0;
    std::optional<platform::FileReader> reader;
    std::optional<std::string>* first_error = nullptr;
    // libzip asks for small pieces; reading ahead in large ones saves system calls.
    std::unique_ptr<char[]> buf;
    std::size_t buf_len = 0;
    std::size_t buf_pos = 0;
    zip_error_t err{};

    void fail(std::string text) {
        if (!*first_error) *first_error = std::move(text);
        zip_error_set(&err, ZIP_ER_READ, 0);
    }
};

zip_int64_t file_source_cb(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<FileSource*>(userdata);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            auto reader = platform::FileReader::open(s->path);
            if (!reader) {
                s->fail("Failed to read " + s->path.string() + ": " + reader.error_text());
                return -1;
            }
            s->reader.emplace(std::move(reader).value());
            s->total = 0;
            s->buf.reset();
            s->buf_len = s->buf_pos = 0;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            if (s->buf_pos == s->buf_len) {
                if (!s->reader) return 0;
                // Sized by the file (plus one byte to meet the end in the same read).
                std::size_t cap = std::clamp<std::uint64_t>(s->size + 1, 4096, kChunk);
                if (!s->buf) s->buf = std::make_unique_for_overwrite<char[]>(cap);
                auto n = s->reader->read(s->buf.get(), cap);
                if (!n) {
                    s->fail("Failed to read " + s->path.string() + ": " + n.error_text());
                    return -1;
                }
                s->buf_pos = 0;
                if (*n == 0) {
                    // libzip may keep a finished source open until the archive is closed:
                    // its descriptor and buffer are let go at the end of the content.
                    s->reader.reset();
                    s->buf.reset();
                    s->buf_len = 0;
                    return 0;
                }
                s->buf_len = *n;
            }
            std::size_t n = std::min<std::size_t>(len, s->buf_len - s->buf_pos);
            std::copy_n(s->buf.get() + s->buf_pos, n, static_cast<char*>(data));
            s->buf_pos += n;
            s->total += n;
            if (s->total >= kZip64Threshold) {
                s->fail("Failed to write " + s->entry_name + " to zip: " + kLargeFileText);
                return -1;
            }
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            s->reader.reset();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->err, data, len);
        case ZIP_SOURCE_FREE:
            delete s;
            return 0;
        default:
            zip_error_set(&s->err, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

struct ZipOptions {
    zip_int32_t method = ZIP_CM_DEFLATE;
    std::optional<zip_uint32_t> level;  // unset: 6
    DosTime modified;
    bool large_file = false;
};

struct ZipWalk {
    zip_t* writer;
    fs::path canonical_base;
    ZipOptions options;
    const WarningSink& warn;
    std::vector<platform::FileIdentity> open_folders;  // the folders being walked, outermost first
    std::optional<std::string> deferred_error;         // a failure met while libzip reads a file
    std::uint64_t content_bytes = 0;
    std::uint64_t name_bytes = 0;
};

Result<void> zip_add_file(ZipWalk& walk, const fs::path& path, const std::string& name) {
    auto reader = platform::FileReader::open(path);
    if (!reader) return error("Failed to read " + path.string() + ": " + reader.error_text());
    std::uint64_t size = reader->size();
    if (size >= kZip64Threshold && !walk.options.large_file)
        return error("Failed to write " + name + " to zip: " + kLargeFileText);
    auto* state = new FileSource{path, name, size, 0, std::nullopt, &walk.deferred_error, {}};
    zip_source_t* src = zip_source_function(walk.writer, file_source_cb, state);
    if (!src) {
        delete state;
        return error("Failed to add " + name + " to zip: " + zip_strerror(walk.writer));
    }
    zip_int64_t index = zip_file_add(walk.writer, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(src);
        return error("Failed to add " + name + " to zip: " + zip_strerror(walk.writer));
    }
    auto idx = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(walk.writer, idx, walk.options.method,
                                 walk.options.level.value_or(6)) != 0 ||
        zip_file_set_dostime(walk.writer, idx, walk.options.modified.time,
                             walk.options.modified.date, 0) != 0)
        return error("Failed to add " + name + " to zip: " + zip_strerror(walk.writer));
    walk.content_bytes += size;
    walk.name_bytes += name.size();
    return success();
}

Result<void> zip_project_dir(ZipWalk& walk, const fs::path& folder, const std::string& rel) {
    auto listing = platform::list_dir(folder);
    if (!listing)
        return error("Failed to read directory " + folder.string() + ": " + listing.error_text());
    for (const auto& e : *listing) {
        if (e.error) return error("Failed to read entry: " + *e.error);
        Verdict verdict = judge_entry(WalkKind::Zip, e, walk.canonical_base);
        if (verdict == Verdict::Skip) continue;
        std::string name = join_rel(rel, e.name);
        if (verdict == Verdict::SkipOutside) {
            walk.warn(skipping_symlink_line("skipping symlink to outside the project", name));
            continue;
        }
        auto id = platform::file_identity(e.path);
        if (id && id->is_dir) {
            if (std::find(walk.open_folders.begin(), walk.open_folders.end(), *id) !=
                walk.open_folders.end())
                return error("Symlink cycle detected: " + name +
                             " leads back to one of its parent folders");
            walk.open_folders.push_back(*id);
            auto walked = zip_project_dir(walk, e.path, name);
            walk.open_folders.pop_back();
            VELTO_TRY(walked);
            continue;
        }
        VELTO_TRY(zip_add_file(walk, e.path, name));
    }
    return success();
}

}  // namespace

DosTime dos_time_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto day = floor<days>(t);
    date::year_month_day ymd{day};
    date::hh_mm_ss<seconds> hms{floor<seconds>(t - day)};
    int year = static_cast<int>(ymd.year());
    if (year < 1980 || year > 2107) return DosTime{0, static_cast<unsigned short>((1 << 5) | 1)};
    DosTime out;
    out.date = static_cast<unsigned short>(((year - 1980) << 9) |
                                           (static_cast<unsigned>(ymd.month()) << 5) |
                                           static_cast<unsigned>(ymd.day()));
    out.time = static_cast<unsigned short>(
        (hms.hours().count() << 11) | (hms.minutes().count() << 5) | (hms.seconds().count() / 2));
    return out;
}

Result<std::string> compute_bundle_hash(const fs::path& dir, const WarningSink& warn) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return error("Failed to start SHA-256");
    HashWalk walk{ctx.get(), warn};
    VELTO_TRY(hash_project_dir(walk, dir, ""));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

Result<std::string> build_bundle(const fs::path& dir,
                                 std::chrono::system_clock::time_point packaged_at,
                                 const WarningSink& warn) {
    std::error_code ec;
    fs::path canonical_base = fs::canonical(dir, ec);
    if (ec) return error("Failed to read directory " + dir.string() + ": " + ec.message());
    auto base_id = platform::file_identity(dir);
    if (!base_id)
        return error("Failed to read directory " + dir.string() + ": " + base_id.error_text());

    ArchiveTarget target;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* target_src = zip_source_function_create(archive_target_cb, &target, &err);
    if (!target_src) {
        std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        return error("Failed to finalize zip: " + text);
    }
    zip_t* za = zip_open_from_source(target_src, ZIP_TRUNCATE, &err);
    if (!za) {
        std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        zip_source_free(target_src);
        return error("Failed to finalize zip: " + text);
    }
    zip_error_fini(&err);

    ZipWalk walk{za, canonical_base, ZipOptions{}, warn, {*base_id}, std::nullopt, 0, 0};
    walk.options.modified = dos_time_utc(packaged_at);
    auto walked = zip_project_dir(walk, dir, "");
    if (!walked) {
        zip_discard(za);
        return walked.error();
    }
    // Deflate rarely grows data by more than a few bytes per block; headers take the rest.
    target.size_hint = walk.content_bytes + walk.content_bytes / 1000 + walk.name_bytes * 2 +
                       static_cast<std::uint64_t>(zip_get_num_entries(za, 0)) * 128 + 4096;
    if (zip_close(za) != 0) {
        std::string text = walk.deferred_error
                               ? *walk.deferred_error
                               : "Failed to finalize zip: " + std::string(zip_strerror(za));
        zip_discard(za);
        return error(text);
    }
    // libzip removes an archive left without entries; the upload is still a valid archive.
    if (target.data.empty()) return std::string(kEmptyArchive, sizeof kEmptyArchive - 1);
    return std::move(target.data);
}

Result<std::string> package_project(const fs::path& dir) {
    return run_step("Packaging project", [&]() -> Result<std::string> {
        VELTO_TRY_ASSIGN(lang, detect_project_language(dir));
        std::string entry(language_entry_file(lang));
        if (!platform::path_exists(dir / entry))
            return error("No " + entry + " file found in " + dir.string() +
                         ". Please specify a velto project");
        return build_bundle(dir, std::chrono::system_clock::now());
    });
}

}  // namespace velto
