/*
 * Tests for building the project bundle. They cover the content hash over names and file bytes,
 * and the ZIP archive with its entries, times, modes and name encoding. They cover symbolic links,
 * excluded and unreadable items, files that change while being read, and the ordered worker pool.
 * Project makes a throwaway project folder inside a random temporary root, and Warnings collects
 * what would be printed. Archives are checked twice: read_archive reopens them with libzip and
 * walks the central directory's raw fields, and outside_names hands them to external readers.
 */
#include "deploy/bundle.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <date/date.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "deploy/ordered_pool.h"
#include "scaffold_test_support.h"
#include "zip_readers_support.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using testing_support::le16;
using testing_support::le32;
using testing_support::read_with_outside_tools;

// Lowercase hex SHA-256, used to derive the expected hash from a stream built by hand.
std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

class Project {
  public:
    Project() {
        std::random_device rd;
        // A random suffix keeps the projects of different tests apart. The project sits one level
        // below the root so outside() can write beside it.
        root_ = fs::temp_directory_path() / ("velto-bundle-test-" + std::to_string(rd()));
        dir_ = root_ / "project";
        fs::create_directories(dir_);
    }
    // Removes the whole root, files outside the project included, ignoring errors.
    ~Project() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Project& file(const std::string& rel, const std::string& content) {
        fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return *this;
    }
    Project& folder(const std::string& rel) {
        fs::create_directories(dir_ / rel);
        return *this;
    }
    Project& link(const std::string& rel, const fs::path& target) {
        fs::create_symlink(target, dir_ / rel);
        return *this;
    }
    // A file beside the project folder, outside of it.
    fs::path outside(const std::string& name, const std::string& content) {
        std::ofstream(root_ / name, std::ios::binary) << content;
        return root_ / name;
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path root_, dir_;
};

struct Warnings {
    std::vector<std::string> lines;
    // The sink captures this, so the Warnings object must outlive every call that uses the sink.
    WarningSink sink() {
        return [this](const Shown& l) { lines.push_back(l.str()); };
    }
};

// Expected warning line: coloured prefix, what was skipped, the project-relative path and a
// newline.
std::string warning(std::string_view what, std::string_view rel) {
    return "\x1b[33mWarning:\x1b[39m " + std::string(what) + ": " + std::string(rel) + "\n";
}

// Per entry: content comes from libzip, the other fields from the raw central directory.
struct Entry {
    std::string content;
    zip_uint16_t method = 0;
    zip_uint16_t dos_time = 0, dos_date = 0;
    bool zip64_extra = false;
};

// Opens the archive again with libzip for names and contents, and reads the central
// directory's raw fields for method, time and extra fields.
std::map<std::string, Entry> read_archive(const std::string& bytes) {
    std::map<std::string, Entry> out;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    // ZIP_CHECKCONS has libzip check the archive's consistency on open, so a malformed structure
    // fails here.
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    EXPECT_NE(za, nullptr) << zip_error_strerror(&err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        auto idx = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(za, idx, 0, &st);
        std::string content(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, idx, 0);
        EXPECT_EQ(zip_fread(f, content.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        out[st.name].content = content;
    }
    zip_close(za);

    // No ZIP64 end records, no comment: the end record is the last 22 bytes.
    EXPECT_EQ(bytes.find("PK\x06\x06"), std::string::npos);
    EXPECT_EQ(bytes.find("PK\x06\x07"), std::string::npos);
    // Without ZIP64 records or a comment, the end record is the last 22 bytes. Its entry count is
    // at offset 10 and the central directory's offset at 16.
    std::size_t eocd = bytes.size() - 22;
    EXPECT_EQ(le32(bytes, eocd), 0x06054b50u);
    std::size_t pos = le32(bytes, eocd + 16);
    for (std::uint16_t n = le16(bytes, eocd + 10); n > 0; --n) {
        EXPECT_EQ(le32(bytes, pos), 0x02014b50u);
        // Central header layout: name, extra and comment lengths at 28, 30 and 32; the name
        // follows the 46 fixed bytes. Method is at 10, DOS time at 12 and DOS date at 14.
        std::uint16_t name_len = le16(bytes, pos + 28), extra_len = le16(bytes, pos + 30),
                      comment_len = le16(bytes, pos + 32);
        std::string name = bytes.substr(pos + 46, name_len);
        Entry& e = out[name];
        e.method = le16(bytes, pos + 10);
        e.dos_time = le16(bytes, pos + 12);
        e.dos_date = le16(bytes, pos + 14);
        // Each extra field is a 2-byte id and a 2-byte size, then its data; id 0x0001 is the ZIP64
        // field.
        for (std::size_t x = pos + 46 + name_len; x + 4 <= pos + 46 + name_len + extra_len;
             x += 4 + le16(bytes, x + 2))
            if (le16(bytes, x) == 0x0001) e.zip64_extra = true;
        pos += 46 + name_len + extra_len + comment_len;
    }
    return out;
}

// Random name in the temp folder, so parallel or repeated runs don't collide.
fs::path scratch_file(const std::string& ext) {
    return fs::temp_directory_path() /
           ("velto-bundle-" + std::to_string(std::random_device{}()) + ext);
}

// The names in archive order, one a line, as Python's zipfile lists them once it, unzip -t and
// bsdtar have read every entry; "bad: ..." when one of them refuses the archive.
std::string outside_names(const std::string& bytes) {
    fs::path file = scratch_file(".zip");
    std::ofstream(file, std::ios::binary) << bytes;
    auto reading = read_with_outside_tools(file);
    fs::remove(file);
    if (!reading.failure.empty()) return "bad: " + reading.failure;
    std::string out;
    for (const auto& e : reading.entries)
        out += e["name"].get<std::string>() + "\n";
    return out;
}

// Names come out in the map's sorted order, not in archive order.
std::vector<std::string> names_of(const std::map<std::string, Entry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& [name, e] : entries)
        names.push_back(name);
    return names;
}

// The stream holds each kept file's relative name and then its bytes, plus each folder's name
// alone, in byte order of the paths. B.py sorts before a.py, and a before ab. velto.toml,
// dotfiles, dot folders, node_modules, __pycache__, Thumbs.db and desktop.ini add nothing. An
// empty folder or empty file adds just its name.
TEST(BundleHash, StreamOfNamesAndContents) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;  // content "/" = empty folder
        std::string stream;
    };
    const std::vector<Case> cases = {
        {{{"main.py", "x"}}, "main.pyx"},
        {{{"a/b", "c"}}, "aa/bc"},
        {{{"a.py", "1"}, {"B.py", "2"}}, "B.py2a.py1"},
        {{{"ab", "1"}, {"a", "2"}}, "a2ab1"},
        {{{"main.py", "x"}, {"empty", "/"}}, "emptymain.pyx"},
        {{{"main.py", "x"},
          {"velto.toml", "t"},
          {".env", "e"},
          {".git/config", "g"},
          {".venv/bin/py", "v"},
          {"node_modules/m/index.js", "n"},
          {"__pycache__/x.pyc", "p"},
          {"Thumbs.db", "t"},
          {"desktop.ini", "d"},
          {"src/__pycache__/y.pyc", "p"},
          {"src/lib.py", "L"}},
         "main.pyxsrcsrc/lib.pyL"},
        {{{"e", ""}}, "e"},
    };
    for (const auto& c : cases) {
        Project p;
        for (const auto& [name, content] : c.files) {
            // "/" marks an empty folder instead of file content.
            if (content == "/") {
                p.folder(name);
            } else {
                p.file(name, content);
            }
        }
        EXPECT_EQ(compute_bundle_hash(p.dir()).value(), sha256_hex(c.stream)) << c.stream;
    }
}

