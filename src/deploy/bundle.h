// The two forms in which a project folder ships: the bundle hash (SHA-256 over names and
// contents, no archive built) and the bundle (a ZIP archive in an unnamed temporary file).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "deploy/zip_writer.h"
#include "platform/unique_fd.h"
#include "ui/output.h"

namespace velto {

// Where the walks report a link they skip (a whole line, styles included); standard error by
// default.
using WarningSink = std::function<void(const Shown& line)>;
inline void warn_on_stderr(const Shown& line) {
    print_err(line);
}

// How the work is spread: `threads` 0 means every processor this process may use; files
// larger than `block_size` are compressed in blocks of that size on several threads.
struct BundleTuning {
    unsigned threads = 0;
    std::size_t block_size = std::size_t{1} << 20;
    // Called on the worker once it has read and compressed a block of a file taken in blocks,
    // with the entry name and the block's index: tests change the file there.
    std::function<void(const std::string& name, std::size_t block)> after_block_read{};
};

// The archive: an unnamed temporary file (gone when this closes it) and its length.
class Bundle {
  public:
    Bundle(platform::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }
    // The whole archive in memory (tests and small tools).
    Result<std::string> bytes() const;

  private:
    platform::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// 64 lower-case hexadecimal digits.
Result<std::string> compute_bundle_hash(const std::filesystem::path& dir,
                                        const WarningSink& warn = warn_on_stderr,
                                        const BundleTuning& tuning = {});

// One Deflate (level 6) entry per file, every entry stamped with `packaged_at` in UTC.
Result<Bundle> build_bundle(const std::filesystem::path& dir,
                            std::chrono::system_clock::time_point packaged_at,
                            const WarningSink& warn = warn_on_stderr,
                            const BundleTuning& tuning = {});

// The "Packaging project" step of deploy up: checks the entry file, then build_bundle.
Result<Bundle> package_project(const std::filesystem::path& dir);

}  // namespace velto
