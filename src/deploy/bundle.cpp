#include "deploy/bundle.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "deploy/ordered_pool.h"
#include "deploy/zip_writer.h"
#include "libs/sha256.h"
#include "platform/dir_listing.h"
#include "platform/fd_io.h"
#include "platform/file_reader.h"
#include "project/languages.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

constexpr int kLevel = 6;
// Deflate looks back at most this far: the dictionary a block starts from.
constexpr std::size_t kWindow = 32768;

std::string join_rel(const std::string& prefix, std::string_view name) {
    std::string component = utf8_lossy(name);
    return prefix.empty() ? component : prefix + "/" + component;
}

bool skipped_by_both(std::string_view name) {
    return name == "velto.toml" || name.starts_with(".") || name == "node_modules" ||
           name == "__pycache__";
}

Shown skipping_symlink_line(std::string_view what, std::string_view rel) {
    return shown("{} {}: {}\n", style::yellow("Warning:"), what, rel);
}

// Past this many threads the disk and the one hash or writer keep pace no better, and every
// thread adds buffers to the memory held.
constexpr unsigned kMaxThreads = 16;

unsigned thread_count(const BundleTuning& tuning) {
    return tuning.threads ? tuning.threads : std::min(platform::usable_cpu_count(), kMaxThreads);
}

ErrorMessage read_error(const fs::path& path, const ErrorMessage& why) {
    return error("Failed to read {}: {}", path.string(), why);
}

enum class WalkKind { Hash, Zip };

enum class Verdict {
    Skip,  // left out without a word
    Warn,  // a link left out with a warning
    Take,
};

struct Judgement {
    Verdict verdict = Verdict::Take;
    const char* warning = nullptr;  // for Warn: what the line says before the name
};

// Where a link leads. A link is followed only to a place inside the project that the walks
// would visit themselves (no dot names, no node_modules, no project file on the way): a cloned
// project must not pull keys, the session file or .env into the upload through a link.
enum class LinkTarget {
    Unresolved,  // dangling or unreadable: followed, so reading it reports why
    Outside,
    SkippedFile,  // inside, but a file the walks leave out (or one inside such a folder)
    SkippedFolder,
    Inside,
};

LinkTarget link_target(const fs::path& link, const fs::path& canonical_base) {
    std::error_code ec;
    fs::path target = fs::canonical(link, ec);
    if (ec) return LinkTarget::Unresolved;
    fs::path rel = target.lexically_relative(canonical_base);
    if (rel.empty() || *rel.begin() == "..") return LinkTarget::Outside;
    if (rel == ".") return LinkTarget::Inside;  // the project itself: refused later as a cycle
    for (const auto& component : rel)
        if (skipped_by_both(component.native()))
            return platform::is_directory(target) ? LinkTarget::SkippedFolder
                                                  : LinkTarget::SkippedFile;
    return LinkTarget::Inside;
}

// The one rule both walks apply to every listed entry.
Judgement judge_entry(WalkKind kind, const platform::DirEntry& e, const fs::path& canonical_base) {
    if (skipped_by_both(e.name)) return {Verdict::Skip};
    if (kind == WalkKind::Hash && (e.name == "Thumbs.db" || e.name == "desktop.ini"))
        return {Verdict::Skip};
    if (e.kind != platform::EntryKind::Symlink) return {Verdict::Take};
    // The hash walk never follows a link.
    if (kind == WalkKind::Hash) return {Verdict::Warn, "skipping symlink"};
    switch (link_target(e.path, canonical_base)) {
        case LinkTarget::Outside:
            return {Verdict::Warn, "skipping symlink to outside the project"};
        case LinkTarget::SkippedFile:
            return {Verdict::Warn, "skipping symlink to a file that is never uploaded"};
        case LinkTarget::SkippedFolder:
            return {Verdict::Warn, "skipping symlink to a folder that is never uploaded"};
        case LinkTarget::Unresolved:
        case LinkTarget::Inside:
            break;
    }
    return {Verdict::Take};
}