// Modification times and velto.toml leave the hash alone; moving a file changes it.
TEST(BundleHash, FollowsContentAndNamesButNotTimes) {
    Project p;
    p.file("main.py", "print(1)").file("lib/a.py", "same");
    auto first = compute_bundle_hash(p.dir()).value();
    fs::last_write_time(p.dir() / "main.py", fs::file_time_type::clock::now() - hours(24));
    EXPECT_EQ(compute_bundle_hash(p.dir()).value(), first);
    p.file("velto.toml", "name = \"changed\"\n");
    EXPECT_EQ(compute_bundle_hash(p.dir()).value(), first);
    fs::rename(p.dir() / "lib/a.py", p.dir() / "a.py");
    EXPECT_NE(compute_bundle_hash(p.dir()).value(), first);
}

// The hash never follows links: the file link and the folder link add nothing, and each gives one
// warning.
TEST(BundleHash, LinksAreLeftOutWithOneWarningEach) {
    Project p;
    p.file("main.py", "x").file("real/f", "y");
    p.link("alias.py", p.dir() / "main.py").link("real/dirlink", p.dir() / "real");
    Warnings w;
    EXPECT_EQ(compute_bundle_hash(p.dir(), w.sink()).value(), sha256_hex("main.pyxrealreal/fy"));
    EXPECT_EQ(w.lines, (std::vector<std::string>{warning("skipping symlink", "alias.py"),
                                                 warning("skipping symlink", "real/dirlink")}));
}

