#include "deploy/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include <date/date.h>

#include "platform/fd_io.h"

namespace velto {

namespace {

constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint32_t kMarker16 = 0xFFFF;
// Versions needed to extract: 2.0 for Deflate, 4.5 where ZIP64 structures are used. The
// version made by carries the same number, with Unix as the system the attributes are for.
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint32_t kRegularFileRwRR = 0100644u << 16;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A content of this size or more could come out of Deflate at 0xFFFFFFFF bytes or more: zlib
// adds at most about 0.03% and the stored blocks 5 bytes in 65535, far below this margin.
constexpr std::uint64_t kZip64SizesFrom = kMarker32 - (std::uint64_t{16} << 20);

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
// A value for a classic 32-bit field: the marker once it no longer fits.
std::uint32_t field32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kMarker32));
}

bool offset_needs_zip64(std::uint64_t at) {
    return at >= kMarker32;
}

// The fields the local header and the central record share, from the version needed on.
void put_entry_fields(std::string& out, const ZipEntry& e, DosTime t, std::uint16_t version,
                      std::size_t extra_len) {
    put16(out, version);
    put16(out, kUtf8Names);
    put16(out, kDeflate);
    put16(out, t.time);
    put16(out, t.date);
    put32(out, e.crc);
    put32(out, e.zip64_sizes ? kMarker32 : static_cast<std::uint32_t>(e.compressed));
    put32(out, e.zip64_sizes ? kMarker32 : static_cast<std::uint32_t>(e.uncompressed));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(extra_len));
}

// The ZIP64 extra field: the values whose classic fields hold the marker, in this order.
std::string zip64_extra(const ZipEntry& e, bool with_offset) {
    std::string values;
    if (e.zip64_sizes) {
        put64(values, e.uncompressed);
        put64(values, e.compressed);
    }
    if (with_offset) put64(values, e.header_at);
    if (values.empty()) return values;
    std::string extra;
    put16(extra, kZip64ExtraId);
    put16(extra, static_cast<std::uint32_t>(values.size()));
    return extra + values;
}

}  // namespace

ErrorMessage zip_large_file_error(std::string_view name) {
    return error("Failed to write {} to zip: Large file option has not been set", name);
}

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

bool zip_needs_zip64_sizes(std::uint64_t max_size) {
    return max_size >= kZip64SizesFrom;
}

std::string zip_local_header(const ZipEntry& e, DosTime t) {
    // The offset is not part of the local header: only the sizes can need ZIP64 here.
    std::string extra = zip64_extra(e, false);
    std::string h;
    put32(h, 0x04034b50);
    put_entry_fields(h, e, t, extra.empty() ? kVersion : kVersionZip64, extra.size());
    h += e.name;
    h += extra;
    return h;
}

std::string zip_central_header(const ZipEntry& e, DosTime t) {
    const bool zip64_offset = offset_needs_zip64(e.header_at);
    std::string extra = zip64_extra(e, zip64_offset);
    const std::uint16_t version = extra.empty() ? kVersion : kVersionZip64;
    std::string h;
    put32(h, 0x02014b50);
    put16(h, kMadeByUnix | version);
    put_entry_fields(h, e, t, version, extra.size());
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, kRegularFileRwRR);
    put32(h, zip64_offset ? kMarker32 : static_cast<std::uint32_t>(e.header_at));
    h += e.name;
    h += extra;
    return h;
}

std::string zip_end_records(std::uint64_t entries, std::uint64_t central_size,
                            std::uint64_t central_at) {
    std::string out;
    if (entries >= kMarker16 || central_size >= kMarker32 || central_at >= kMarker32) {
        const std::uint64_t record_at = central_at + central_size;
        put32(out, 0x06064b50);
        put64(out, 44);  // the record's size after this field
        put16(out, kMadeByUnix | kVersionZip64);
        put16(out, kVersionZip64);
        put32(out, 0);  // this disk
        put32(out, 0);  // the disk where the central directory starts
        put64(out, entries);
        put64(out, entries);
        put64(out, central_size);
        put64(out, central_at);
        put32(out, 0x07064b50);
        put32(out, 0);  // the disk of the ZIP64 end record
        put64(out, record_at);
        put32(out, 1);  // disks in all
    }
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, kMarker16));
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, field32(central_size));
    put32(out, field32(central_at));
    put16(out, 0);  // comment
    return out;
}

ZipWriter::ZipWriter(int fd, DosTime modified, std::uint64_t at)
    : fd_(fd), modified_(modified), flushed_(at) {}

Result<void> ZipWriter::flush() {
    if (auto w = platform::write_at(fd_, buf_, flushed_); !w)
        return error("Failed to finalize zip: {}", w.error());
    flushed_ += buf_.size();
    buf_.clear();
    return success();
}

Result<void> ZipWriter::put(std::string_view bytes) {
    buf_.append(bytes);
    return buf_.size() >= (std::size_t{1} << 20) ? flush() : success();
}

Result<void> ZipWriter::patch(std::uint64_t at, std::string_view bytes) {
    if (at >= flushed_) {
        std::copy(bytes.begin(), bytes.end(),
                  buf_.begin() + static_cast<std::ptrdiff_t>(at - flushed_));
        return success();
    }
    VELTO_TRY(flush());  // the bytes may reach into the buffer
    if (auto w = platform::write_at(fd_, bytes, at); !w)
        return error("Failed to finalize zip: {}", w.error());
    return success();
}

Result<void> ZipWriter::begin(std::string name, std::uint64_t max_size) {
    entry_ = ZipEntry{std::move(name), 0, 0, 0, pos(), zip_needs_zip64_sizes(max_size)};
    return put(zip_local_header(entry_, modified_));
}

Result<void> ZipWriter::add(std::string_view deflated, std::uint32_t crc, std::uint64_t in_size) {
    entry_.crc =
        static_cast<std::uint32_t>(crc32_combine(entry_.crc, crc, static_cast<z_off_t>(in_size)));
    entry_.compressed += deflated.size();
    entry_.uncompressed += in_size;
    return put(deflated);
}

Result<void> ZipWriter::end() {
    if (!entry_.zip64_sizes && (entry_.compressed >= kMarker32 || entry_.uncompressed >= kMarker32))
        return zip_large_file_error(entry_.name);
    // Rewrites the crc and sizes of the local header (its ZIP64 extra field for large ones).
    std::string local = zip_local_header(entry_, modified_);
    VELTO_TRY(patch(entry_.header_at + 14, std::string_view(local).substr(14, 12)));
    if (entry_.zip64_sizes) {
        std::size_t values_at = 30 + entry_.name.size() + 4;
        VELTO_TRY(patch(entry_.header_at + values_at, std::string_view(local).substr(values_at)));
    }
    central_ += zip_central_header(entry_, modified_);
    ++entries_;
    return success();
}

Result<std::uint64_t> ZipWriter::finish() {
    const std::uint64_t central_at = pos();
    VELTO_TRY(put(central_));
    VELTO_TRY(put(zip_end_records(entries_, central_.size(), central_at)));
    VELTO_TRY(flush());
    return pos();
}

}  // namespace velto
