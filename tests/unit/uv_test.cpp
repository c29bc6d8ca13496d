/*
 * Tests fetching and unpacking the uv program: archives are built in memory or in a temporary
 * folder, served from a loopback HTTP server, and passed to extract_uv_program, download_uv and
 * ensure_uv_from. The cases cover finding the program entry in tar.gz and zip archives, refusing a
 * wrong digest before anything is written, reporting transport and write failures, and reusing the
 * copy kept under XDG_CONFIG_HOME once it exists.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/sha256.h"
#include "loopback_http_server.h"
#include "scaffold_test_support.h"
#include "uv/uv.h"

namespace velto {
namespace {

using testing_support::LoopbackHttpServer;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds a gzip-compressed pax tar archive in a 1 MiB memory buffer; used counts the bytes written
// and bounds the returned string.
std::string make_tar_gz(const Entries& entries) {
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& [name, data] : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // A name ending in '/' becomes a directory entry; any other becomes a regular 0755 file
        // whose size is set before its header is written.
        if (!name.empty() && name.back() == '/') {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0755);
            archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        }
        archive_write_header(a, e);
        if (!data.empty()) archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    // Closing flushes the last compressed bytes into the buffer and updates used, so the string is
    // taken only after it.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// Writes a zip through libzip in a temporary folder and reads it back as bytes. The last argument
// 0 leaves the buffers unowned by libzip, so each entry's data must live until zip_close, as it
// does here.
std::string make_zip(const Entries& entries) {
    TempDir tmp;
    const auto path = tmp / "a.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries) {
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    return read_text(path);
}

// Makes a release whose expected digest is the SHA-256 of the given archive bytes, so the digest
// check passes.
UvRelease release_for(const std::string& url, const std::string& archive, ArchiveFormat format,
                      std::string program) {
    return UvRelease{url, sha256_hex(archive), format, std::move(program)};
}

TEST(UvArchive, FindsTheProgramEntry) {
    struct Case {
        const char* label;
        ArchiveFormat format;
        std::string program;
        Entries entries;
        std::string expected;  // bytes, or the error text
        bool ok;
    };
    // The program matches only as a whole last path component: xuv, uvx, uv.sig, uv.exe.sha256 and
    // a folder named uv do not count. In a zip the first matching entry is taken.
    const Case cases[] = {
        {"tarball with a folder",
         ArchiveFormat::TarGz,
         "uv",
         {{"uv-x86_64-unknown-linux-gnu/", ""},
          {"uv-x86_64-unknown-linux-gnu/uvx", "UVX"},
          {"uv-x86_64-unknown-linux-gnu/uv", "UV"}},
         "UV",
         true},
        {"tarball at top level", ArchiveFormat::TarGz, "uv", {{"uv", "TOP"}}, "TOP", true},
        {"tarball: a longer name is not the program",
         ArchiveFormat::TarGz,
         "uv",
         {{"dist/xuv", "X"}, {"dist/uvx", "Y"}, {"dist/uv.sig", "Z"}},
         "uv binary not found in archive",
         false},
        {"tarball: folder named like the program",
         ArchiveFormat::TarGz,
         "uv",
         {{"uv/", ""}, {"uv/README", "R"}},
         "uv binary not found in archive",
         false},
        {"zip with a folder",
         ArchiveFormat::Zip,
         "uv.exe",
         {{"README.md", "readme"}, {"uv-x86_64-pc-windows-msvc/uv.exe", "EXE"}},
         "EXE",
         true},
        {"zip: first match wins",
         ArchiveFormat::Zip,
         "uv.exe",
         {{"a/uv.exe", "FIRST"}, {"b/uv.exe", "SECOND"}},
         "FIRST",
         true},
        {"zip: a name continuing after the program",
         ArchiveFormat::Zip,
         "uv.exe",
         {{"uv.exe.sha256", "x"}, {"uvx.exe", "y"}},
         "uv binary not found in archive",
         false},
    };
    for (const auto& c : cases) {
        const std::string archive =
            c.format == ArchiveFormat::Zip ? make_zip(c.entries) : make_tar_gz(c.entries);
        // URL and digest are left empty since extraction works from the bytes alone; the result
        // holds the entry's bytes or the error text.
        auto got = extract_uv_program(archive, UvRelease{"", "", c.format, c.program});
        ASSERT_EQ(got.ok(), c.ok) << c.label << ": " << (got ? *got : got.error_text());
        EXPECT_EQ(got ? *got : got.error_text(), c.expected) << c.label;
    }
}

TEST(UvArchive, DamagedArchivesAreErrors) {
    auto zip = extract_uv_program("not a zip", UvRelease{"", "", ArchiveFormat::Zip, "uv.exe"});
    ASSERT_FALSE(zip);
    // The zip error carries a reason after its prefix, so only the prefix is checked; rfind from 0
    // returns 0 only for a prefix.
    EXPECT_EQ(zip.error_text().rfind("Failed to open zip: ", 0), 0u) << zip.error_text();

    auto tar = extract_uv_program("not a tarball", UvRelease{"", "", ArchiveFormat::TarGz, "uv"});
    ASSERT_FALSE(tar);
    EXPECT_EQ(tar.error_text(), "Failed to open archive: Unrecognized archive format");
}

// Lists the names in a folder, or none when it does not exist, so a missing parent reads as empty.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(UvDownload, InstallsAVerifiedExecutableCopy) {
    LoopbackHttpServer server;
    const std::string program = "#!/bin/sh\necho uv 0.11.8\n";
    const std::string archive = make_tar_gz({{"uv-x86_64-unknown-linux-gnu/uv", program}});
    server.route("/uv.tar.gz", 200, archive);
    TempDir tmp;
    const auto dest = tmp / "config/velto/uv";

    auto got = download_uv(
        dest, release_for(server.url("/uv.tar.gz"), archive, ArchiveFormat::TarGz, "uv"));
    ASSERT_TRUE(got) << got.error_text();
    // The result is the destination itself; the file must hold the program bytes with mode 0755
    // and be the only name in its folder, so no temporary file is left behind, and the server saw
    // one request.
    EXPECT_EQ(*got, dest);
    EXPECT_EQ(read_text(dest), program);
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(folder_entries(dest.parent_path()), std::vector<std::string>{"uv"});
    EXPECT_EQ(server.paths_asked(), std::vector<std::string>{"/uv.tar.gz"});
}

TEST(UvDownload, RefusesBeforeWritingAnything) {
    LoopbackHttpServer server;
    const std::string good = make_tar_gz({{"dist/uv", "UV"}});
    const std::string without_program = make_tar_gz({{"dist/uvx", "UVX"}});
    server.route("/good.tar.gz", 200, good);
    server.route("/empty.tar.gz", 200, without_program);

    struct Case {
        const char* label;
        UvRelease release;
        std::string expected;
        bool parent_created;
        std::string dest_name = "uv";
    };
    // 64 'a' characters, shaped like a SHA-256 hex digest but differing from the archive's.
    const std::string wrong_digest(64, 'a');
    // A name longer than the system allows one to be. (A new copy takes its own name at once,
    // with no temporary name beside it, so any name that fits can be written.)
    const std::string long_name(256, 'u');
    // The digest is checked before the parent folder is made, so the first two cases leave no
    // folder; an unrouted path answers with a "no route" body, which fails the digest. A missing
    // program or a failed write comes after the folder is made, yet leaves it empty.
    const Case cases[] = {
        {"wrong digest",
         UvRelease{server.url("/good.tar.gz"), wrong_digest, ArchiveFormat::TarGz, "uv"},
         "SHA256 mismatch for uv: expected " + wrong_digest + ", got " + sha256_hex(good), false},
        {"error page",
         UvRelease{server.url("/missing"), sha256_hex(good), ArchiveFormat::TarGz, "uv"},
         "SHA256 mismatch for uv: expected " + sha256_hex(good) + ", got " + sha256_hex("no route"),
         false},
        {"archive without the program",
         release_for(server.url("/empty.tar.gz"), without_program, ArchiveFormat::TarGz, "uv"),
         "uv binary not found in archive", true},
        {"copy cannot be written",
         release_for(server.url("/good.tar.gz"), good, ArchiveFormat::TarGz, "uv"),
         "Failed to write uv: File name too long (os error 36)", true, long_name},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const auto dest = tmp / "velto" / c.dest_name;
        auto got = download_uv(dest, c.release);
        ASSERT_FALSE(got) << c.label;
        EXPECT_EQ(got.error_text(), c.expected) << c.label;
        std::error_code no_name;  // a name too long for the system has no status either
        EXPECT_FALSE(std::filesystem::exists(dest, no_name)) << c.label;
        EXPECT_EQ(std::filesystem::exists(dest.parent_path()), c.parent_created) << c.label;
        EXPECT_TRUE(folder_entries(dest.parent_path()).empty()) << c.label;
    }
}

TEST(UvDownload, TransportFailureIsReported) {
    std::string url;
    {
        // The server stops when this block ends, so the URL points at a port no longer served.
        LoopbackHttpServer closed;
        url = closed.url("/uv.tar.gz");
    }
    TempDir tmp;
    auto got = download_uv(tmp / "velto/uv",
                           UvRelease{url, std::string(64, '0'), ArchiveFormat::TarGz, "uv"});
    ASSERT_FALSE(got);
    // A refused connection must be reported as such, not as a digest mismatch on an empty body,
    // and no folder is made.
    EXPECT_EQ(got.error_text().find("SHA256"), std::string::npos) << got.error_text();
    EXPECT_FALSE(std::filesystem::exists(tmp / "velto"));
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

TEST(EnsureUv, DownloadsOnceThenUsesTheCachedCopy) {
    LoopbackHttpServer server;
    const std::string archive = make_tar_gz({{"dist/uv", "#!/bin/sh\nexit 0\n"}});
    server.route("/uv.tar.gz", 200, archive);
    TempDir empty_path, config;
    ScopedEnv env;
    env.set("PATH", empty_path.path().string());  // no uv to be found
    env.set("XDG_CONFIG_HOME", config.path().string());
    const auto release = release_for(server.url("/uv.tar.gz"), archive, ArchiveFormat::TarGz, "uv");

    // With no uv on PATH, the first call downloads into XDG_CONFIG_HOME/velto/uv; the second finds
    // that copy and must not ask the server again.
    auto first = ensure_uv_from(release);
    ASSERT_TRUE(first) << first.error_text();
    EXPECT_EQ(*first, (config / "velto/uv").string());
    auto second = ensure_uv_from(release);
    ASSERT_TRUE(second) << second.error_text();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(server.paths_asked(), std::vector<std::string>{"/uv.tar.gz"});

    TempDir other_config;
    // A fresh config folder forces a new download, whose digest mismatch is wrapped in a "Failed
    // to download uv" prefix and leaves no file behind.
    env.set("XDG_CONFIG_HOME", other_config.path().string());
    auto bad = ensure_uv_from(
        UvRelease{server.url("/uv.tar.gz"), std::string(64, 'f'), ArchiveFormat::TarGz, "uv"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error_text(), "Failed to download uv: SHA256 mismatch for uv: expected " +
                                    std::string(64, 'f') + ", got " + sha256_hex(archive));
    EXPECT_FALSE(std::filesystem::exists(other_config / "velto/uv"));
}

}  // namespace
}  // namespace velto