// A FIFO is refused as not a regular file. A missing project folder reports the system error with
// its number.
TEST(BundleHash, UnreadableThingsFail) {
    Project p;
    p.file("main.py", "x");
    ASSERT_EQ(::mkfifo((p.dir() / "pipe").c_str(), 0600), 0);
    auto got = compute_bundle_hash(p.dir());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(),
              "Failed to read " + (p.dir() / "pipe").string() + ": not a regular file");

    auto missing = p.dir() / "missing";
    got = compute_bundle_hash(missing);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(), "Failed to read directory " + missing.string() +
                                    ": No such file or directory (os error 2)");
}

// Unlike the hash, the archive keeps Thumbs.db and desktop.ini. The other excluded items, and the
// empty folders, give no entry. Every entry, the empty file included, is deflated and carries the
// build time.
TEST(Bundle, EntriesNamesMethodTimeAndContent) {
    Project p;
    std::string big(300000, '\0');
    std::mt19937 rng(7);
    for (auto& ch : big)
        ch = static_cast<char>(rng() % 7 + 'a');
    p.file("main.py", "print('hi')\n")
        .file("src/agent.py", big)
        .file("src/empty.txt", "")
        .file("Thumbs.db", "t")
        .file("desktop.ini", "d")
        .file("velto.toml", "x")
        .file(".env", "SECRET=1")
        .file(".git/HEAD", "ref")
        .file("node_modules/x.js", "n")
        .file("pkg/__pycache__/c.pyc", "c")
        .folder("empty/inner");
    auto when = date::sys_days{date::year{2026} / 12 / 15} + hours{20} + minutes{7} + seconds{31};
    auto bytes = build_bundle(p.dir(), when).value().bytes().value();
    auto entries = read_archive(bytes);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"Thumbs.db", "desktop.ini", "main.py",
                                                           "src/agent.py", "src/empty.txt"}));
    EXPECT_EQ(entries["src/agent.py"].content, big);
    EXPECT_EQ(entries["main.py"].content, "print('hi')\n");
    EXPECT_EQ(entries["src/empty.txt"].content, "");
    // The DOS date packs years since 1980, month and day: (46 << 9) | (12 << 5) | 15. The DOS time
    // stores halved seconds, so 31 seconds become 15.
    DosTime expected = dos_time_utc(when);
    EXPECT_EQ(expected.date, ((2026 - 1980) << 9) | (12 << 5) | 15);
    EXPECT_EQ(expected.time, (20 << 11) | (7 << 5) | 15);
    for (const auto& [name, e] : entries) {
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << name;
        EXPECT_EQ(e.dos_time, expected.time) << name;
        EXPECT_EQ(e.dos_date, expected.date) << name;
        EXPECT_FALSE(e.zip64_extra) << name;
    }
}

// Only the stored time differs between the two archives; the content reads back the same.
TEST(Bundle, TwoBundlesDifferOnlyByTimeAndShareTheHash) {
    Project p;
    p.file("main.py", "x");
    auto a =
        build_bundle(p.dir(), date::sys_days{date::year{2025} / 1 / 1}).value().bytes().value();
    auto b =
        build_bundle(p.dir(), date::sys_days{date::year{2025} / 1 / 2}).value().bytes().value();
    EXPECT_NE(a, b);
    EXPECT_EQ(read_archive(a)["main.py"].content, read_archive(b)["main.py"].content);
}

