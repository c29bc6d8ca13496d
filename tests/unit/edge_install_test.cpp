/*
 * Tests the edge installer's building blocks: parsing and checking the service's download
 * description, and turning service error bodies into terminal-ready messages. It also covers
 * joining service-given file names under a folder, the download URL rules, partial-download paths,
 * Python version parsing, the PATH hint, model presence checks, SHA-256 digests, the install
 * folders and the download progress line. Most tests are tables of input against exact output. The
 * filesystem cases use TempDir and mkfifo to build the file types being judged. The progress-line
 * cases fix the column layout, so any change to padding or colour escapes shows up here.
 */
#include "edge/install.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "edge/progress.h"
#include "libs/sha256.h"
#include "scaffold_test_support.h"
#include "ui/output.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_text;

// Optional members may be null or absent, and wheels defaults to an empty list. Digests are
// optional per entry, and unknown members such as "extra" are ignored.
TEST(DownloadInfo, ReadsEveryFieldAndTheOptionalDigests) {
    auto info = parse_download_info(R"({
        "bin_url": "https://cdn.example/velto-edge",
        "audio_url": null,
        "models": [{"name": "kws/model.onnx", "url": "https://cdn.example/m", "sha256": "ab"}],
        "licenses": [{"name": "MIT.txt", "url": "https://cdn.example/l"}],
        "notices_url": "https://cdn.example/n",
        "bin_sha256": "cd",
        "extra": {"ignored": true}
    })");
    ASSERT_TRUE(info) << info.error_text();
    EXPECT_EQ(info->bin_url, "https://cdn.example/velto-edge");
    EXPECT_FALSE(info->audio_url);
    ASSERT_EQ(info->models.size(), 1u);
    EXPECT_EQ(info->models[0].name, "kws/model.onnx");
    EXPECT_EQ(info->models[0].sha256, "ab");
    EXPECT_TRUE(info->wheels.empty());
    ASSERT_EQ(info->licenses.size(), 1u);
    EXPECT_FALSE(info->licenses[0].sha256);
    EXPECT_EQ(info->notices_url, "https://cdn.example/n");
    EXPECT_EQ(info->bin_sha256, "cd");
}

// The array form gives members by position; here the second element lands in audio_url and the
// third is the models list, whose entries are themselves [name, url] pairs.
TEST(DownloadInfo, ArrayFormsAreRecordsInFieldOrder) {
    auto info = parse_download_info(
        R"(["https://a/bin", "https://a/audio", [["m.onnx", "https://a/m"]], [], [], null])");
    ASSERT_TRUE(info) << info.error_text();
    EXPECT_EQ(info->audio_url, "https://a/audio");
    ASSERT_EQ(info->models.size(), 1u);
    EXPECT_EQ(info->models[0].url, "https://a/m");
}

// Each failure names its member: missing, of the wrong type, or given twice, both at the top level
// and inside a list entry. A non-object top level is refused as not a map.
TEST(DownloadInfo, BadDescriptionsNameTheirFault) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"bin_url": "https://a/b"})", "missing field `models`"},
        {R"({"models": []})", "missing field `bin_url`"},
        {R"({"bin_url": 3, "models": []})", "invalid type for `bin_url`: expected a string"},
        {R"({"bin_url": "https://a/b", "models": [{"name": "m"}]})", "missing field `url`"},
        {R"({"bin_url": "https://a/b", "models": {}})",
         "invalid type for `models`: expected a sequence"},
        {R"({"bin_url": "https://a/b", "bin_url": "https://a/c", "models": []})",
         "duplicate field `bin_url`"},
        {R"({"bin_url": "https://a/b", "models": [{"name": "m", "name": "n", "url": "u"}]})",
         "duplicate field `name`"},
        {R"("text")", "invalid type: expected a map"},
    };
    for (const auto& c : cases) {
        auto info = parse_download_info(c.body);
        ASSERT_FALSE(info) << c.body;
        EXPECT_EQ(info.error_text(), c.error) << c.body;
    }
    // Text that isn't JSON at all fails too.
    EXPECT_FALSE(parse_download_info("{not json"));
}

