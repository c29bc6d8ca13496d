// Reading a file in chunks, so large files never sit whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace velto::platform {

class FileReader {
  public:
    // Opens a regular file for reading (links followed). Anything else (a folder, a FIFO,
    // a device) is refused rather than read, so a read can never block forever.
    // Error: the system's description.
    static Result<FileReader> open(const std::filesystem::path& path);

    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Up to `len` bytes; 0 at the end. Error: the system's description.
    Result<std::size_t> read(char* buf, std::size_t len);
    // Up to `len` bytes at `offset`, fewer only at the end; the read position is unchanged.
    Result<std::size_t> read_at(char* buf, std::size_t len, std::uint64_t offset);
    std::uint64_t size() const { return size_; }

  private:
    FileReader() = default;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A regular file read whole through FileReader, so a FIFO or a device planted under a
// project file's name fails instead of blocking. Error: the system's description.
Result<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace velto::platform
