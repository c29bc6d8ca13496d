/*
 * Tests the project config: velto.toml in TOML, with the older JSON file .velto as a fallback,
 * plus project ids and the rules for names and folders. Serialization writes only the fields that
 * are set, in field order, and always writes `enable_healthcheck`. Parsing returns exact error
 * texts that the tests compare word for word. Saves keep an existing file's mode, write through
 * links and into FIFOs, and remove .velto only once the new file is in place. A failed save leaves
 * no temporary file. Each case uses its own TempFolder, so no file outlives its test.
 */
#include "project/project_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "project_test_support.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

using TempDir = test_support::TempFolder;

// A well-formed id used as the base case. Several refused ids below differ from it in one spot.
constexpr const char* kId = "kx-3f2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a";

TEST(ProjectConfigWrite, WritesSetKeysInFieldOrderAndAlwaysTheHealthcheck) {
    ProjectConfig cfg;
    // A default-built config writes only the healthcheck, as false. The config from
    // `new_project_config` writes it as true, as the full output below shows.
    EXPECT_EQ(serialize_project_config(cfg).value(), "enable_healthcheck = false\n");

    cfg = new_project_config();
    cfg.project_id = kId;
    cfg.org_id = "org-1";
    cfg.name = "agent";
    cfg.call_direction = CallDirection::Outbound;
    cfg.base_image = "python-sandbox:3.14";
    cfg.phone_number = "+15551234567";
    cfg.tier = Tier::VeltoCore;
    // The largest u32 must be written without loss.
    cfg.replicas = 4294967295u;
    cfg.command = {"python", "main.py"};
    cfg.args = {"--port", "8080"};
    // Keys appear in field order, not in the order they were assigned above. Lists are written
    // inline with spaces inside the brackets.
    EXPECT_EQ(serialize_project_config(cfg).value(), std::string("project_id = \"") + kId +
                                                         "\"\n"
                                                         "org_id = \"org-1\"\n"
                                                         "name = \"agent\"\n"
                                                         "call_direction = \"outbound\"\n"
                                                         "base_image = \"python-sandbox:3.14\"\n"
                                                         "phone_number = \"+15551234567\"\n"
                                                         "tier = \"velto-core\"\n"
                                                         "replicas = 4294967295\n"
                                                         "command = [ \"python\", \"main.py\" ]\n"
                                                         "args = [ \"--port\", \"8080\" ]\n"
                                                         "enable_healthcheck = true\n");
}

TEST(ProjectConfigWrite, RoundTripsAwkwardTextsOnOneLineEach) {
    ProjectConfig cfg = new_project_config();
    cfg.name = "quote\" back\\slash\nnew line 'single' \u00e9";
    cfg.command = {"a\tb", ""};
    // A list longer than the TOML writer keeps on one line by itself.
    for (int i = 0; i < 12; ++i)
        cfg.args.push_back("argument-number-" + std::to_string(i) + "-with-some-length");
    auto text = serialize_project_config(cfg).value();
    // Four newlines for four set keys show that escapes keep the name's newline on its line, and
    // that the long args list is not wrapped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(parse_project_toml(text).value(), cfg);
}

