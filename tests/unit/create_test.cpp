#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "create/create.h"
#include "loopback_http_server.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {

using testing_support::LoopbackHttpServer;
using testing_support::read_text;
using testing_support::TempDir;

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
    };
    for (const auto& c : cases) {
        const std::string shown = shown_project_path(c.path, cwd);
        EXPECT_EQ(shown, c.shown) << c.path;
        EXPECT_EQ(run_project_path(shown), c.run) << c.path;
    }
    EXPECT_EQ(shown_project_path("/work/projects/a", std::nullopt), "/work/projects/a");
}

TEST(CreateFlagsEmpty, NumericZeroCountsAsAbsent) {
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
    server.route("/docs/ok.md", 200, "# Docs\n");
    struct Case {
        const char* label;
        bool edge;
        std::string path;
        std::optional<std::string> file;
    };
    const Case cases[] = {
        {"standard, found", false, "/docs/ok.md", "# Docs\n"},
        {"standard, error page is still written", false, "/docs/missing.md", "no route"},
        {"on-device, found", true, "/docs/ok.md", "# Docs\n"},
        {"on-device, error page", true, "/docs/missing.md", std::nullopt},
    };
    for (const auto& c : cases) {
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