// Times before 1980 or from 2108 on become 1 January 1980 at 00:00, date (1 << 5) | 1. The last
// day that fits the 7-bit year field is 31 December 2107.
TEST(Bundle, DosTimeOutsideItsRangeIsTheEpochOf1980) {
    const DosTime epoch{0, (1 << 5) | 1};
    const std::vector<system_clock::time_point> outside = {
        date::sys_days{date::year{1979} / 12 / 31} + hours{23},
        date::sys_days{date::year{2108} / 1 / 1}};
    for (auto t : outside) {
        auto got = dos_time_utc(t);
        EXPECT_EQ(got.date, epoch.date);
        EXPECT_EQ(got.time, epoch.time);
    }
    EXPECT_EQ(dos_time_utc(date::sys_days{date::year{2107} / 12 / 31}).date,
              ((2107 - 1980) << 9) | (12 << 5) | 31);
}

// Unlike the hash, the build follows links whose target is inside the project. alias.py stores
// main.py's bytes, and lib stores shared's files under lib/. Links to a file beside the project,
// or to its parent, are skipped with a warning instead of failing.
TEST(Bundle, LinksInsideAreFollowedLinksOutsideAreSkipped) {
    Project p;
    p.file("main.py", "x").file("shared/util.py", "u");
    auto secret = p.outside("id_rsa", "PRIVATE KEY");
    p.link("alias.py", "main.py")
        .link("lib", "shared")
        .link("key", secret)
        .link("up", "..")
        .link("abs_inside", p.dir() / "shared" / "util.py");
    Warnings w;
    auto entries =
        read_archive(build_bundle(p.dir(), system_clock::now(), w.sink()).value().bytes().value());
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"abs_inside", "alias.py", "lib/util.py",
                                                           "main.py", "shared/util.py"}));
    EXPECT_EQ(entries["alias.py"].content, "x");
    // Warnings may arrive in any order, so they are sorted before comparing.
    std::sort(w.lines.begin(), w.lines.end());
    EXPECT_EQ(w.lines,
              (std::vector<std::string>{warning("skipping symlink to outside the project", "key"),
                                        warning("skipping symlink to outside the project", "up")}));
}

// With nothing to store, the archive is just the 22-byte end record: its signature and 18 zero
// bytes for empty counts and offsets.
TEST(Bundle, AProjectWithNothingToShipIsStillAnArchive) {
    Project p;
    p.file("velto.toml", "x").file(".env", "A=1").file("node_modules/m.js", "m").folder("empty");
    auto bytes = build_bundle(p.dir(), system_clock::now()).value().bytes().value();
    EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_TRUE(read_archive(bytes).empty());
    EXPECT_EQ(outside_names(bytes), "");
}

// A link whose target the walks exclude is skipped, and its warning says whether the target is a
// file or a folder. This holds even when the link reaches up through ../ from a subfolder; only
// l_ok is stored.
TEST(Bundle, LinksToWhatTheWalksSkipAreSkippedToo) {
    Project p;
    p.file("main.py", "x")
        .file(".env", "SECRET=1")
        .file(".hidden/key", "k")
        .file(".git/config", "[core]")
        .file("node_modules/m/index.js", "n")
        .file("src/__pycache__/a.pyc", "p")
        .file("velto.toml", "name = \"a\"")
        .file("src/ok.py", "ok");
    constexpr const char* kToFile = "skipping symlink to a file that is never uploaded";
    constexpr const char* kToFolder = "skipping symlink to a folder that is never uploaded";
    struct Case {
        const char* link;
        const char* target;
        const char* warning;
    };
    const std::vector<Case> refused = {
        {"l_env", ".env", kToFile},
        {"l_dotdir", ".hidden", kToFolder},
        {"l_git", ".git/config", kToFile},
        {"l_nm", "node_modules/m", kToFolder},
        {"l_nm_file", "node_modules/m/index.js", kToFile},
        {"l_cache", "src/__pycache__", kToFolder},
        {"l_toml", "velto.toml", kToFile},
        {"src/l_up_env", "../.env", kToFile},
    };
    // Taken before any link exists, to show the links leave the hash unchanged.
    auto hash_before = compute_bundle_hash(p.dir(), [](const Shown&) {}).value();
    for (const auto& c : refused)
        p.link(c.link, c.target);
    p.link("l_ok", "src/ok.py");

    Warnings w;
    auto bytes = build_bundle(p.dir(), system_clock::now(), w.sink()).value().bytes().value();
    EXPECT_EQ(names_of(read_archive(bytes)),
              (std::vector<std::string>{"l_ok", "main.py", "src/ok.py"}));
    std::vector<std::string> expected;
    expected.reserve(refused.size());
    for (const auto& c : refused)
        expected.push_back(warning(c.warning, c.link));
    std::sort(expected.begin(), expected.end());
    std::sort(w.lines.begin(), w.lines.end());
    EXPECT_EQ(w.lines, expected);
    // Links never enter the hash, so the links to skipped things leave it as it was.
    EXPECT_EQ(compute_bundle_hash(p.dir(), [](const Shown&) {}).value(), hash_before);
}