TEST(ProjectConfigRead, AcceptsAndRejectsValuesByTheFieldRules) {
    struct Case {
        std::string toml;
        std::string error;  // empty: reads
    };
    // Tier accepts a known name followed by a space and free text, but matches the name itself
    // case-sensitively. `call_direction` values are case-sensitive too. `replicas` must fit a u32:
    // negatives, 2^32 and floats each get their own message.
    const std::vector<Case> cases = {
        {"tier = \"velto-max-2\"", ""},
        {"tier = \"velto-core Standard production\"", ""},
        {"tier = \"max\"", "Unknown tier: max"},
        {"tier = \"Velto-Max\"", "Unknown tier: Velto-Max"},
        {"call_direction = \"in\"", "unknown variant `in`, expected `inbound` or `outbound`"},
        {"call_direction = \"Inbound\"",
         "unknown variant `Inbound`, expected `inbound` or `outbound`"},
        {"campaign_type = \"outbound\"\ncall_direction = \"inbound\"",
         "duplicate field `call_direction`"},
        {"replicas = -1", "invalid value: integer `-1`, expected u32"},
        {"replicas = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"replicas = 1.5", "invalid type: floating point `1.5`, expected u32"},
        {"name = 5", "invalid type: integer `5`, expected a string"},
        {"command = \"python\"", "invalid type: string \"python\", expected a sequence"},
        {"args = [1]", "invalid type: integer `1`, expected a string"},
        {"enable_healthcheck = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
        // A TOML date has no JSON kind of its own; the errors still call it one.
        {"name = 1979-05-27", "invalid type: datetime, expected a string"},
        {"args = [\"x\", 07:32:00]", "invalid type: datetime, expected a string"},
        {"replicas = 1979-05-27T07:32:00Z", "invalid type: datetime, expected u32"},
        {"enable_healthcheck = 1979-05-27", "invalid type: datetime, expected a boolean"},
        {"project_id = \"kx-3f2b8c1e-7d4a-1b6e-9c2f-1a5e8d7b6c4a\"",
         "invalid project id: kx-3f2b8c1e-7d4a-1b6e-9c2f-1a5e8d7b6c4a (expected form: kx-...)"},
        {"unknown = { nested = [1, 2] }\nname = \"x\"", ""},
        {"Name = 5", ""},
    };
    // Unknown keys, nested or not, are ignored. Keys are matched case-sensitively, so `Name`
    // counts as an unknown key and is not a wrongly typed `name`.
    for (const auto& c : cases) {
        auto got = parse_project_toml(c.toml);
        if (c.error.empty()) {
            EXPECT_TRUE(got.ok()) << c.toml << ": " << (got ? "" : got.error_text());
        } else {
            ASSERT_FALSE(got.ok()) << c.toml;
            EXPECT_EQ(got.error_text(), c.error) << c.toml;
        }
    }
    EXPECT_EQ(parse_project_toml("tier = \"velto-max-2\"")->tier, Tier::VeltoMax);
    // `campaign_type` is read as `call_direction`, so giving both is a duplicate field. A TOML
    // file without the healthcheck key leaves it false.
    auto alias = parse_project_toml("campaign_type = \"outbound\"").value();
    EXPECT_EQ(alias.call_direction, CallDirection::Outbound);
    EXPECT_FALSE(alias.enable_healthcheck);
    // A TOML key repeated at the top level is an error, even with a value of the right type.
    EXPECT_FALSE(parse_project_toml("name = \"a\"\nname = \"b\"").ok());
}

TEST(ProjectConfigRead, OlderJsonFormKeyedAndPositional) {
    // The JSON form ignores unknown keys, treats null as unset, and accepts whitespace around the
    // value.
    auto keyed = parse_project_json(
                     "  {\"name\": \"a\", \"tier\": null, \"campaign_type\": \"inbound\", "
                     "\"replicas\": 3, \"extra\": {\"x\": 1}}\n")
                     .value();
    EXPECT_EQ(keyed.name, "a");
    EXPECT_FALSE(keyed.tier);
    EXPECT_EQ(keyed.call_direction, CallDirection::Inbound);
    EXPECT_EQ(keyed.replicas, 3u);

    // A JSON array is read by position. Eight elements fill the leading fields and leave `command`
    // and the healthcheck at their defaults; seven elements are refused.
    auto eight =
        parse_project_json("[null, \"org\", \"n\", \"outbound\", null, null, \"velto-lite\", 2]")
            .value();
    EXPECT_EQ(eight.org_id, "org");
    EXPECT_EQ(eight.replicas, 2u);
    EXPECT_TRUE(eight.command.empty());
    EXPECT_FALSE(eight.enable_healthcheck);

    // In the full eleven-element form, the ninth element is `command`, the tenth `args` and the
    // eleventh the healthcheck flag.
    auto eleven =
        parse_project_json("[null, null, null, null, null, null, null, null, [\"x\"], [], true]")
            .value();
    EXPECT_EQ(eleven.command, std::vector<std::string>{"x"});
    EXPECT_TRUE(eleven.enable_healthcheck);

    struct Case {
        std::string json;
        std::string error;
    };
    const std::vector<Case> failures = {
        {"[null, null, null, null, null, null, null]",
         "invalid length 7, expected struct ProjectConfig with 11 elements"},
        {"{\"name\": \"a\", \"name\": \"b\"}", "duplicate field `name`"},
        {"{\"call_direction\": \"inbound\", \"campaign_type\": \"inbound\"}",
         "duplicate field `call_direction`"},
        {"{\"replicas\": -2}", "invalid value: integer `-2`, expected u32"},
        {"\"text\"", "invalid type: string \"text\", expected struct ProjectConfig"},
    };
    for (const auto& c : failures) {
        auto got = parse_project_json(c.json);
        ASSERT_FALSE(got.ok()) << c.json;
        EXPECT_EQ(got.error_text(), c.error) << c.json;
    }
    // Repeated unknown keys are no error; trailing text after the value is.
    EXPECT_TRUE(parse_project_json("{\"x\": 1, \"x\": 2}").ok());
    EXPECT_FALSE(parse_project_json("{} x").ok());
}

TEST(ProjectConfigFile, LoadPrefersTomlAndSaveRetiresTheOlderFile) {
    TempDir dir;
    dir.write(".velto", "{\"name\": \"from-json\"}");
    dir.write("velto.toml", "name = \"from-toml\"\nunknown_key = 1\n");
    // When both files exist, the TOML wins. Its unknown key is dropped on the next save.
    auto cfg = load_project_config(dir.path()).value();
    EXPECT_EQ(cfg.name, "from-toml");
    ASSERT_TRUE(save_project_config(dir.path(), cfg).ok());
    // The save removes .velto, so a later load can no longer fall back to the old JSON.
    EXPECT_FALSE(dir.exists(".velto"));
    EXPECT_EQ(dir.read("velto.toml"), "name = \"from-toml\"\nenable_healthcheck = false\n");
}

TEST(ProjectConfigFile, BrokenTomlIsReportedAndTheJsonIsNotUsed) {
    TempDir dir;
    dir.write(".velto", "{\"name\": \"good\"}");
    dir.write("velto.toml", "name = \n");
    // A broken velto.toml is an error even though a valid .velto exists. The message is `Invalid`,
    // the path, then the parser's own text.
    auto got = load_project_config(dir.path());
    ASSERT_FALSE(got.ok());
    std::string prefix = "Invalid " + (dir.path() / "velto.toml").string() + ": ";
    EXPECT_EQ(got.error_text().substr(0, prefix.size()), prefix);

    // Bytes that are not UTF-8 fail at the read step, which carries a different prefix than a
    // parse error.
    dir.write("velto.toml", std::string("name = \"\xff\"\n"));
    got = load_project_config(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(), "Failed to read " + (dir.path() / "velto.toml").string() +
                                    ": stream did not contain valid UTF-8");
}

TEST(ProjectConfigFile, DeeplyNestedOlderFileIsRefusedNotACrash) {
    TempDir dir;
    dir.write(".velto", "{\"name\":\"a\",\"command\":" + std::string(100'000, '[') +
                            std::string(100'000, ']') + "}");
    // Loading must stop at 128 levels of nesting with an error, rather than descend all 100000.
    auto got = load_project_config(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(),
              "Invalid " + (dir.path() / ".velto").string() + ": nesting deeper than 128 levels");
}

TEST(ProjectConfigFile, SomethingOtherThanAFileUnderTheNameFailsToRead) {
    // A FIFO would block a plain read forever; a folder cannot be read at all.
    struct Case {
        std::string name;
        bool fifo;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"velto.toml", true, "not a regular file"},
        {".velto", true, "not a regular file"},
        {"velto.toml", false, "Is a directory (os error 21)"},
    };
    // Each case gets its own folder, because a FIFO or folder left under either name would change
    // the next case.
    for (const auto& c : cases) {
        TempDir dir;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo((dir.path() / c.name).c_str(), 0600), 0);
        } else {
            fs::create_directory(dir.path() / c.name);
        }
        auto got = load_project_config(dir.path());
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error_text(),
                  "Failed to read " + (dir.path() / c.name).string() + ": " + c.error);
    }
}

TEST(ProjectConfigFile, SaveFollowsTheUmaskAndKeepsTheModeOfAnExistingFile) {
    TempDir dir;
    // The umask of 077 applies only to the first save, so the new file comes out 0600. The second
    // save must keep the 0664 set by hand, not apply the restored umask.
    const mode_t saved_mask = ::umask(077);
    auto first = save_project_config(dir.path(), new_project_config());
    ::umask(saved_mask);
    ASSERT_TRUE(first.ok());
    auto perms = [&] {
        return fs::status(dir.path() / "velto.toml").permissions() & fs::perms::mask;
    };
    EXPECT_EQ(perms(), fs::perms(0600));
    fs::permissions(dir.path() / "velto.toml", fs::perms(0664));
    ASSERT_TRUE(save_project_config(dir.path(), new_project_config()).ok());
    EXPECT_EQ(perms(), fs::perms(0664));
}

TEST(ProjectConfigFile, SaveThroughALinkWritesTheSharedFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "shared");
    fs::create_directories(dir.path() / "app");
    dir.write("shared/velto.toml", "name = \"old\"\n");
    // The link is relative to its own folder. After the save it must still be a link, and its
    // target must hold the new text.
    fs::create_symlink("../shared/velto.toml", dir.path() / "app" / "velto.toml");
    dir.write("app/.velto", "{}");
    ProjectConfig cfg = load_project_config(dir.path() / "app").value();
    cfg.name = "new";
    ASSERT_TRUE(save_project_config(dir.path() / "app", cfg).ok());
    EXPECT_TRUE(fs::is_symlink(dir.path() / "app" / "velto.toml"));
    EXPECT_EQ(dir.read("shared/velto.toml"), "name = \"new\"\nenable_healthcheck = false\n");
    EXPECT_FALSE(dir.exists("app/.velto"));
}