// A byte buffer that keeps its storage from job to job and never clears what is about to be
// overwritten.
struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Room for `n` bytes, keeping the first `size`.
    unsigned char* reserve(std::size_t n) {
        if (n > capacity) {
            n = std::max(n, capacity * 2);  // appends grow it geometrically
            auto bigger = std::make_unique_for_overwrite<unsigned char[]>(n);
            if (size) std::copy_n(bytes.get(), size, bigger.get());
            bytes = std::move(bigger);
            capacity = n;
        }
        return bytes.get();
    }
};

// A file's bytes in pieces of at most `block` bytes, the pieces read by the pool's workers.
std::size_t block_count(std::uint64_t size, std::size_t block) {
    return size <= block ? 1 : static_cast<std::size_t>((size + block - 1) / block);
}

// ---- hash walk ----------------------------------------------------------------------------

// One piece of the hash stream: a name, then (for a file) a range of its content.
struct HashPiece {
    std::string name;  // empty for the later ranges of a file
    fs::path path;     // empty for a folder
    std::uint64_t offset = 0;
    std::size_t len = 0;          // 0: on to the end of the file
    std::uint64_t size_hint = 0;  // the file's size when it was listed
};

// A run of consecutive pieces read by one job: small files go in batches, so the hand-over
// between threads costs little per file.
using HashBatch = std::vector<HashPiece>;

// The hash stream in batches, filled by the walk on its own thread while the pool reads the
// batches already listed: the listing (a stat per file) then overlaps the reading.
class HashFeed {
  public:
    explicit HashFeed(std::size_t block) : block_(block) {}

    std::size_t block() const { return block_; }

    // Called by the walk alone.
    void add(HashPiece piece) {
        open_bytes_ += piece.len ? piece.len : piece.size_hint;
        open_.push_back(std::move(piece));
        if (open_.size() >= kMaxPieces || open_bytes_ >= block_) publish();
    }
    void finish() {
        publish();
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        listed_.notify_all();
    }

    // Waits until batch `i` is listed or the listing ended without it.
    bool wait_for(std::size_t i) {
        std::unique_lock lock(m_);
        listed_.wait(lock, [&] { return i < batches_.size() || done_; });
        return i < batches_.size();
    }
    // A listed batch; it stays where it is while later ones are added.
    const HashBatch& batch(std::size_t i) {
        std::lock_guard lock(m_);
        return batches_[i];
    }
    // Frees a batch that was read and hashed; nothing looks at it again. Its place stays, so
    // the count that wait_for checks and the later batches do not move.
    void release(std::size_t i) {
        std::lock_guard lock(m_);
        batches_[i] = HashBatch();  // not `= {}`, which would keep the storage
    }

    // The reading stopped: the walk need not go on.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

  private:
    static constexpr std::size_t kMaxPieces = 64;

    void publish() {
        if (open_.empty()) return;
        {
            std::lock_guard lock(m_);
            batches_.push_back(std::move(open_));
        }
        listed_.notify_all();
        open_ = {};
        open_bytes_ = 0;
    }

    std::size_t block_;
    HashBatch open_;
    std::uint64_t open_bytes_ = 0;
    std::mutex m_;
    std::condition_variable listed_;
    std::deque<HashBatch> batches_;
    bool done_ = false;
    std::atomic<bool> cancelled_{false};
};

struct HashWalk {
    const WarningSink& warn;
    HashFeed& feed;
};