// A link to an ancestor folder, or to the project itself, is refused as a cycle instead of walked
// forever. A FIFO or a dangling link fails the build, and the error names the path.
TEST(Bundle, RefusesWhatWouldNeverEnd) {
    {
        Project p;
        p.file("main.py", "x").folder("a/b");
        // From a/b, ../.. is the project folder, an ancestor of the link.
        p.link("a/b/back", "../..");
        auto got = build_bundle(p.dir(), system_clock::now());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error_text(),
                  "Symlink cycle detected: a/b/back leads back to one of its parent folders");
    }
    {
        Project p;
        p.file("main.py", "x");
        p.link("self", ".");
        EXPECT_FALSE(build_bundle(p.dir(), system_clock::now()).ok());
    }
    {
        Project p;
        p.file("main.py", "x");
        ASSERT_EQ(::mkfifo((p.dir() / "pipe").c_str(), 0600), 0);
        auto got = build_bundle(p.dir(), system_clock::now());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error_text(),
                  "Failed to read " + (p.dir() / "pipe").string() + ": not a regular file");
    }
    {
        Project p;
        p.file("main.py", "x");
        p.link("dangling", p.dir() / "nowhere");
        auto got = build_bundle(p.dir(), system_clock::now());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error_text(), "Failed to read " + (p.dir() / "dangling").string() +
                                        ": No such file or directory (os error 2)");
    }
}

// 4294967296 is 2^32, one byte past the largest size a 32-bit ZIP field holds, so the entry would
// need ZIP64 and the build fails with libzip's message.
TEST(Bundle, FilesOfFourGibibytesNeedZip64AndFail) {
    Project p;
    p.file("main.py", "x").file("data/big.bin", "");
    // Sparse: nothing is written or read.
    fs::resize_file(p.dir() / "data/big.bin", 4294967296ull);
    auto got = build_bundle(p.dir(), system_clock::now());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(),
              "Failed to write data/big.bin to zip: Large file option has not been set");
}

// A name byte that is not valid UTF-8 becomes the replacement character in both the entry name and
// the hashed stream.
TEST(Bundle, InvalidNameBytesBecomeReplacementCharacters) {
    Project p;
    p.file("main.py", "x").file(std::string("caf\xe9.txt"), "c");
    auto entries = read_archive(build_bundle(p.dir(), system_clock::now()).value().bytes().value());
    EXPECT_EQ(entries.count("caf\xEF\xBF\xBD.txt"), 1u);
    EXPECT_EQ(compute_bundle_hash(p.dir()).value(), sha256_hex("caf\xEF\xBF\xBD.txtcmain.pyx"));

    // A second name that reads the same once replaced would be lost to whoever unpacks.
    struct Case {
        std::string first, second, name;
    };
    // These pairs become equal after replacement: two invalid bytes in a file name, two in a
    // folder part, or a real replacement character beside a replaced byte. Each pair must fail as
    // a duplicate.
    const std::vector<Case> cases = {
        {"caf\xe9.txt", "caf\xea.txt", "caf\xEF\xBF\xBD.txt"},
        {"caf\xe9/x", "caf\xea/x", "caf\xEF\xBF\xBD/x"},
        {"caf\xEF\xBF\xBD.txt", "caf\xe9.txt", "caf\xEF\xBF\xBD.txt"},  // U+FFFD as such
    };
    for (const auto& c : cases) {
        Project dup;
        dup.file("main.py", "x").file(c.first, "1").file(c.second, "2");
        auto got = build_bundle(dup.dir(), system_clock::now());
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error_text(), "Failed to add " + c.name + " to zip: duplicate file name");
    }
}

