// A regular file mapped into memory for one pass over it: a large input is read without a copy,
// and the pages already passed over can be given back as the pass goes on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace velto::platform {

class MappedFile {
  public:
    // Maps a regular file read-only (links followed); anything else is refused, as FileReader
    // refuses it. Error: the system's description.
    static Result<MappedFile> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view text() const { return {data_, size_}; }

    // Drops the memory held for the whole pages before `offset`. The text stays valid: a page
    // touched again is read back from the file. A point before the last one starts a new pass,
    // whose pages are given back in turn.
    void release_before(std::size_t offset);

  private:
    MappedFile() = default;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

}  // namespace velto::platform