// A string detail is used directly, then an object detail's message string. Anything else falls
// back to the whole body, even an empty one.
TEST(ApiErrorBody, DetailTextOrMessageElseTheWholeBody) {
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"detail": "platform not offered"})", "platform not offered"},
        {R"({"detail": {"message": "slow down", "code": 7}})", "slow down"},
        {R"({"detail": {"code": 7}})", R"({"detail": {"code": 7}})"},
        {R"({"detail": 5})", R"({"detail": 5})"},
        {R"(["detail"])", R"(["detail"])"},
        {"Bad Gateway", "Bad Gateway"},
        {"", ""},
        // Shown after "Error:": the message stays one line, a whole body keeps its lines, and
        // neither can drive the terminal.
        {R"({"detail": "gone\u001b[2J\nnow\u202e"})", "gone\uFFFD[2J\uFFFDnow\uFFFD"},
        {R"({"detail": {"message": "slow\tdown\u0007"}})", "slow\uFFFDdown\uFFFD"},
        {"<h1>Bad\x1b]0;x\x07</h1>\r\n<p>Gateway</p>",
         "<h1>Bad\uFFFD]0;x\uFFFD</h1>\n<p>Gateway</p>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_api_error_body(c.body), c.message) << c.body;
}

// Names may hold subfolders, and ".." inside a component ("a..b"), or a leading "./". An empty
// name, ".", an absolute path and any ".." component are refused, even "kws/..", which would
// resolve back to the folder itself.
TEST(ServiceFileNames, StayInsideTheirFolder) {
    const fs::path folder = "/opt/edge/models";
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {
        {"model.onnx", true},
        {"kws/hey.onnx", true},
        {"./model.onnx", true},
        {"a..b.onnx", true},
        {"", false},
        {".", false},
        {"/etc/passwd", false},
        {"../escape", false},
        {"kws/../../escape", false},
        {"kws/..", false},
        {"..", false},
    };
    for (const auto& c : cases) {
        auto joined = join_service_name(folder, c.name);
        EXPECT_EQ(joined.ok(), c.allowed) << c.name;
        // For these plain names the refusal quotes the name unchanged.
        if (!c.allowed && !joined) {
            EXPECT_EQ(joined.error_text(),
                      std::string("refusing unsafe file name from the service: ") + c.name);
        }
        if (joined) {
            // An accepted name is joined as given, with "./" kept, not normalised.
            EXPECT_EQ(*joined, folder / c.name);
        }
    }
}

// Such a name would reach the terminal unchanged in uv's messages about the file; the refusal
// shows it through the gate.
TEST(ServiceFileNames, RefusedWhenTheTerminalGateWouldChangeThem) {
    // Each bad name sits second, after an acceptable one, so the check has to scan the whole
    // wheels list. In the message every listed character, the stray byte and the NUL are each
    // shown as U+FFFD.
    const std::string fffd = "\uFFFD";
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"w\x1b[2J.whl", "w" + fffd + "[2J.whl"},
        {"w\x1b]52;c;eA==\x07.whl", "w" + fffd + "]52;c;eA==" + fffd + ".whl"},
        {"one\ntwo.whl", "one" + fffd + "two.whl"},
        {"a\tb.whl", "a" + fffd + "b.whl"},
        {"a\u2028b.whl", "a" + fffd + "b.whl"},
        {"a\u202Eb.whl", "a" + fffd + "b.whl"},
        {"a\xC2\x9B"
         "b.whl",
         "a" + fffd + "b.whl"},
        {"a\xFF"
         "b.whl",
         "a" + fffd + "b.whl"},
        {std::string("a\0b.whl", 7), "a" + fffd + "b.whl"},
    };
    for (const auto& c : cases) {
        DownloadInfo info;
        info.bin_url = "https://a/bin";
        info.wheels = {{"ok.whl", "https://a/ok", std::nullopt},
                       {c.name, "https://a/w", std::nullopt}};
        auto checked = check_download_info(info);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error_text(), "refusing unsafe file name from the service: " + c.shown);
    }
    // Any other script is fine.
    EXPECT_TRUE(join_service_name("/opt/edge/models", "mod\u00e8le-\u65e5\u672c.onnx"));
}

TEST(ServiceFileNames, RefusedInAnyListBeforeAnythingIsFetched) {
    DownloadInfo info;
    info.bin_url = "https://a/bin";
    info.wheels = {{"../../.bashrc", "https://a/w", std::nullopt}};
    // check_download_info gets only the description and already refuses the name, with no
    // destination folder involved.
    auto checked = check_download_info(info);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error_text(), "refusing unsafe file name from the service: ../../.bashrc");
}