// Info-ZIP's unzip, the likeliest reader on a build machine, takes the names and modes as a
// Unix writer stores them, and so does bsdtar.
TEST(Bundle, UnpacksWithUtf8NamesAndRegularFileModes) {
    Project p;
    p.file("main.py", "x")
        .file("na\xC3\xAFve.py", "n")
        .file("d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5.txt", "j");
    auto bytes = build_bundle(p.dir(), system_clock::now()).value().bytes().value();
    fs::path archive = scratch_file(".zip");
    std::ofstream(archive, std::ios::binary) << bytes;
    auto reading = read_with_outside_tools(archive);
    EXPECT_EQ(reading.failure, "");
    for (const auto& e : reading.entries) {
        // System 3 is Unix. The external attributes carry mode 0100644 in their upper 16 bits, and
        // flag bit 0x0800 marks the names as UTF-8.
        EXPECT_EQ(e["system"], 3) << e["name"];
        EXPECT_EQ(e["attr"], 0100644u << 16) << e["name"];
        EXPECT_EQ(e["flags"].get<unsigned>() & 0x0800, 0x0800u) << e["name"];
    }
    // A fixed umask lets extracted modes be compared with 0644 whatever the runner's umask is; the
    // old one is restored after the loop.
    const mode_t old_mask = ::umask(022);
    for (const char* tool : {"unzip -q -d", "bsdtar -x -f {} -C"}) {
        fs::path out = scratch_file(".out");
        fs::create_directories(out);
        std::string cmd(tool);
        // bsdtar gets the archive in place of {} and the output folder after -C; unzip gets the
        // folder after -d and then the archive.
        if (auto at = cmd.find("{}"); at != std::string::npos) {
            cmd.replace(at, 2, archive.string());
            cmd += " " + out.string();
        } else {
            cmd += " " + out.string() + " " + archive.string();
        }
        EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
        for (const char* name :
             {"main.py", "na\xC3\xAFve.py", "d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5.txt"}) {
            EXPECT_TRUE(fs::is_regular_file(out / name)) << tool << ": " << name;
            EXPECT_EQ(testing_support::mode_of(out / name), 0644u) << tool << ": " << name;
        }
        fs::remove_all(out);
    }
    ::umask(old_mask);
    fs::remove(archive);
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// Text that compresses and bytes that do not, so blocks of both kinds meet.
std::string mixed_content(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        // Stretches of 50000 bytes alternate: even ones repeat a short program line, odd ones are
        // random bytes. The last line may overshoot, hence the resize.
        if ((out.size() / 50000) % 2 == 0) {
            out += "def handle(call): return call.answer(" + std::to_string(rng() % 100) + ")\n";
        } else {
            out += static_cast<char>(rng());
        }
    }
    out.resize(size);
    return out;
}