// Lists the stream in order without reading any file; a failure of the listing ends it.
Result<void> hash_project_dir(HashWalk& walk, const fs::path& folder, const std::string& rel) {
    if (walk.feed.cancelled()) return success();
    auto listing = platform::list_dir(folder);
    if (!listing) return error("Failed to read directory {}: {}", folder.string(), listing.error());
    std::vector<platform::DirEntry> entries;
    entries.reserve(listing->size());
    for (auto& e : *listing)
        if (!e.error) entries.push_back(std::move(e));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    const std::size_t block = walk.feed.block();
    for (const auto& e : entries) {
        Judgement judged = judge_entry(WalkKind::Hash, e, {});
        if (judged.verdict == Verdict::Skip) continue;
        std::string name = join_rel(rel, e.name);
        if (judged.verdict == Verdict::Warn) {
            walk.warn(skipping_symlink_line(judged.warning, name));
            continue;
        }
        if (e.kind == platform::EntryKind::Dir) {
            walk.feed.add(HashPiece{name, {}, 0, 0, 0});
            VELTO_TRY(hash_project_dir(walk, e.path, name));
            continue;
        }
        // The size only splits the reading; the last range reads on to the end of the file.
        auto id = platform::file_identity(e.path);
        std::uint64_t size = id ? id->size : 0;
        std::size_t blocks = block_count(size, block);
        for (std::size_t b = 0; b < blocks; ++b)
            walk.feed.add(HashPiece{b == 0 ? name : std::string(), e.path, b * block,
                                    b + 1 == blocks ? std::size_t{0} : block, size});
    }
    return success();
}

struct HashSlot {
    Buffer data;                          // the batch's contents, one after the other
    std::vector<std::size_t> ends;        // where each piece's content ends in `data`
    std::optional<ErrorMessage> failure;  // of the piece after the last end
};

std::optional<ErrorMessage> read_hash_piece(const HashPiece& piece, Buffer& out);

void read_hash_batch(const HashBatch& batch, HashSlot& slot) {
    slot.failure.reset();
    slot.data.size = 0;
    slot.ends.clear();
    for (const auto& piece : batch) {
        if (auto failed = read_hash_piece(piece, slot.data)) {
            slot.failure = std::move(failed);
            return;
        }
        slot.ends.push_back(slot.data.size);
    }
}

// Appends a piece's content; a last range (len 0) reads on to the end of the file.
std::optional<ErrorMessage> read_hash_piece(const HashPiece& piece, Buffer& out) {
    if (piece.path.empty()) return std::nullopt;
    auto reader = platform::FileReader::open(piece.path);
    if (!reader) return read_error(piece.path, reader.error());
    std::uint64_t offset = piece.offset;
    // One byte over the listed size meets the end in the same read.
    std::size_t want =
        piece.len
            ? piece.len
            : static_cast<std::size_t>(piece.size_hint - std::min(piece.size_hint, offset) + 1);
    for (;;) {
        std::size_t have = out.size;
        unsigned char* at = out.reserve(have + want) + have;
        auto n = reader->read_at(reinterpret_cast<char*>(at), want, offset);
        if (!n) return read_error(piece.path, n.error());
        out.size = have + *n;
        offset += *n;
        if (piece.len || *n < want) return std::nullopt;
        want = std::max<std::size_t>(want, std::size_t{1} << 16);
    }
}

// ---- zip walk -----------------------------------------------------------------------------

struct ZipFile {
    fs::path path;
    std::string name;
    std::uint64_t size = 0;  // as listed: its entry holds at most this many bytes
};

struct ZipWalk {
    fs::path canonical_base;
    const WarningSink& warn;
    std::vector<platform::FileIdentity> open_folders;  // the folders being walked, outermost first
    std::vector<ZipFile> files;
    // The names holding U+FFFD. Two listed paths can become one name once invalid bytes are
    // replaced, and an unpacker would keep only one of them; names without it are as distinct
    // as the paths they come from.
    std::unordered_set<std::string> replaced_names{};  // `{}`: an initialiser may leave it out
};

Result<void> zip_add_file(ZipWalk& walk, const fs::path& path, std::string name) {
    const bool replaced = name.find("\xEF\xBF\xBD") != std::string::npos;
    if (replaced && walk.replaced_names.contains(name))
        return error("Failed to add {} to zip: duplicate file name", name);
    auto reader = platform::FileReader::open(path);
    if (!reader) return read_error(path, reader.error());
    std::uint64_t size = reader->size();
    if (size >= kZipContentLimit) return zip_large_file_error(name);
    if (replaced) walk.replaced_names.insert(name);
    walk.files.push_back(ZipFile{path, std::move(name), size});
    return success();
}