TEST(DownloadUrls, HttpsOrLoopbackOnly) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://cdn.example/velto-edge?sig=1", true},
        {"http://127.0.0.1:4000/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:80/x", true},
        {"http://cdn.example/x", false},
        {"http://127.0.0.1.evil.example/x", false},
        {"http://user@127.0.0.1/x", false},
        {"ftp://cdn.example/x", false},
        {"file:///etc/passwd", false},
        {"HTTPS://cdn.example/x", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_allowed_download_url(c.url), c.allowed) << c.url;

    // check_download_info applies the same rule to bin_url and names velto-edge in its message.
    DownloadInfo info;
    info.bin_url = "http://cdn.example/velto-edge";
    auto checked = check_download_info(info);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error_text(), "refusing to download velto-edge over an insecure connection");
}

// The last extension is replaced by .part, or .part is appended when there is none, so
// "bundle.tar.gz" gives "bundle.tar.part".
TEST(PartialPath, ExtensionReplacedByPart) {
    struct Case {
        const char* dest;
        const char* partial;
    } cases[] = {
        {"/b/velto-edge", "/b/velto-edge.part"},
        {"/m/model.onnx", "/m/model.part"},
        {"/m/bundle.tar", "/m/bundle.part"},
        {"/m/bundle.tar.gz", "/m/bundle.tar.part"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(partial_path(c.dest), fs::path(c.partial)) << c.dest;
}

// Only the leading major.minor is read, and a patch part is ignored. Each number must fit a u32,
// and a leading '+' is tolerated. A leading space, a minus sign, a text prefix, or a missing or
// non-numeric minor gives nullopt.
TEST(PythonVersion, MajorAndMinorOnly) {
    using V = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        const char* text;
        V version;
    } cases[] = {
        {"3.13", V{{3, 13}}},           {"3.13.1", V{{3, 13}}},
        {"+3.+9", V{{3, 9}}},           {"4294967295.0", V{{4294967295u, 0}}},
        {"4294967296.0", std::nullopt}, {"3", std::nullopt},
        {"3.", std::nullopt},           {"python3.12", std::nullopt},
        {"3.x", std::nullopt},          {" 3.13", std::nullopt},
        {"-3.13", std::nullopt},        {"/usr/bin/python3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_python_version(c.text), c.version) << c.text;
}

// The hint appears unless PATH holds the folder as an exact entry. A trailing slash or an empty
// PATH still yields it, in yellow, with an export line to copy.
TEST(PathHint, OnlyAnExactEntryCounts) {
    EXPECT_FALSE(path_hint("/usr/bin:/home/u/.velto/bin:/bin", "/home/u/.velto/bin"));
    auto hint = path_hint("/usr/bin:/home/u/.velto/bin/", "/home/u/.velto/bin");
    ASSERT_TRUE(hint);
    EXPECT_EQ(*hint,
              "\x1b[33m\nAdd /home/u/.velto/bin to your PATH:\n  export "
              "PATH=\"/home/u/.velto/bin:$PATH\"\x1b[39m");
    EXPECT_TRUE(path_hint("", "/home/u/.velto/bin"));
}

// A model counts as present only as a non-empty regular file; an empty file, a missing one, a
// folder and a FIFO all count as missing.
TEST(ModelFiles, EmptyOrAbsentCountAsMissing) {
    TempDir dir;
    write_text(dir / "full.onnx", "weights");
    write_text(dir / "empty.onnx", "");
    EXPECT_FALSE(model_file_missing(dir.path(), "full.onnx"));
    EXPECT_TRUE(model_file_missing(dir.path(), "empty.onnx"));
    EXPECT_TRUE(model_file_missing(dir.path(), "absent.onnx"));
    EXPECT_TRUE(model_file_missing(dir.path(), "../full.onnx"));
    // Only a regular file counts: a folder or a FIFO under a model's name is still missing.
    fs::create_directory(dir / "folder.onnx");
    ASSERT_EQ(::mkfifo((dir / "fifo.onnx").c_str(), 0600), 0);
    EXPECT_TRUE(model_file_missing(dir.path(), "folder.onnx"));
    EXPECT_TRUE(model_file_missing(dir.path(), "fifo.onnx"));
}

TEST(Sha256, KnownDigestsInMemoryAndFromFiles) {
    // Fixed digests for the empty string and "abc" pin the in-memory path.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TempDir dir;
    // Larger than one read piece, so the pieces are chained.
    std::string big(200000, 'x');
    write_text(dir / "big", big);
    auto digest = sha256_file_hex(dir / "big");
    ASSERT_TRUE(digest);
    // The file digest must equal the in-memory one for the same bytes.
    EXPECT_EQ(*digest, sha256_hex(big));
    EXPECT_FALSE(sha256_file_hex(dir / "absent"));
    // Refused at once rather than read: a FIFO with no writer would block the digest forever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(sha256_file_hex(dir / "fifo"));
    // A folder is refused as well, like the FIFO.
    EXPECT_FALSE(sha256_file_hex(dir.path()));
}

// The install home is a .velto folder directly under XDG_CONFIG_HOME, with bin and models beneath
// it. The variable's old value, or its absence, is restored so later tests see the same
// environment.
TEST(EdgeHome, BesideTheConfigFolder) {
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(*edge_home(), dir.path() / ".velto");
    EXPECT_EQ(*default_bin_dir(), dir.path() / ".velto" / "bin");
    EXPECT_EQ(*default_models_dir(), dir.path() / ".velto" / "models");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

TEST(DownloadLine, BarWithKnownLengthElseSpinner) {
    // The label is padded to a fixed width before the bar, so every bar starts in the same column.
    const std::string head = "  velto-edge" + std::string(30, ' ') + " ";
    const std::string cyan = "\x1b[36m", reset = "\x1b[39m", dim = "\x1b[2m", plain = "\x1b[0m";
    // The bar is 30 cells in cyan: '=' for done, a '>' head, and a dim remainder. It is followed
    // by received/total, the rate and the time left. Worked case: 1024 of 2048 bytes fills 15
    // cells, plus the head, plus 14 blanks. At 1 KiB/s the remaining 1 KiB takes 1s. With a total
    // of 0 the bar and time give way to a spinner frame and the rate.
    struct Case {
        std::uint64_t received, total;
        double seconds;
        std::string line;
    } cases[] = {
        {0, 2048, 0.0,
         head + "[" + cyan + ">" + reset + dim + std::string(29, ' ') + plain +
             "]        0 B/2.00 KiB (0 B/s, 0s)"},
        {1024, 2048, 1.0,
         head + "[" + cyan + std::string(15, '=') + ">" + reset + dim + std::string(14, ' ') +
             plain + "]   1.00 KiB/2.00 KiB (1.00 KiB/s, 1s)"},
        // More bytes than announced never draws past the end of the bar.
        {4096, 2048, 2.0,
         head + "[" + cyan + std::string(30, '=') + reset + dim + plain +
             "]   4.00 KiB/2.00 KiB (2.00 KiB/s, 0s)"},
        {1536, 0, 1.0, head + "\xe2\xa0\x81 1.50 KiB (1.50 KiB/s)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_download_line("velto-edge", c.received, c.total, c.seconds, 0), c.line);
    // Below 1024 bytes the count is shown whole, with no decimals.
    EXPECT_EQ(human_bytes(1023), "1023 B");
}

TEST(DownloadLine, LabelsArePaddedToTheSameColumns) {
    // Wide characters take two columns each, a skin tone and a combining mark none of their
    // own: every bar starts where the plain label's does.
    const std::string plain =
        render_download_line("velto-1.0-py3-none-any.whl", 0, 10, 0.0, 0).str();
    // The bar's column is the display width of everything before '['.
    const std::size_t bar = display_width(plain.substr(0, plain.find('[')));
    for (const char* label : {"\u4e16\u754c\u4e16\u754c\u4e16\u754c-1.0-py3-none-any.whl",
                              "\U0001F44D\U0001F3FD-notices.txt", "cafe\u0301-licence.txt"}) {
        const std::string line = render_download_line(std::string_view(label), 0, 10, 0.0, 0).str();
        EXPECT_EQ(display_width(line.substr(0, line.find('['))), bar) << label;
    }
    // 5 << 30 bytes is exactly 5 GiB, shown with two decimals.
    EXPECT_EQ(human_bytes(5ull << 30), "5.00 GiB");
}

}  // namespace
}  // namespace velto