TEST(ProjectConfigFile, OlderFileAloneMigratesOnSave) {
    TempDir dir;
    // An empty `command` list counts as unset, so only `call_direction` and the healthcheck reach
    // the file.
    dir.write(".velto", "{\"campaign_type\": \"outbound\", \"command\": []}");
    auto cfg = load_project_config(dir.path()).value();
    ASSERT_TRUE(save_project_config(dir.path(), cfg).ok());
    EXPECT_FALSE(dir.exists(".velto"));
    EXPECT_EQ(dir.read("velto.toml"),
              "call_direction = \"outbound\"\nenable_healthcheck = false\n");
}

// A project file that is a FIFO gets the save written into it; an older file that is no file
// at all (a FIFO, a folder) stays, while a link under the older name goes without its target.
TEST(ProjectConfigFile, SaveWritesIntoAFifoAndRetiresOnlyAnOlderFileOrLink) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "velto.toml").c_str(), 0644), 0);
    // Opened without waiting, so the save's open finds its reader at once.
    int reader = ::open((dir.path() / "velto.toml").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::mkfifo((dir.path() / ".velto").c_str(), 0644), 0);
    ASSERT_TRUE(save_project_config(dir.path(), new_project_config()).ok());
    char buf[256];
    ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    ASSERT_GT(n, 0);
    // The reader gets the serialized text, and lstat then shows that both names are still FIFOs.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "enable_healthcheck = true\n");
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path() / "velto.toml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat((dir.path() / ".velto").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    TempDir other;
    fs::create_directory(other.path() / ".velto");
    // A folder named .velto does not make the save fail.
    ASSERT_TRUE(save_project_config(other.path(), new_project_config()).ok());
    EXPECT_TRUE(fs::is_directory(other.path() / ".velto"));
    other.write("old.json", "{}");
    fs::remove(other.path() / ".velto");
    fs::create_symlink("old.json", other.path() / ".velto");
    ASSERT_TRUE(save_project_config(other.path(), new_project_config()).ok());
    EXPECT_FALSE(fs::is_symlink(other.path() / ".velto"));
    EXPECT_TRUE(other.exists("old.json"));
}