// Lists the files to store in listing order; nothing is read yet.
Result<void> zip_project_dir(ZipWalk& walk, const fs::path& folder, const std::string& rel) {
    auto listing = platform::list_dir(folder);
    if (!listing) return error("Failed to read directory {}: {}", folder.string(), listing.error());
    for (const auto& e : *listing) {
        if (e.error) return error("Failed to read entry: {}", *e.error);
        Judgement judged = judge_entry(WalkKind::Zip, e, walk.canonical_base);
        if (judged.verdict == Verdict::Skip) continue;
        std::string name = join_rel(rel, e.name);
        if (judged.verdict == Verdict::Warn) {
            walk.warn(skipping_symlink_line(judged.warning, name));
            continue;
        }
        auto id = platform::file_identity(e.path);
        if (id && id->is_dir) {
            if (std::find(walk.open_folders.begin(), walk.open_folders.end(), *id) !=
                walk.open_folders.end())
                return error("Symlink cycle detected: {} leads back to one of its parent folders",
                             name);
            walk.open_folders.push_back(*id);
            auto walked = zip_project_dir(walk, e.path, name);
            walk.open_folders.pop_back();
            VELTO_TRY(walked);
            continue;
        }
        VELTO_TRY(zip_add_file(walk, e.path, std::move(name)));
    }
    return success();
}

// ---- compression --------------------------------------------------------------------------

// A worker's compressors, made once and reused for every job it takes.
struct Compressors {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> whole{
        nullptr, libdeflate_free_compressor};
    std::optional<z_stream> blocks;
    Buffer input;

    Compressors() = default;
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;
    ~Compressors() {
        if (blocks) deflateEnd(&*blocks);
    }
};

// The one descriptor that every block of a file compressed in blocks is read through, so the
// entry is what one reader of one file saw even when the name is moved to another file
// meanwhile. Opened by the first of its blocks to run, closed once its last job is written.
class EntrySource {
  public:
    Result<platform::FileReader*> reader(const fs::path& path) {
        std::lock_guard lock(m_);
        if (!opened_) {
            opened_ = true;
            auto r = platform::FileReader::open(path);
            if (r) {
                reader_.emplace(std::move(*r));
            } else {
                failure_ = read_error(path, r.error());
            }
        }
        if (failure_) return *failure_;
        return &*reader_;
    }
    void close() {
        std::lock_guard lock(m_);
        reader_.reset();
    }

  private:
    std::mutex m_;
    bool opened_ = false;
    std::optional<platform::FileReader> reader_;
    std::optional<ErrorMessage> failure_;
};

// One job: a whole file, or one block of a large one.
struct ZipJob {
    std::size_t file = 0;
    std::size_t block = 0;
    std::size_t blocks = 1;
};

struct ZipSlot {
    Buffer out;  // raw Deflate data
    std::uint32_t crc = 0;
    std::uint64_t in_size = 0;
    // The file ended with this block: a planned last block, or one the file no longer filled
    // (it shrank while it was read).
    bool ends_entry = false;
    std::string dictionary;  // what the block was primed with
    std::string tail;        // its own last bytes, the next block's dictionary
    std::optional<ErrorMessage> failure;
};

// Reads up to `len` bytes at `offset` into `out` (resized to what was read).
Result<void> read_piece(platform::FileReader& reader, const fs::path& path, std::uint64_t offset,
                        std::size_t len, Buffer& out) {
    out.size = 0;
    auto n = reader.read_at(reinterpret_cast<char*>(out.reserve(len)), len, offset);
    if (!n) return read_error(path, n.error());
    out.size = *n;
    return success();
}