// 64 entries: main.py, 60 modules of 100 + i*997 bytes, a 1,000,003-byte file ending mid-block, a
// file of exactly three 32768-byte blocks, and random noise. The reference's 16 MiB block exceeds
// every file.
TEST(Bundle, ThePoolKeepsListingOrderAndLargeFilesRoundTripInBlocks) {
    Project p;
    p.file("main.py", "x");
    for (int i = 0; i < 60; ++i)
        p.file("pkg/m" + std::to_string(i) + ".py", mixed_content(100 + i * 997, i));
    const std::string big = mixed_content(1'000'003, 99);
    std::mt19937 rng(11);
    std::string noise(300'000, '\0');
    for (auto& ch : noise)
        ch = static_cast<char>(rng());
    p.file("data/big.bin", big).file("data/exact.bin", mixed_content(std::size_t{3} * 32768, 5));
    p.file("data/noise.bin", noise);
    auto when = date::sys_days{date::year{2026} / 3 / 1};

    // One thread, whole files, is the reference; blocks and threads must change nothing a
    // reader sees, and the entry order must stay that of the listing.
    auto reference = build_bundle(p.dir(), when, warn_on_stderr, BundleTuning{1, 1 << 24}).value();
    auto ref_bytes = reference.bytes().value();
    auto ref_names = outside_names(ref_bytes);
    // BundleTuning{} keeps the default threads and block size.
    for (const BundleTuning& tuning :
         {BundleTuning{8, 32768}, BundleTuning{3, 65536}, BundleTuning{}}) {
        auto bytes = build_bundle(p.dir(), when, warn_on_stderr, tuning).value().bytes().value();
        EXPECT_EQ(outside_names(bytes), ref_names) << tuning.threads;
        auto entries = read_archive(bytes);
        ASSERT_EQ(entries.size(), 64u);
        EXPECT_EQ(entries["data/noise.bin"].content, noise);
        EXPECT_EQ(entries["data/big.bin"].content, big);
        EXPECT_EQ(entries["pkg/m59.py"].content, mixed_content(100 + 59 * 997, 59));
    }
    // One line per entry: main.py, the 60 modules and the three data files.
    EXPECT_EQ(std::count(ref_names.begin(), ref_names.end(), '\n'), 64);
}

// Lines of program text carrying `tag`: the next block's matches reach back into the one
// before, so a block primed with other bytes than those stored decodes to other bytes.
std::string program_text(std::size_t size, const std::string& tag) {
    std::string out;
    // Numbered lines keep blocks distinct, and the tag is the same length in both texts so before
    // and after have equal sizes.
    for (int i = 0; out.size() < size; ++i)
        out += "print(" + std::to_string(i) + ", '" + tag + "')\n";
    out.resize(size);
    return out;
}

// A file that changes while it is packaged (a log being written, a save by rename) still
// gives an entry that holds what one reader of it saw: its sizes and CRC are those of the bytes
// stored, and readers unpack exactly those.
TEST(Bundle, AFileChangingWhileItIsPackagedGivesOneConsistentEntry) {
    // Each case changes app.log right after its first 64 KiB block is read, on one thread.
    // Rewriting in place stores block 0 from the old text and the rest from the new. Rename or
    // removal stores the old bytes in full. A shrink stores up to the new end, and growth only the
    // length first seen.
    constexpr std::size_t kBlock = 65536;
    const std::string before = program_text(4 * kBlock + 777, "before");
    const std::string after = program_text(4 * kBlock + 777, "after!");  // the same length
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;  // after the first block is read
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"rewritten in place",
         [&](const fs::path& f) {
             std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << after;
         },
         before.substr(0, kBlock) + after.substr(kBlock)},
        {"replaced by rename",
         [&](const fs::path& f) {
             std::ofstream(f.string() + ".new", std::ios::binary) << after;
             fs::rename(f.string() + ".new", f);
         },
         before},
        {"removed", [](const fs::path& f) { fs::remove(f); }, before},
        {"shrunk inside a block", [&](const fs::path& f) { fs::resize_file(f, kBlock + 1000); },
         before.substr(0, kBlock + 1000)},
        {"shrunk to a block's end", [&](const fs::path& f) { fs::resize_file(f, 2 * kBlock); },
         before.substr(0, 2 * kBlock)},
        {"grown", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "appended\n"; },
         before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p;
        p.file("main.py", "x").file("app.log", before);
        BundleTuning tuning{1, kBlock};
        // Called with the entry name and block index after each block is read.
        tuning.after_block_read = [&](const std::string& name, std::size_t block) {
            if (name == "app.log" && block == 0) c.change(p.dir() / "app.log");
        };
        auto bundle = build_bundle(p.dir(), system_clock::now(), warn_on_stderr, tuning);
        if (!bundle) {
            ADD_FAILURE() << bundle.error_text();
            continue;
        }
        auto bytes = bundle->bytes().value();
        std::string names = outside_names(bytes);
        // An external reader refusing the archive would mean sizes or CRC disagree with the stored
        // bytes.
        EXPECT_FALSE(names.starts_with("bad:")) << names;
        std::string stored = read_archive(bytes)["app.log"].content;
        EXPECT_EQ(stored.size(), c.stored.size());
        // A bool comparison, so a mismatch doesn't print both texts of about 260 KB.
        EXPECT_TRUE(stored == c.stored);
    }
}

