/*
 * Maps a file read-only through FileReader, whose descriptor can close once the mapping exists; an
 * empty file is never mapped and keeps `data_` null. Moves hand the mapping over and leave the
 * source empty, the destructor unmaps it, and `released_` records how far `release_before` has
 * already given pages back.
 */
#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/file_reader.h"
#include "platform/fs.h"

namespace velto::platform {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    VELTO_TRY_ASSIGN(reader, FileReader::open(path));
    MappedFile file;
    file.size_ = static_cast<std::size_t>(reader.size());
    if (file.size_ == 0) return file;  // nothing to map
    void* at = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, reader.descriptor(), 0);
    if (at == MAP_FAILED) return error(os_error_text(errno));
    // One front-to-back pass: read ahead generously.
    ::madvise(at, file.size_, MADV_SEQUENTIAL);
    file.data_ = static_cast<const char*>(at);
    return file;  // the mapping outlives the descriptor
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // `old` takes our current mapping and unmaps it when it goes out of scope.
        MappedFile old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        released_ = std::exchange(other.released_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

void MappedFile::release_before(std::size_t offset) {
    if (data_ == nullptr) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to a page boundary: with 4096-byte pages and offset 10000, `end` is 8192, so
    // only the first two whole pages are dropped.
    const std::size_t end = std::min(offset, size_) / page * page;
    // For example, `released_` at 8192 and a new `end` of 4096 reset it to 0, so page [0, 4096) is
    // dropped again.
    if (end < released_) released_ = 0;  // a new pass from the front touches the pages again
    if (end <= released_) return;
    // Advice only: when it fails the pages simply stay.
    ::madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
}

}  // namespace velto::platform
