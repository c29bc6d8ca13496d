/*
 * Tests the CLI config record: its exact serialized JSON, the rules for parsing it back, and how
 * loading and saving behave on disk under a temporary XDG_CONFIG_HOME. The pure tests call
 * serialize_cli_config and parse_cli_config. The fixture tests go through config_file_path,
 * save_cli_config, load_cli_config, config_dir and api_base_url, then inspect the file, its mode
 * and the folder. A missing, invalid or special file loads as an empty record, while a folder that
 * cannot be created makes both load and save fail.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "constants/constants.h"
#include "platform/file_reader.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

TEST(SerializeCliConfig, WrittenFormByteForByte) {
    // Absent fields are left out, and an empty record is "{}" with no line break. Present fields
    // go one per line, indented two spaces, in a fixed order, and times are plain integers,
    // including negatives and the largest int64.
    CliConfig full;
    full.access_token = "a";
    full.refresh_token = "r";
    full.base_url = "http://x";
    full.org_id = "o";
    full.expires_at = -5;
    full.refresh_expires_at = 9223372036854775807;
    CliConfig refresh_only;
    refresh_only.refresh_token = "r";
    CliConfig escapes;
    escapes.org_id = "\xC3\xA9\"\\\n\x01/";

    struct Case {
        const char* name;
        CliConfig config;
        const char* text;
    } cases[] = {
        {"empty", CliConfig{}, "{}"},
        {"refresh only", refresh_only, "{\n  \"refresh_token\": \"r\"\n}"},
        {"all fields in table order", full,
         "{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"r\",\n  \"base_url\": "
         "\"http://x\",\n"
         "  \"org_id\": \"o\",\n  \"expires_at\": -5,\n"
         "  \"refresh_expires_at\": 9223372036854775807\n}"},
        {"text escapes", escapes, "{\n  \"org_id\": \"\xC3\xA9\\\"\\\\\\n\\u0001/\"\n}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize_cli_config(c.config), c.text) << c.name;
}

// null counts as absent, unknown keys with any value are skipped, and white space may surround the
// object. The top level must be one object with nothing after it, not even a NUL. Times must be
// integers within int64, with no fraction or exponent, and text fields must be strings of valid
// UTF-8. A duplicate key fails at any depth, while the same key in separate objects is fine.
TEST(ParseCliConfig, ReadRules) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        // The defaults let a case name only the fields it expects, and a field left out is
        // expected to be absent.
        std::optional<std::string> org_id = std::nullopt;
        std::optional<std::int64_t> expires_at = std::nullopt;
    } cases[] = {
        {"plain", R"({"org_id":"o","expires_at":12})", true, "o", 12},
        {"negative time", R"({"expires_at":-5})", true, std::nullopt, -5},
        {"null is absent", R"({"org_id":null,"expires_at":null})", true},
        {"unknown keys ignored", R"({"other":[1,{"x":2}],"org_id":"o"})", true, "o"},
        {"white space around", " \n{\"org_id\":\"o\"}\n\t ", true, "o"},
        {"largest time", R"({"expires_at":9223372036854775807})", true, std::nullopt,
         9223372036854775807},
        {"empty text", "", false},
        {"not json", "hello", false},
        {"array", "[]", false},
        {"string", "\"x\"", false},
        {"text after object", R"({"org_id":"o"} {})", false},
        {"time with fraction", R"({"expires_at":1.5})", false},
        {"time with zero fraction", R"({"expires_at":1.0})", false},
        {"time with exponent", R"({"expires_at":1e3})", false},
        {"time as string", R"({"expires_at":"12"})", false},
        {"time beyond 64 bits", R"({"expires_at":9223372036854775808})", false},
        {"text as number", R"({"org_id":5})", false},
        {"duplicate key", R"({"access_token":"a","access_token":"b"})", false},
        {"duplicate unknown key", R"({"x":1,"x":1})", false},
        {"duplicate inside nested object", R"({"x":{"a":1,"a":2}})", false},
        {"same key in sibling objects is fine", R"({"x":{"a":1},"y":{"a":2}})", true},
        {"invalid utf-8 in text", "{\"org_id\":\"\xFF\"}", false},
        {"NUL and text after object", std::string("{\"org_id\":\"o\"}\0{}", 17), false},
        {"NUL after object", std::string("{\"org_id\":\"o\"}\n\0", 16), false},
    };
    // The NUL cases pass explicit lengths, 14 bytes of object plus "\0{}" gives 17 and plus "\n\0"
    // gives 16, so each string keeps the NUL and the bytes after it.
    for (const auto& c : cases) {
        auto parsed = parse_cli_config(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
        // An invalid text has no fields to compare.
        if (!parsed) continue;
        EXPECT_EQ(parsed->org_id, c.org_id) << c.name;
        EXPECT_EQ(parsed->expires_at, c.expires_at) << c.name;
    }
}

TEST(ParseCliConfig, RoundTripKeepsEveryField) {
    // Empty strings, zero and -1 come back as present values, distinct from absent ones.
    CliConfig config;
    config.access_token = "tok";
    config.refresh_token = "ref";
    config.base_url = "";
    config.org_id = "";
    config.expires_at = 0;
    config.refresh_expires_at = -1;
    auto back = parse_cli_config(serialize_cli_config(config));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->access_token, config.access_token);
    EXPECT_EQ(back->refresh_token, config.refresh_token);
    EXPECT_EQ(back->base_url, config.base_url);
    EXPECT_EQ(back->org_id, config.org_id);
    EXPECT_EQ(back->expires_at, config.expires_at);
    EXPECT_EQ(back->refresh_expires_at, config.refresh_expires_at);
}

class ConfigFolder : public test_support::TempConfigHome {};

using testing_support::mode_of;

TEST_F(ConfigFolder, SaveIsOwnerOnlyAndReplacesLooserFile) {
    auto path = config_file_path();
    ASSERT_TRUE(path);
    // After config_file_path alone, the velto folder already exists with mode 0700.
    EXPECT_EQ(*path, xdg() / "velto" / "config.json");
    EXPECT_EQ(mode_of(xdg() / "velto"), 0700u);

    // An older file with loose bits must not keep them.
    { std::ofstream(*path) << "{}"; }
    ::chmod(path->c_str(), 0644);
    CliConfig config;
    config.refresh_token = "r";
    ASSERT_TRUE(save_cli_config(config));
    // The save leaves mode 0600 on a file that was 0644 before it.
    EXPECT_EQ(mode_of(*path), 0600u);
    EXPECT_EQ(*platform::read_regular_file(*path), "{\n  \"refresh_token\": \"r\"\n}");
    // Nothing else left in the folder (no temporary files).
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(xdg() / "velto"))
        ++entries;
    // The single entry is config.json itself.
    EXPECT_EQ(entries, 1);

    auto loaded = load_cli_config();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->refresh_token, "r");
}

TEST_F(ConfigFolder, InvalidOrMissingFileReadsEmpty) {
    // A missing file loads as an empty record rather than an error.
    auto loaded = load_cli_config();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->refresh_token);
    // A duplicate key makes the whole file invalid, so even the first access_token is dropped.
    write_config(R"({"access_token":"a","access_token":"b"})");
    loaded = load_cli_config();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->access_token);
    // Nesting beyond what any reader accepts makes the file invalid, whatever else it holds.
    write_config(R"({"access_token":"a","x":)" + std::string(100'000, '[') +
                 std::string(100'000, ']') + "}");
    loaded = load_cli_config();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->access_token);
}

TEST_F(ConfigFolder, SpecialFileUnderTheNameReadsEmptyAtOnce) {
    // Nothing ever writes into the FIFO: a blocking open or read would never return.
    const fs::path path = xdg() / "velto" / "config.json";
    fs::create_directories(path.parent_path());
    // Creates a named pipe at the config path; the load must return an empty record without
    // waiting on it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto loaded = load_cli_config();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->refresh_token);
    fs::remove(path);
    // A link to /dev/zero, a character device that never ends, also reads as an empty record.
    fs::create_symlink("/dev/zero", path);
    loaded = load_cli_config();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->refresh_token);
}

TEST_F(ConfigFolder, SaveThroughALinkKeepsTheLinkAndOwnerOnlyTarget) {
    const fs::path path = xdg() / "velto" / "config.json";
    fs::create_directories(path.parent_path());
    { std::ofstream(xdg() / "elsewhere.json") << "{}"; }
    ::chmod((xdg() / "elsewhere.json").c_str(), 0644);
    // The relative target resolves from the velto folder to xdg()/elsewhere.json. The save writes
    // through the link, leaves the link in place and tightens the target to 0600.
    fs::create_symlink("../elsewhere.json", path);
    CliConfig config;
    config.org_id = "o";
    ASSERT_TRUE(save_cli_config(config));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(*platform::read_regular_file(xdg() / "elsewhere.json"), "{\n  \"org_id\": \"o\"\n}");
    EXPECT_EQ(mode_of(xdg() / "elsewhere.json"), 0600u);
}

TEST_F(ConfigFolder, SaveDropsWhatTheRecordLacks) {
    // Keys the record lacks are not carried over: saving the loaded record writes only its fields,
    // so "extra" disappears, and the reset access_token is dropped too.
    write_config(R"({"access_token":"a","extra":1,"org_id":"o"})");
    auto loaded = load_cli_config();
    ASSERT_TRUE(loaded);
    loaded->access_token.reset();
    ASSERT_TRUE(save_cli_config(*loaded));
    EXPECT_EQ(*platform::read_regular_file(xdg() / "velto" / "config.json"),
              "{\n  \"org_id\": \"o\"\n}");
}

TEST_F(ConfigFolder, FailedWriteNamesThePath) {
    // A directory under the file's name makes the write fail. Only the leading path and ": " are
    // checked, and the system's message after them is left open.
    fs::create_directories(xdg() / "velto" / "config.json");
    auto saved = save_cli_config(CliConfig{});
    ASSERT_FALSE(saved);
    std::string prefix = "Failed to write " + (xdg() / "velto" / "config.json").string() + ": ";
    EXPECT_EQ(saved.error_text().rfind(prefix, 0), 0u) << saved.error_text();
}

TEST_F(ConfigFolder, UnserializableRecordLeavesTheFileAlone) {
    write_config(R"({"org_id":"o"})");
    CliConfig config;
    config.org_id = "\xFF";
    // Serialization fails on invalid UTF-8 before the file is touched, so the earlier bytes
    // remain; the error gives the byte's index and value.
    auto saved = save_cli_config(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error_text(), "Failed to serialize: invalid UTF-8 byte at index 0: 0xFF");
    EXPECT_EQ(*platform::read_regular_file(xdg() / "velto" / "config.json"), R"({"org_id":"o"})");
}

TEST_F(ConfigFolder, UncreatableFolderIsAnError) {
    { std::ofstream(xdg() / "blocker") << "x"; }
    ::setenv("XDG_CONFIG_HOME", (xdg() / "blocker").c_str(), 1);
    auto dir = config_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error_text().rfind("could not create config directory: ", 0), 0u)
        << dir.error_text();
    EXPECT_FALSE(load_cli_config());
    EXPECT_FALSE(save_cli_config(CliConfig{}));
}

TEST_F(ConfigFolder, BaseUrl) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string expected;
    } cases[] = {
        {"no file: default origin", std::nullopt, settings::kDefaultApiOrigin},
        {"trailing slashes removed", R"({"base_url":"http://h:1///"})", "http://h:1"},
        {"empty stays empty", R"({"base_url":""})", ""},
        {"only slashes", R"({"base_url":"//"})", ""},
        {"null falls back", R"({"base_url":null})", settings::kDefaultApiOrigin},
        {"invalid file falls back", R"({"base_url":"http://h","base_url":"x"})",
         settings::kDefaultApiOrigin},
    };
    // Trailing slashes are stripped, so "//" ends up empty, but an explicit empty string is kept.
    // No file, a null value or an invalid file fall back to the default origin. remove_all starts
    // each case with no folder, and the last check expects api_base_url to create it again.
    for (const auto& c : cases) {
        fs::remove_all(xdg() / "velto");
        if (c.file) write_config(*c.file);
        auto url = api_base_url();
        ASSERT_TRUE(url) << c.name;
        EXPECT_EQ(*url, c.expected) << c.name;
        EXPECT_TRUE(fs::is_directory(xdg() / "velto")) << c.name;
    }
}

}  // namespace
}  // namespace velto
