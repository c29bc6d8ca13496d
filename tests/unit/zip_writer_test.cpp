// The ZIP container past the classic fields' limits: entries and central directories beyond
// 4 GiB (written after a hole in a sparse file, so nothing that large reaches the disk), entry
// counts from 65535 on, and the end records fed sizes no test could write.
#include "deploy/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fd_io.h"
#include "scaffold_test_support.h"
#include "zip_readers_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing_support::EndRecords;
using testing_support::read_end_records;
using testing_support::read_with_outside_tools;
using testing_support::TempDir;

constexpr std::uint64_t kMarker32 = 0xFFFFFFFF;
const DosTime kWhen{0, (45 << 9) | (6 << 5) | 1};

// Raw Deflate for `data`: one final stored block.
std::string stored(const std::string& data) {
    std::string out = "\x01";
    auto n = static_cast<std::uint16_t>(data.size());
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    return out + data;
}

std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct Content {
    std::string name;
    std::string data;
    std::uint64_t max_size = 0;  // what the writer is told the content stays under
    bool zip64_sizes = false;    // whether the local header takes a ZIP64 extra field for that
};

// The bytes an entry takes: local header, name, extra field, data.
std::uint64_t entry_length(const Content& c) {
    return 30 + c.name.size() + (c.zip64_sizes ? 20 : 0) + stored(c.data).size();
}

// Writes the entries from byte `start` of the file on; returns where the central directory
// went.
std::uint64_t write_archive(const fs::path& file, std::uint64_t start,
                            const std::vector<Content>& contents) {
    auto fd = platform::recreate_file(file);
    EXPECT_TRUE(fd) << fd.error_text();
    if (!fd) return 0;
    ZipWriter writer(fd->get(), kWhen, start);
    std::uint64_t at = start;
    for (const auto& c : contents) {
        EXPECT_TRUE(writer.begin(c.name, c.max_size));
        std::string deflated = stored(c.data);
        EXPECT_TRUE(writer.add(deflated, crc_of(c.data), c.data.size()));
        EXPECT_TRUE(writer.end());
        at += entry_length(c);
    }
    auto end = writer.finish();
    EXPECT_TRUE(end) << end.error_text();
    EXPECT_EQ(end ? *end : 0, static_cast<std::uint64_t>(fs::file_size(file)));
    return at;
}

std::string file_tail(const fs::path& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(n), std::ios::end);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    return out;
}

TEST(ZipWriter, OffsetsAndSizesFromTheMarkerOnGoIntoZip64Fields) {
    struct Case {
        std::uint64_t start;  // where the first local header goes
        std::uint64_t first_max_size;
        bool first_zip64_sizes;
        bool first_extra, second_extra;  // a ZIP64 extra field in the central header
        bool zip64_end;
    };
    const std::vector<Case> cases = {
        // Everything under the marker.
        {0xFFFFFF00, 100, false, false, false, false},
        // The first entry under it; the second and the directory past it.
        {kMarker32 - 40, 100, false, false, true, true},
        // The first entry exactly at it.
        {kMarker32, 100, false, true, true, true},
        {5ull << 30, 100, false, true, true, true},
        // Content that may come out of Deflate at the marker keeps its sizes in ZIP64 fields.
        {0, kMarker32 - 1, true, true, false, false},
        {6ull << 30, kZipContentLimit - 1, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", max " << c.first_max_size);
        TempDir tmp;
        const fs::path file = tmp / "big.zip";
        const std::vector<Content> contents = {
            {"a.txt", "first entry", c.first_max_size, c.first_zip64_sizes},
            {"dir/b.txt", "second", 100, false}};
        const std::uint64_t central_at = write_archive(file, c.start, contents);
        // Sparse: the hole in front holds no blocks.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 1 << 20);

        auto reading = read_with_outside_tools(file);
        ASSERT_EQ(reading.failure, "");
        ASSERT_EQ(reading.entries.size(), 2u);
        const std::uint64_t offsets[] = {c.start, c.start + entry_length(contents[0])};
        const bool extra[] = {c.first_extra, c.second_extra};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& e = reading.entries[i];
            EXPECT_EQ(e["name"], contents[i].name);
            EXPECT_EQ(e["offset"], offsets[i]);
            EXPECT_EQ(e["size"], contents[i].data.size());
            EXPECT_EQ(e["extra_ids"],
                      extra[i] ? nlohmann::json::array({1}) : nlohmann::json::array())
                << i;
            EXPECT_EQ(e["needed"], extra[i] ? 45 : 20) << i;
            EXPECT_EQ(e["made_by"], extra[i] ? 45 : 20) << i;
        }
        EndRecords end = read_end_records(file_tail(file, 98));
        EXPECT_EQ(end.zip64, c.zip64_end);
        EXPECT_EQ(end.count, 2u);
        EXPECT_EQ(end.central_at, std::min(central_at, kMarker32));
        if (end.zip64) {
            EXPECT_EQ(end.central_at64, central_at);
            EXPECT_EQ(end.count64, 2u);
            EXPECT_EQ(end.needed64, 45);
        }
    }
}

// 65535 entries already need the ZIP64 end record: the classic count then holds the marker.
// (One fewer keeps the classic record: the end records' own test has that case.)
TEST(ZipWriter, AnEntryCountAtTheMarkerGetsTheZip64EndRecord) {
    constexpr std::size_t kCount = 65535;
    TempDir tmp;
    const fs::path file = tmp / "many.zip";
    std::vector<Content> contents;
    contents.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i)
        contents.push_back({"f" + std::to_string(i), "", 0, false});
    write_archive(file, 0, contents);
    auto reading = read_with_outside_tools(file);
    ASSERT_EQ(reading.failure, "");
    ASSERT_EQ(reading.entries.size(), kCount);
    EXPECT_EQ(reading.entries[kCount - 1]["name"], "f65534");
    EndRecords end = read_end_records(file_tail(file, 98));
    EXPECT_TRUE(end.zip64);
    EXPECT_EQ(end.count, 0xFFFF);
    EXPECT_EQ(end.count64, kCount);
}

// A central directory of 4 GiB takes tens of millions of entries: the end records are fed the
// figures.
TEST(ZipRecords, EndRecordsTakeTheZip64FormAtEachMarker) {
    struct Case {
        std::uint64_t entries, central_size, central_at;
        bool zip64;
    };
    const std::vector<Case> cases = {
        {0xFFFE, kMarker32 - 1, kMarker32 - 1, false},
        {0xFFFF, 10, 10, true},
        {1, kMarker32, 10, true},
        {1, 10, kMarker32, true},
        {70000, 5ull << 30, 6ull << 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.entries << " " << c.central_size << " " << c.central_at);
        std::string records = zip_end_records(c.entries, c.central_size, c.central_at);
        ASSERT_EQ(records.size(), c.zip64 ? 98u : 22u);
        EndRecords end = read_end_records(records);
        EXPECT_EQ(end.zip64, c.zip64);
        EXPECT_EQ(end.count, std::min<std::uint64_t>(c.entries, 0xFFFF));
        EXPECT_EQ(end.central_size, std::min(c.central_size, kMarker32));
        EXPECT_EQ(end.central_at, std::min(c.central_at, kMarker32));
        if (c.zip64) {
            EXPECT_EQ(end.count64, c.entries);
            EXPECT_EQ(end.central_size64, c.central_size);
            EXPECT_EQ(end.central_at64, c.central_at);
        }
    }
}

}  // namespace
}  // namespace velto
