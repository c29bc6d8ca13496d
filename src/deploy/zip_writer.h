// The ZIP container of the bundle: local headers, central directory and end records around raw
// Deflate data compressed elsewhere, written as a Unix writer writes them. ZIP64 structures
// appear only where a value reaches the marker of its classic field (0xFFFF entries,
// 0xFFFFFFFF bytes).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto {

// MS-DOS date and time fields of a moment in UTC; outside 1980-2107 it is 1980-01-01 00:00.
struct DosTime {
    unsigned short time = 0;
    unsigned short date = 0;
};
DosTime dos_time_utc(std::chrono::system_clock::time_point t);

// An entry's content must stay under 4 GiB: its sizes never take the ZIP64 form for that.
inline constexpr std::uint64_t kZipContentLimit = std::uint64_t{1} << 32;
// "Failed to write {} to zip: Large file option has not been set": the content of `name`
// reaches kZipContentLimit.
ErrorMessage zip_large_file_error(std::string_view name);

// What the headers of one entry record.
struct ZipEntry {
    std::string name;  // UTF-8
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t header_at = 0;  // where its local header starts in the file
    bool zip64_sizes = false;     // both sizes live in a ZIP64 extra field
};

// Whether an entry whose content stays under `max_size` bytes keeps its sizes in a ZIP64 extra
// field: only then can its compressed form (Deflate grows random bytes slightly) reach the
// marker. Decided before the local header is written, as it cannot grow afterwards.
bool zip_needs_zip64_sizes(std::uint64_t max_size);

// The records of an entry stamped `t`. The local header's sizes are those of `e`; an entry
// written ahead of its data gets them patched in later.
std::string zip_local_header(const ZipEntry& e, DosTime t);
std::string zip_central_header(const ZipEntry& e, DosTime t);
// What follows a central directory of `central_size` bytes at `central_at`: the classic end
// record, preceded by the ZIP64 end record and its locator when a count, size or offset reaches
// its classic field's marker (which the classic field then holds).
std::string zip_end_records(std::uint64_t entries, std::uint64_t central_size,
                            std::uint64_t central_at);

// Writes an archive into a descriptor, one entry after the other, from byte `at` of the file
// on (0 for a file of its own); offsets in the records are positions in the file. Write
// failures read "Failed to finalize zip: {}".
class ZipWriter {
  public:
    ZipWriter(int fd, DosTime modified, std::uint64_t at = 0);

    // Starts an entry whose content will stay under `max_size` bytes.
    Result<void> begin(std::string name, std::uint64_t max_size);
    // Appends raw Deflate data standing for `in_size` content bytes whose CRC-32 is `crc`.
    Result<void> add(std::string_view deflated, std::uint32_t crc, std::uint64_t in_size);
    // Ends the entry: patches its sizes into the local header, keeps its central record.
    Result<void> end();
    // Writes the central directory and the end records; returns the end of the archive.
    Result<std::uint64_t> finish();

  private:
    Result<void> put(std::string_view bytes);
    Result<void> flush();
    Result<void> patch(std::uint64_t at, std::string_view bytes);
    std::uint64_t pos() const { return flushed_ + buf_.size(); }

    int fd_;
    DosTime modified_;
    std::uint64_t flushed_;  // the file's bytes up to here are written
    std::string buf_;        // what comes after them
    std::string central_;
    std::uint64_t entries_ = 0;
    ZipEntry entry_;  // the entry being written
};

}  // namespace velto
