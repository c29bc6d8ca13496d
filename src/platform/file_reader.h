// Reading a file in chunks, so large files never sit whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace velto::platform {

class FileReader {
  public:
    // Opens a regular file for reading (links followed). Anything else is looked at and
    // refused, never opened: a FIFO, a socket or a device with "not a regular file" (a FIFO's
    // writer is not woken and no read can block; a device never sees an open), a folder with
    // the system's EISDIR text. Error: otherwise the system's description.
    static Result<FileReader> open(const std::filesystem::path& path);

    // Up to `len` bytes; 0 at the end. Error: the system's description.
    Result<std::size_t> read(char* buf, std::size_t len);
    // Up to `len` bytes at `offset`, fewer only at the end; the read position is unchanged.
    Result<std::size_t> read_at(char* buf, std::size_t len, std::uint64_t offset);
    std::uint64_t size() const { return size_; }

  private:
    FileReader() = default;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Bounds for files read whole: far above anything real, low enough that a huge file (or a
// link to one) stops with an error rather than filling memory.
inline constexpr std::uint64_t kSmallFileLimit = 16ull << 20;  // settings, project files
inline constexpr std::uint64_t kLargeFileLimit = 4ull << 30;   // contacts lists, programs

// "file is larger than {} bytes": a file past one of the bounds above.
ErrorMessage file_too_large_error(std::uint64_t max_bytes);
// "file was cut short while it was read": the end came before the size the file had when it
// was opened.
ErrorMessage file_cut_short_error();

// The reader's file as far as the size it had when opened: bytes added since are left out,
// so a file that grows is read as it was. The read position is unchanged. A size over `max_bytes`
// fails with file_too_large_error, an end before that size with file_cut_short_error. Error:
// otherwise the system's description.
Result<std::string> read_to_size(FileReader& reader, std::uint64_t max_bytes = kSmallFileLimit);

// A regular file read whole through FileReader and read_to_size, so a FIFO or a device
// planted under a project file's name is refused, never opened. Errors as those two give.
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::uint64_t max_bytes = kSmallFileLimit);

}  // namespace velto::platform