// A file that fits in one block: libdeflate, the whole file at once. A file that grew since it
// was listed is stored as far as its listed size, one that shrank as far as it goes.
void compress_whole(Compressors& c, const ZipFile& file, ZipSlot& slot) {
    slot.ends_entry = true;
    if (!c.whole) c.whole.reset(libdeflate_alloc_compressor(kLevel));
    if (!c.whole) {
        slot.failure = error("Failed to write {} to zip: out of memory", file.name);
        return;
    }
    auto reader = platform::FileReader::open(file.path);
    if (!reader) {
        slot.failure = read_error(file.path, reader.error());
        return;
    }
    auto read = read_piece(*reader, file.path, 0, static_cast<std::size_t>(file.size), c.input);
    if (!read) {
        slot.failure = read.error();
        return;
    }
    std::size_t bound = libdeflate_deflate_compress_bound(c.whole.get(), c.input.size);
    slot.out.size = libdeflate_deflate_compress(c.whole.get(), c.input.bytes.get(), c.input.size,
                                                slot.out.reserve(bound), bound);
    if (slot.out.size == 0) {
        slot.failure = error("Failed to write {} to zip: compression failed", file.name);
        return;
    }
    slot.crc = libdeflate_crc32(0, c.input.bytes.get(), c.input.size);
    slot.in_size = c.input.size;
}

// Whether the bytes look random (over 7.99 bits of entropy per byte): Deflate at any level
// would store them as they are, after a long search for matches that are not there.
bool looks_random(const unsigned char* data, std::size_t len) {
    if (len < 4096) return false;
    std::array<std::size_t, 256> counts{};
    for (std::size_t i = 0; i < len; ++i)
        ++counts[data[i]];
    double bits = 0;
    for (std::size_t c : counts)
        if (c)
            bits -= static_cast<double>(c) *
                    std::log2(static_cast<double>(c) / static_cast<double>(len));
    return bits / static_cast<double>(len) > 7.99;
}

// Deflate stored blocks of the data, byte-aligned as a sync flush leaves the stream; the last
// one ends the stream when `last`.
void put_stored(const unsigned char* data, std::size_t len, bool last, Buffer& out) {
    constexpr std::size_t kMaxStored = 65535;
    std::size_t pieces = std::max<std::size_t>(1, (len + kMaxStored - 1) / kMaxStored);
    unsigned char* at = out.reserve(len + pieces * 5);
    for (std::size_t i = 0; i < pieces; ++i) {
        std::size_t n = std::min(kMaxStored, len - i * kMaxStored);
        *at++ = last && i + 1 == pieces ? 1 : 0;
        *at++ = static_cast<unsigned char>(n & 0xFF);
        *at++ = static_cast<unsigned char>(n >> 8);
        *at++ = static_cast<unsigned char>(~n & 0xFF);
        *at++ = static_cast<unsigned char>((~n >> 8) & 0xFF);
        std::copy_n(data + i * kMaxStored, n, at);
        at += n;
    }
    out.size = static_cast<std::size_t>(at - out.bytes.get());
}

