// What outside readers make of a ZIP archive on disk: Python's zipfile (every entry read and its
// CRC checked), Info-ZIP's unzip -t and bsdtar (every entry read). Shared by the bundle and the
// ZIP writer tests.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velto::testing_support {

// NOLINTNEXTLINE(bugprone-exception-escape): json() cannot throw; the check sees a dead branch
struct OutsideReading {
    std::string failure;     // empty when every reader read every entry
    nlohmann::json entries;  // Python's view of each entry, in archive order
};

// Runs a command and returns its standard output; a command that cannot start or fails never
// passes for one that printed nothing.
inline std::string command_output(const std::string& cmd, std::string& failure) {
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) {
        failure = "could not start: " + cmd;
        return out;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    if (int status = ::pclose(pipe); status != 0)
        failure = cmd.substr(0, cmd.find(' ')) + " exited " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
    return out;
}

inline OutsideReading read_with_outside_tools(const std::filesystem::path& file) {
    static constexpr std::string_view kPython = R"(import json, sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
    bad = z.testzip()
    if bad:
        print(json.dumps({"error": "bad CRC in " + bad}))
        sys.exit()
    out = []
    for i in z.infolist():
        ids, x = [], i.extra
        while len(x) >= 4:
            ids.append(int.from_bytes(x[0:2], "little"))
            x = x[4 + int.from_bytes(x[2:4], "little"):]
        out.append({"name": i.filename, "offset": i.header_offset, "system": i.create_system,
                    "made_by": i.create_version, "needed": i.extract_version,
                    "flags": i.flag_bits, "attr": i.external_attr, "extra_ids": ids,
                    "size": i.file_size})
    print(json.dumps({"entries": out}))
except Exception as e:
    print(json.dumps({"error": str(e)}))
)";
    OutsideReading reading;
    std::string py = command_output(
        "python3 -c '" + std::string(kPython) + "' '" + file.string() + "'", reading.failure);
    if (!reading.failure.empty()) return reading;
    auto parsed = nlohmann::json::parse(py, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        reading.failure = "python3 printed no verdict: " + py;
        return reading;
    }
    if (parsed.contains("error")) {
        reading.failure = "zipfile: " + parsed["error"].get<std::string>();
        return reading;
    }
    reading.entries = parsed["entries"];
    // unzip calls an archive without entries empty and fails it.
    if (!reading.entries.empty() &&
        std::system(("unzip -tqq '" + file.string() + "' >/dev/null 2>&1").c_str()) != 0)
        reading.failure = "unzip -t refused the archive";
    else if (std::system(("bsdtar -xOf '" + file.string() + "' >/dev/null 2>&1").c_str()) != 0)
        reading.failure = "bsdtar refused the archive";
    return reading;
}

inline std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
    return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
inline std::uint64_t le64(std::string_view b, std::size_t at) {
    return le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

// The end of an archive without a comment: the classic record and, when present, the ZIP64
// record and its locator before it.
struct EndRecords {
    std::uint16_t count = 0;  // classic fields
    std::uint32_t central_size = 0;
    std::uint32_t central_at = 0;
    bool zip64 = false;
    std::uint64_t count64 = 0, central_size64 = 0, central_at64 = 0;
    std::uint16_t needed64 = 0;
};

inline EndRecords read_end_records(std::string_view tail) {
    EndRecords r;
    std::size_t eocd = tail.size() - 22;
    EXPECT_EQ(le32(tail, eocd), 0x06054b50u);
    r.count = le16(tail, eocd + 10);
    EXPECT_EQ(le16(tail, eocd + 8), r.count);
    r.central_size = le32(tail, eocd + 12);
    r.central_at = le32(tail, eocd + 16);
    if (eocd < 20 + 56 || le32(tail, eocd - 20) != 0x07064b50u) return r;
    r.zip64 = true;
    std::size_t record = eocd - 20 - 56;
    EXPECT_EQ(le32(tail, record), 0x06064b50u);
    EXPECT_EQ(le64(tail, record + 4), 44u);
    r.needed64 = le16(tail, record + 14);
    r.count64 = le64(tail, record + 32);
    EXPECT_EQ(le64(tail, record + 24), r.count64);
    r.central_size64 = le64(tail, record + 40);
    r.central_at64 = le64(tail, record + 48);
    EXPECT_EQ(le32(tail, eocd - 20 + 4), 0u);   // the disk of the ZIP64 record
    EXPECT_EQ(le32(tail, eocd - 20 + 16), 1u);  // disks in all
    // The locator points at the record, right after the central directory.
    EXPECT_EQ(le64(tail, eocd - 20 + 8), r.central_at64 + r.central_size64);
    return r;
}

}  // namespace velto::testing_support