TEST(ProjectConfigFile, MissingFileAndFailedSave) {
    TempDir dir;
    auto got = load_project_config(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(), "No velto.toml config found in " + dir.path().string());

    // A save into a folder that does not exist fails and creates nothing.
    auto missing = dir.path() / "nope";
    // The parent folder is not created, and the error names the target file's path.
    auto saved = save_project_config(missing, new_project_config());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(
        saved.error_text().rfind("Failed to write " + (missing / "velto.toml").string() + ": ", 0),
        0u);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ProjectConfigFile, FailedSaveKeepsTheOlderFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    // A folder in the place of velto.toml makes the final rename fail.
    fs::create_directories(dir.path() / "velto.toml" / "inner");
    dir.write(".velto", "{}");
    auto saved = save_project_config(dir.path(), new_project_config());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(
        saved.error_text().rfind("Failed to write " + (dir.path() / "velto.toml").string(), 0), 0u);
    // The older file is untouched and only the two original names remain, so nothing temporary was
    // left behind by the failed rename.
    EXPECT_EQ(dir.read(".velto"), "{}");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".velto", "velto.toml"}));
}

TEST(ProjectIds, AcceptedFormsAreKeptAsReceived) {
    // Accepted forms are bare, upper case without dashes, braced, and urn:uuid. Each is returned
    // exactly as given, without normalising.
    const std::vector<std::string> good = {
        kId,
        "3f2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a",
        "kx-3F2B8C1E7D4A4B6E9C2F1A5E8D7B6C4A",
        "kx-{3f2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a}",
        "urn:uuid:3f2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a",
    };
    for (const auto& id : good)
        EXPECT_EQ(parse_project_id(id).value(), id);
    // Refused ids cover empty or too short input, a changed digit at the version position,
    // misplaced dashes, a non-hex character, an upper-case prefix and an unclosed brace.
    const std::vector<std::string> bad = {
        "",
        "kx-",
        "kx-1234",
        "kx-3f2b8c1e-7d4a-1b6e-9c2f-1a5e8d7b6c4a",
        "kx-3f2b8c1e7d4a-4b6e-9c2f-1a5e8d7b6c4a-",
        "kx-3g2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a",
        "KX-3f2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a",
        "kx-{3f2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a",
    };
    for (const auto& id : bad)
        EXPECT_EQ(parse_project_id(id).error_text(),
                  "invalid project id: " + id + " (expected form: kx-...)");
}