// One block of a large file, as pigz makes them: a raw Deflate run primed with the 32 KiB
// before it and ended by a sync flush (the block that ends the file ends the stream), so the
// blocks concatenate into one stream. A worker reads the window and the block in one read and
// primes with that window; `dictionary` given, only the block is read and primed with it.
void compress_block(Compressors& c, const ZipFile& file, EntrySource& source, const ZipJob& job,
                    std::size_t block, const std::string* dictionary, ZipSlot& slot) {
    if (!c.blocks) {
        c.blocks.emplace();  // value-initialised: zeroed, as deflateInit2 expects
        if (deflateInit2(&*c.blocks, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            c.blocks.reset();
            slot.failure = error("Failed to write {} to zip: out of memory", file.name);
            return;
        }
    }
    auto reader = source.reader(file.path);
    if (!reader) {
        slot.failure = reader.error();
        return;
    }
    std::uint64_t offset = static_cast<std::uint64_t>(job.block) * block;
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(block, file.size - offset));
    std::size_t back =
        dictionary ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(offset, kWindow));
    auto read = read_piece(**reader, file.path, offset - back, back + len, c.input);
    if (!read) {
        slot.failure = read.error();
        return;
    }
    // A read that ends early means the file is shorter now: its entry ends here.
    std::size_t primed = std::min(back, c.input.size);
    unsigned char* data = c.input.bytes.get() + primed;
    std::size_t data_len = c.input.size - primed;
    if (dictionary) {
        slot.dictionary = *dictionary;
    } else {
        slot.dictionary.assign(reinterpret_cast<const char*>(c.input.bytes.get()), primed);
    }
    bool last = data_len < len || job.block + 1 == job.blocks;
    slot.ends_entry = last;
    slot.crc = libdeflate_crc32(0, data, data_len);
    slot.in_size = data_len;
    std::size_t keep = std::min(data_len, kWindow);
    slot.tail.assign(reinterpret_cast<const char*>(data + data_len - keep), keep);
    if (looks_random(data, data_len)) {
        put_stored(data, data_len, last, slot.out);
        return;
    }
    z_stream& z = *c.blocks;
    deflateReset(&z);
    if (!slot.dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(slot.dictionary.data()),
                             static_cast<uInt>(slot.dictionary.size()));
    std::size_t bound = deflateBound(&z, static_cast<uLong>(data_len)) + 16;
    z.next_in = data;
    z.avail_in = static_cast<uInt>(data_len);
    z.next_out = slot.out.reserve(bound);
    z.avail_out = static_cast<uInt>(bound);
    int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
        slot.failure = error("Failed to write {} to zip: compression failed", file.name);
        return;
    }
    slot.out.size = bound - z.avail_out;
}

}  // namespace

Result<std::string> Bundle::bytes() const {
    std::string out(static_cast<std::size_t>(size_), '\0');
    VELTO_TRY_ASSIGN(n, platform::read_at(fd_.get(), out.data(), out.size(), 0));
    out.resize(n);
    return out;
}

Result<std::string> compute_bundle_hash(const fs::path& dir, const WarningSink& warn,
                                        const BundleTuning& tuning) {
    auto started = Sha256::start();
    if (!started) return error("Failed to start SHA-256: {}", started.error());
    Sha256& digest = *started;
    HashFeed feed(tuning.block_size);
    HashWalk walk{warn, feed};
    // A listing failure ends the stream where it happened: the pieces before it are still
    // read first, so an earlier read failure is the one reported.
    Result<void> walked = success();
    std::jthread walker([&] {
        walked = hash_project_dir(walk, dir, "");
        feed.finish();
    });
    // The hash itself runs on this thread and is the slowest step: the readers leave it a core,
    // and one to the walk while it lists (two readers keep ahead of the hash on four cores).
    const unsigned all = thread_count(tuning);
    const unsigned threads = std::max(1u, all - std::min(all, 2u));
    auto hashed = run_ordered_while<HashSlot>(
        [&](std::size_t b) { return feed.wait_for(b); }, threads, std::size_t{threads} * 4,
        [&](std::size_t b, unsigned, HashSlot& slot) { read_hash_batch(feed.batch(b), slot); },
        [&](std::size_t b, HashSlot& slot) -> Result<void> {
            const HashBatch& batch = feed.batch(b);
            std::size_t start = 0;
            for (std::size_t k = 0; k < batch.size(); ++k) {
                const std::string& name = batch[k].name;
                digest.update(name.data(), name.size());
                if (k == slot.ends.size()) return *slot.failure;
                digest.update(slot.data.bytes.get() + start, slot.ends[k] - start);
                start = slot.ends[k];
            }
            feed.release(b);
            return success();
        });
    feed.cancel();
    walker.join();
    VELTO_TRY(hashed);
    VELTO_TRY(walked);
    return digest.finish_hex();
}