// The stream must be the same whether files are read whole on one thread or ahead in 4096-byte
// blocks on eight. Folder a's name comes first, then its files, b.py, and the empty folder c last.
TEST(BundleHash, ReadAheadOnThreadsFeedsTheSameStream) {
    Project p;
    const std::string big = mixed_content(300'001, 3);
    p.file("a/big.bin", big).file("a/small.py", "s").file("b.py", "b").folder("c");
    const std::string stream = "aa/big.bin" + big + "a/small.pysb.pybc";
    for (const BundleTuning& tuning :
         {BundleTuning{1, 1 << 24}, BundleTuning{8, 4096}, BundleTuning{}})
        EXPECT_EQ(compute_bundle_hash(p.dir(), warn_on_stderr, tuning).value(), sha256_hex(stream))
            << tuning.threads;
}

TEST(BundleHash, ManyBatchesListedWhileReadingKeepTheStreamOrder) {
    // Enough folders and files that the listing hands over many batches, some cut by count
    // and some by bytes, while the readers are already at work.
    Project p;
    std::string stream;
    // Names f100 to f189 keep three digits, so byte order matches numeric order. With f and d both
    // 0 the content is empty, which tests an empty file.
    for (int d = 0; d < 6; ++d) {
        std::string folder = "d" + std::to_string(d);
        stream += folder;
        for (int f = 0; f < 90; ++f) {
            std::string name = folder + "/f" + std::to_string(100 + f);
            std::string content = mixed_content(
                static_cast<std::size_t>(f) * 37 + static_cast<std::size_t>(d), f + d);
            p.file(name, content);
            stream += name + content;
        }
    }
    for (const BundleTuning& tuning :
         {BundleTuning{1, 1 << 20}, BundleTuning{2, 512}, BundleTuning{8, 4096}, BundleTuning{}})
        EXPECT_EQ(compute_bundle_hash(p.dir(), warn_on_stderr, tuning).value(), sha256_hex(stream))
            << tuning.threads << " " << tuning.block_size;
}

// Jobs that a second thread lists one by one, as the folder walk does.
struct SlowSource {
    explicit SlowSource(std::size_t n) : total(n) {}
    std::size_t total;
    std::mutex m;
    std::condition_variable cv;
    std::size_t listed = 0;
    bool done = false;

    // Lists jobs one at a time, yielding between them so readers see a growing count, then marks
    // the end.
    void list_all() {
        for (std::size_t i = 0; i < total; ++i) {
            std::this_thread::yield();
            std::lock_guard lock(m);
            ++listed;
            cv.notify_all();
        }
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    }
    // Blocks until job i is listed or the listing ends. False means i is past the last job, which
    // is how the pool learns the end.
    bool has(std::size_t i) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return i < listed || done; });
        return i < listed;
    }
};

TEST(OrderedPool, JobsListedWhileTheyRunAreConsumedInOrderAndTheEndIsSeen) {
    // 0, 1 and 200 jobs run on 0, 1 and 4 threads with 3 as the window. Each job writes i*7 into
    // its slot and the consumer checks it, so a slot paired with the wrong job fails.
    for (std::size_t total : {std::size_t{0}, std::size_t{1}, std::size_t{200}}) {
        for (unsigned threads : {0u, 1u, 4u}) {
            SlowSource source(total);
            std::thread lister([&] { source.list_all(); });
            std::vector<std::size_t> seen;
            auto r = run_ordered_while<std::size_t>(
                [&](std::size_t i) { return source.has(i); }, threads, 3,
                [](std::size_t i, unsigned, std::size_t& slot) { slot = i * 7; },
                [&](std::size_t i, std::size_t& slot) -> Result<void> {
                    if (slot != i * 7) return error("slot of job {}", i);
                    seen.push_back(i);
                    return success();
                });
            lister.join();
            ASSERT_TRUE(r.ok()) << r.error_text();
            ASSERT_EQ(seen.size(), total) << threads;
            for (std::size_t i = 0; i < seen.size(); ++i)
                EXPECT_EQ(seen[i], i);
        }
    }
}

// Job 5's consumer fails after jobs 0 to 4 succeeded. Beyond those first 5, at most the window of
// 4 and one job per thread may have started.
TEST(OrderedPool, AConsumerFailureStopsTheWorkersWithinTheWindow) {
    for (unsigned threads : {0u, 3u}) {
        std::atomic<std::size_t> started{0};
        auto r = run_ordered_while<int>([](std::size_t) { return true; }, threads, 4,
                                        [&](std::size_t, unsigned, int&) { ++started; },
                                        [](std::size_t i, int&) -> Result<void> {
                                            if (i == 5) return error("job 5 failed");
                                            return success();
                                        });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error_text(), "job 5 failed");
        EXPECT_LE(started.load(), 5u + 4u + threads) << threads;
    }
}

}  // namespace
}  // namespace velto