TEST(ProjectIds, NewIdsAreLowerCaseVersionFourAndFresh) {
    auto a = new_project_id();
    auto b = new_project_id();
    EXPECT_NE(a, b);
    // 39 characters are the `kx-` prefix plus a 36-character UUID. With the prefix counted, index
    // 17 is the version digit and index 22 the variant digit.
    ASSERT_EQ(a.size(), 39u);
    EXPECT_EQ(a.substr(0, 3), "kx-");
    EXPECT_EQ(a[17], '4');
    EXPECT_NE(std::string("89ab").find(a[22]), std::string::npos);
    for (char c : a.substr(3))
        EXPECT_TRUE(c == '-' || (std::isxdigit(c) && !std::isupper(c)));
    EXPECT_TRUE(parse_project_id(a).ok());
}

TEST(ProjectNames, Normalisation) {
    struct Case {
        std::string input;
        std::string result;  // or the error text
        bool ok;
    };
    const std::string too_long(129, 'a');
    const std::string longest(128, 'a');
    const std::vector<Case> cases = {
        {"  My Cool_Agent!!  ", "my-cool_agent", true},
        {"__Agent__", "agent", true},
        {"\u00dcber", "ber", true},
        {"a--b  c", "a-b-c", true},
        {"\u212Aelvin", "kelvin", true},
        {"\u0130stanbul", "i-stanbul", true},
        // A broken byte sequence is one character: the letter after it is kept.
        {"x\xC3"
         "Agent",
         "x-agent", true},
        {"\xF0\x9F"
         "ab",
         "ab", true},
        {longest, longest, true},
        {"123abc", "project name must start with a letter", false},
        {"_9", "project name must start with a letter", false},
        {"!!!", "project name must contain at least one alphanumeric character", false},
        {"", "project name must contain at least one alphanumeric character", false},
        {too_long, "project name must be 128 characters or fewer", false},
    };
    for (const auto& c : cases) {
        auto got = normalize_project_name(c.input);
        if (c.ok) {
            EXPECT_EQ(got.value(), c.result) << c.input;
        } else {
            ASSERT_FALSE(got.ok()) << c.input;
            EXPECT_EQ(got.error_text(), c.result) << c.input;
        }
    }
}

TEST(ProjectDir, Resolution) {
    // No argument means the current folder. A given path comes back as given, with a link to a
    // folder left unresolved. A file or a missing path each gets its own message.
    EXPECT_EQ(resolve_project_dir(std::nullopt).value(), fs::path("."));
    TempDir dir;
    dir.write("file", "x");
    fs::create_directory_symlink(dir.path(), dir.path() / "link");
    EXPECT_EQ(resolve_project_dir(dir.path().string()).value(), dir.path());
    EXPECT_EQ(resolve_project_dir((dir.path() / "link").string()).value(), dir.path() / "link");
    auto file = (dir.path() / "file").string();
    EXPECT_EQ(resolve_project_dir(file).error_text(), "'" + file + "' is not a directory");
    auto none = (dir.path() / "none").string();
    EXPECT_EQ(resolve_project_dir(none).error_text(), "No such directory: '" + none + "'");
}

}  // namespace
}  // namespace velto