Result<Bundle> build_bundle(const fs::path& dir, std::chrono::system_clock::time_point packaged_at,
                            const WarningSink& warn, const BundleTuning& tuning) {
    std::error_code ec;
    fs::path canonical_base = fs::canonical(dir, ec);
    if (ec) return error("Failed to read directory {}: {}", dir.string(), ec.message());
    auto base_id = platform::file_identity(dir);
    if (!base_id) return error("Failed to read directory {}: {}", dir.string(), base_id.error());

    ZipWalk walk{canonical_base, warn, {*base_id}, {}};
    VELTO_TRY(zip_project_dir(walk, dir, ""));

    const std::size_t block = std::max<std::size_t>(tuning.block_size, kWindow);
    std::vector<ZipJob> jobs;
    for (std::size_t f = 0; f < walk.files.size(); ++f) {
        std::size_t blocks = block_count(walk.files[f].size, block);
        for (std::size_t b = 0; b < blocks; ++b)
            jobs.push_back(ZipJob{f, b, blocks});
    }

    auto fd = platform::open_unnamed_temp();
    if (!fd) return error("Failed to finalize zip: {}", fd.error());
    platform::UniqueFd archive = std::move(*fd);
    ZipWriter writer(archive.get(), dos_time_utc(packaged_at));

    std::vector<std::unique_ptr<EntrySource>> sources(walk.files.size());
    for (const ZipJob& job : jobs)
        if (job.blocks > 1 && !sources[job.file])
            sources[job.file] = std::make_unique<EntrySource>();

    const unsigned threads = thread_count(tuning);
    std::vector<Compressors> compressors(threads);
    Compressors own;  // for the blocks compressed again on this thread
    // What the entry being written really holds last, which primes its next block, and whether
    // the entry is still open (a file that shrank ends before its last planned block).
    std::string written_tail;
    bool entry_open = false;
    auto packed = run_ordered<ZipSlot>(
        jobs.size(), threads, std::size_t{threads} * 2 + 2,
        [&](std::size_t i, unsigned w, ZipSlot& slot) {
            const ZipJob& job = jobs[i];
            const ZipFile& file = walk.files[job.file];
            slot.failure.reset();
            if (job.blocks == 1) {
                compress_whole(compressors[w], file, slot);
                return;
            }
            compress_block(compressors[w], file, *sources[job.file], job, block, nullptr, slot);
            if (tuning.after_block_read) tuning.after_block_read(file.name, job.block);
        },
        [&](std::size_t i, ZipSlot& slot) -> Result<void> {
            const ZipJob& job = jobs[i];
            const ZipFile& file = walk.files[job.file];
            // The descriptor goes once no job of the file is left; every earlier one is done.
            auto last_job_done = [&] {
                if (job.block + 1 == job.blocks && sources[job.file]) sources[job.file]->close();
            };
            if (job.block > 0 && !entry_open) {
                last_job_done();
                return success();
            }
            if (slot.failure) return *slot.failure;
            if (job.block == 0) {
                VELTO_TRY(writer.begin(file.name, file.size));
            } else if (slot.dictionary != written_tail) {
                // The file changed between the two reads: the block is read again and primed
                // with what the entry really holds, so its data decompresses to what was read.
                compress_block(own, file, *sources[job.file], job, block, &written_tail, slot);
                if (slot.failure) return *slot.failure;
            }
            VELTO_TRY(
                writer.add({reinterpret_cast<const char*>(slot.out.bytes.get()), slot.out.size},
                           slot.crc, slot.in_size));
            entry_open = !slot.ends_entry;
            if (entry_open) {
                written_tail.swap(slot.tail);
                return success();
            }
            last_job_done();
            return writer.end();
        });
    VELTO_TRY(packed);
    VELTO_TRY_ASSIGN(size, writer.finish());
    return Bundle(std::move(archive), size);
}

Result<Bundle> package_project(const fs::path& dir) {
    return run_step(shown("Packaging project"), [&]() -> Result<Bundle> {
        VELTO_TRY_ASSIGN(lang, detect_project_language(dir));
        std::string entry(language_entry_file(lang));
        if (!platform::path_exists(dir / entry))
            return error("No {} file found in {}. Please specify a velto project", entry,
                         dir.string());
        return build_bundle(dir, std::chrono::system_clock::now());
    });
}

}  // namespace velto
