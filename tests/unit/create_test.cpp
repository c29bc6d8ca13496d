/*
 * Tests for the project-creation helpers. They cover how a target folder is expanded, named, shown
 * and turned into a shell word for the suggested commands, and when the create flags count as
 * empty. The path helpers are checked against tables with a fixed working directory. The
 * shell-word output is also run through real bash and zsh to prove it reads back as the folder's
 * bytes. The docs download is checked against a LoopbackHttpServer, writing into a TempDir per
 * case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/utf8.h"
#include "create/create.h"
#include "loopback_http_server.h"
#include "platform/process.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {

using testing_support::LoopbackHttpServer;
using testing_support::read_text;
using testing_support::TempDir;

// Only a leading "~/" is expanded. A bare "~", "~user" and a tilde later in the path stay literal,
// and with no home directory nothing changes.
TEST(CreatePaths, HomeExpansionOnlyForTildeSlash) {
    const std::filesystem::path home = "/home/ada";
    EXPECT_EQ(expand_home("~/agents/one", home), "/home/ada/agents/one");
    EXPECT_EQ(expand_home("~/", home), "/home/ada/");
    EXPECT_EQ(expand_home("~", home), "~");
    EXPECT_EQ(expand_home("~ada/x", home), "~ada/x");
    EXPECT_EQ(expand_home("./~/x", home), "./~/x");
    EXPECT_EQ(expand_home("~/x", std::nullopt), "~/x");
}

TEST(CreatePaths, LastComponent) {
    struct Case {
        const char* path;
        std::optional<std::string> last;
    };
    // The path is read after dropping "." parts and trailing slashes, so "a//b/." gives b. Paths
    // that end up as ".", "..", the root or empty have no usable last name.
    const Case cases[] = {
        {"my-agent", "my-agent"},
        {"a/b/My Agent", "My Agent"},
        {"a/b/", "b"},
        {"a//b/.", "b"},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"./x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_path_component(c.path), c.last) << c.path;
}

TEST(CreatePaths, ShownAndRunPaths) {
    const std::filesystem::path cwd = "/work/projects";
    struct Case {
        const char* path;
        const char* shown;
        const char* run;
    };
    // A path under cwd is shown relative and normalized. Matching goes by whole components, so
    // /work/projectsX is not under /work/projects. Relative paths gain "./" unless they already
    // have it or are ".". Words with shell-special characters go in single quotes, with each quote
    // written as '"'"'.
    const Case cases[] = {
        {"my-agent", "my-agent", "./my-agent"},
        {"./my-agent", "./my-agent", "./my-agent"},
        {"/work/projects/my-agent", "my-agent", "./my-agent"},
        {"/work/projects//deep/./x", "deep/x", "./deep/x"},
        {"/work/projects", "", "./"},
        {"/work/projectsX/a", "/work/projectsX/a", "/work/projectsX/a"},
        {"/elsewhere/a", "/elsewhere/a", "/elsewhere/a"},
        {".", ".", "."},
        {"My Agent", "My Agent", "'./My Agent'"},
        {"it's", "it's", "'./it'\"'\"'s'"},
        {"/work/projects/a b", "a b", "'./a b'"},
        {"$(rm -rf ~)", "$(rm -rf ~)", "'./$(rm -rf ~)'"},
        // What the terminal gate would replace goes in $'...' escapes, a byte at a time where
        // it is no line break or tab; everything else stays in single quotes.
        {"x'\n\"y", "x'\n\"y", "'./x'\"'\"$'\\n''\"y'"},
        {"a\tb\r", "a\tb\r", "'./a'$'\\t''b'$'\\r'"},
        {"\x1b]52;c;eA==\x07", "\x1b]52;c;eA==\x07", "'./'$'\\x1B'']52;c;eA=='$'\\x07'"},
        {"a\x7f\xc2\x85", "a\x7f\xc2\x85", "'./a'$'\\x7F\\xC2\\x85'"},
        {"bad\xff\xe2\x80", "bad\xff\xe2\x80", "'./bad'$'\\xFF\\xE2\\x80'"},
        {"ab\u202Elive", "ab\u202Elive", "'./ab'$'\\xE2\\x80\\xAE''live'"},
        {"one\u2028two", "one\u2028two", "'./one'$'\\xE2\\x80\\xA8''two'"},
        {"caf\u00e9 \u65e5", "caf\u00e9 \u65e5", "'./caf\u00e9 \u65e5'"},
        {"'", "'", "'./'\"'\""},
    };
    for (const auto& c : cases) {
        const std::string shown = shown_project_path(c.path, cwd);
        EXPECT_EQ(shown, c.shown) << c.path;
        EXPECT_EQ(run_project_path(shown), c.run) << c.path;
    }
    EXPECT_EQ(shown_project_path("/work/projects/a", std::nullopt), "/work/projects/a");
}

// The suggested commands are pasted into a shell: each folder's word must read back as the
// folder's bytes there (ill-formed ones too), and pass the terminal gate unchanged.
TEST(CreatePaths, RunPathsReadBackInRealShells) {
    const std::string names[] = {
        "x'\n\"y",
        "a\tb\rc",
        "\x1b]52;c;eA==\x07",
        "del\x7f\xc2\x85",
        "bad\xff\xfe",
        "cut\xe2\x80",
        "\xc0\xaf\xed\xa0\x80",
        "ab\u202Elive",
        "ls\u2028ps\u2029",
        "caf\u00e9 $(id) *",
        "'",
    };
    int shells = 0;
    for (const char* shell : {"bash", "zsh"}) {
        // Missing shells are skipped. The test only skips, at the end, when neither shell exists.
        if (!platform::find_in_path(shell)) continue;
        ++shells;
        for (const std::string& name : names) {
            const std::string word = run_project_path(name);
            // The word must already pass the terminal gate unchanged, so printing the suggestion
            // never alters it.
            EXPECT_EQ(terminal_safe(word), word) << word;
            platform::ProcessSpec spec;
            spec.program = shell;
            spec.args = {"-c", "printf %s " + word};
            // Fixes the locale, so how the shell reads the $'…' byte escapes does not depend on
            // the host.
            spec.env = {{"LC_ALL", "C.UTF-8"}};
            auto out = platform::run_captured(spec);
            ASSERT_TRUE(out) << shell;
            EXPECT_TRUE(out->status.success()) << shell << ": " << out->err;
            // printf %s prints the word exactly as the shell expanded it, so this compares the
            // shell's reading with the folder's raw bytes.
            EXPECT_EQ(out->out, "./" + name) << shell << ": " << word;
        }
    }
    if (shells == 0) GTEST_SKIP() << "neither bash nor zsh is installed";
}

TEST(CreateFlagsEmpty, NumericZeroCountsAsAbsent) {
    // Zero in a numeric flag counts as not set, so only a non-zero value, a phone or origin
    // numbers make the flags non-empty.
    CreateFlags flags;
    EXPECT_TRUE(create_flags_empty(flags));
    flags.max_attempts = 0;
    flags.max_concurrency = 0;
    flags.retry_delay_s = 0;
    EXPECT_TRUE(create_flags_empty(flags));
    flags.retry_delay_s = 5;
    EXPECT_FALSE(create_flags_empty(flags));
    CreateFlags phone;
    phone.phone = "any";
    EXPECT_FALSE(create_flags_empty(phone));
    CreateFlags origin;
    origin.origin_numbers = {"buy"};
    EXPECT_FALSE(create_flags_empty(origin));
}

TEST(CreateDocs, StandardKeepsAnyBodyOnDeviceRefusesErrorPages) {
    LoopbackHttpServer server;
    // Only /docs/ok.md is routed. The expected "no route" body shows what the server answers for
    // any other path.
    server.route("/docs/ok.md", 200, "# Docs\n");
    struct Case {
        const char* label;
        bool edge;
        std::string path;
        std::optional<std::string> file;
    };
    // The standard download writes whatever body comes back, even from an unrouted path. The
    // on-device download writes nothing in that case. Both write velto-docs.md in the target
    // folder.
    const Case cases[] = {
        {"standard, found", false, "/docs/ok.md", "# Docs\n"},
        {"standard, error page is still written", false, "/docs/missing.md", "no route"},
        {"on-device, found", true, "/docs/ok.md", "# Docs\n"},
        {"on-device, error page", true, "/docs/missing.md", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh directory per case, so one case's file cannot satisfy another's existence check.
        TempDir tmp;
        if (c.edge) {
            download_edge_docs(tmp.path(), server.url(c.path));
        } else {
            download_starter_docs(tmp.path(), server.url(c.path));
        }
        const auto file = tmp / "velto-docs.md";
        EXPECT_EQ(std::filesystem::exists(file), c.file.has_value()) << c.label;
        if (c.file) {
            EXPECT_EQ(read_text(file), *c.file) << c.label;
        }
    }
}

}  // namespace
}  // namespace velto
