/*
 * Checks the helpers behind the run command. These cover package name normalizing, adding the
 * wakeword extra to the velto-sdk requirement, and finding on_wakeword in a project's Python
 * files. They also cover editing pyproject.toml through uv and the texts of run failures. Most
 * cases are table-driven, and the ones that need files write them into fresh TempDir folders. For
 * the uv cases, a small shell script named uv is put first on PATH through ScopedEnv. It logs the
 * folder and arguments it was called with, and exits with the code each case chooses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/run.h"
#include "scaffold_test_support.h"
#include "ui/style.h"

namespace velto {
namespace {

using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// Each run of '-', '_' and '.' becomes one '-', and ASCII letters are lowercased, so
// "velto__-.sdk" gives "velto-sdk". Separators at the ends stay, so "-a_" gives "-a-". Non-ASCII
// letters keep their case, as in "Ünï_X" giving "Ünï-x".
TEST(RunHelpers, NormalizesPackageNames) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"velto-sdk", "velto-sdk"},
        {"Velto.SDK", "velto-sdk"},
        {"velto__-.sdk", "velto-sdk"},
        {"WakeWord", "wakeword"},
        {"-a_", "-a-"},
        {"", ""},
        {"Ünï_X", "Ünï-x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_package_name(c.in), c.out) << c.in;
}

TEST(RunHelpers, WakewordRequirement) {
    struct Case {
        std::vector<std::string> deps;
        std::optional<std::string> expected;
    };
    // An extra already present, matched by normalized name as with "WAKEWORD", gives nullopt.
    // "wake_word" normalizes to "wake-word", so it does not count. Empty bracket entries and
    // surrounding spaces are dropped. An unclosed bracket gets a new bracket put before it. With
    // no velto-sdk entry, the plain "velto-sdk[wakeword]" is returned.
    const Case cases[] = {
        {{"velto_sdk>=1.2"}, "velto_sdk[wakeword]>=1.2"},
        {{"Velto.SDK[audio] >=1"}, "Velto.SDK[audio,wakeword] >=1"},
        {{"velto-sdk[WakeWord]"}, std::nullopt},
        {{"velto-sdk[ audio , wake_word ]"}, "velto-sdk[audio,wake_word,wakeword]"},
        {{"velto-sdk[Wake.Word]"}, "velto-sdk[Wake.Word,wakeword]"},
        {{"VELTO_SDK[WAKEWORD]>1"}, std::nullopt},
        {{"velto-sdk [ , audio ,]; python_version>'3'"},
         "velto-sdk[audio,wakeword]; python_version>'3'"},
        {{"velto-sdk[audio"}, "velto-sdk[wakeword][audio"},
        {{"  velto-sdk  "}, "velto-sdk[wakeword]"},
        {{"typing_extensions", "velto-sdk==2"}, "velto-sdk[wakeword]==2"},
        {{"velto-sdk-extra", "requests"}, "velto-sdk[wakeword]"},
        {{"velto-sdk[wakeword]", "velto-sdk"}, std::nullopt},
        {{}, "velto-sdk[wakeword]"},
    };
    for (const auto& c : cases) {
        // The first dependency, if there is one, labels a failing case.
        EXPECT_EQ(wakeword_requirement(c.deps), c.expected) << (c.deps.empty() ? "" : c.deps[0]);
    }
}

TEST(RunHelpers, WakewordUseOutsideSkippedFolders) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        bool expected;
    };
    // Any lowercase .py file whose text contains on_wakeword counts, even inside a comment.
    // Folders named venv, __pycache__ or node_modules, or starting with a dot, are skipped, and
    // the name match is case-sensitive. A folder named x.py is entered rather than read as a file.
    const Case cases[] = {
        {"top-level file", {{"main.py", "@agent.on_wakeword\n"}}, true},
        {"comment counts", {{"pkg/deep/x.py", "# on_wakeword later\n"}}, true},
        {"not a .py file", {{"notes.txt", "on_wakeword"}, {"main.pyc", "on_wakeword"}}, false},
        {"capital extension", {{"main.PY", "on_wakeword"}}, false},
        {"only in venv", {{"venv/lib/a.py", "on_wakeword"}}, false},
        {"only in __pycache__", {{"__pycache__/a.py", "on_wakeword"}}, false},
        {"only in node_modules", {{"node_modules/a.py", "on_wakeword"}}, false},
        {"only in hidden folders",
         {{".venv/a.py", "on_wakeword"}, {".git/b.py", "on_wakeword"}},
         false},
        {"Venv is not venv", {{"Venv/a.py", "on_wakeword"}}, true},
        {"no mention", {{"main.py", "agent.on_press_enter\n"}}, false},
        {"a folder named like a python file", {{"x.py/inner.py", "on_wakeword"}}, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, so files from one case cannot match in another.
        TempDir tmp;
        for (const auto& [name, text] : c.files)
            write_text(tmp / name, text);
        EXPECT_EQ(project_uses_wakeword(tmp.path()), c.expected) << c.label;
    }
    // A folder that does not exist gives false, not an error.
    EXPECT_FALSE(project_uses_wakeword("/nonexistent/velto-test-folder"));

    // Links are followed, also into folders outside the project, and loops end.
    TempDir outside;
    write_text(outside / "lib/agent.py", "agent.on_wakeword");
    // In the first pass, three links back to the project itself must not make the walk run
    // forever. The second pass adds a link to a folder outside the project and expects that link
    // to be followed.
    for (bool with_match : {false, true}) {
        TempDir tmp;
        write_text(tmp / "main.py", "print()");
        for (const char* name : {"a", "b", "c"}) {
            std::filesystem::create_directory_symlink(tmp.path(), tmp / name);
        }
        EXPECT_FALSE(project_uses_wakeword(tmp.path()));
        if (with_match) {
            std::filesystem::create_directory_symlink(outside / "lib", tmp / "shared");
            EXPECT_TRUE(project_uses_wakeword(tmp.path()));
        }
    }
}

TEST(RunHelpers, WakewordExtraNeedsAReadableManifest) {
    TempDir tmp;
    auto missing = ensure_wakeword_extra(tmp.path());
    ASSERT_FALSE(missing);
    // rfind(prefix, 0) == 0 checks that the text begins with the prefix, whatever the reader's own
    // message after it. The opening word separates a read failure from a parse failure.
    EXPECT_EQ(
        missing.error_text().rfind("Failed to read " + (tmp / "pyproject.toml").string() + ": ", 0),
        0u)
        << missing.error_text();

    write_text(tmp / "pyproject.toml", "[project\nname = 1\n");
    auto broken = ensure_wakeword_extra(tmp.path());
    ASSERT_FALSE(broken);
    EXPECT_EQ(
        broken.error_text().rfind("Failed to parse " + (tmp / "pyproject.toml").string() + ": ", 0),
        0u)
        << broken.error_text();

    // Bytes that are no text cannot be read, let alone parsed.
    write_text(tmp / "pyproject.toml", "[project]\nname = \"\xff\"\n");
    // Bytes that are not valid UTF-8 fail at reading, and the whole message is fixed.
    auto bytes = ensure_wakeword_extra(tmp.path());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error_text(), "Failed to read " + (tmp / "pyproject.toml").string() +
                                      ": stream did not contain valid UTF-8");

    // Already present: nothing runs, so no uv is needed.
    write_text(tmp / "pyproject.toml",
               "[project]\nname = \"a\"\ndependencies = [\"velto-sdk[wakeword]\", 3]\n");
    // The non-string entry 3 in the list does not stop the existing extra from being found.
    EXPECT_TRUE(ensure_wakeword_extra(tmp.path()));
}

TEST(RunHelpers, WakewordExtraIsAddedWithUv) {
    struct Case {
        const char* label;
        std::string manifest;
        int uv_exit;
        std::string requirement;
        std::string error;  // empty: success
    };
    // The second case shows that without a [project] table the plain requirement is still passed
    // to uv. It also shows that uv's exit code goes into the error.
    const Case cases[] = {
        {"extras kept, text after the bracket kept",
         "[project]\nname = \"a\"\ndependencies = [\"typing_extensions\", \"Velto.SDK[audio] "
         ">=1\"]\n",
         0, "Velto.SDK[audio,wakeword] >=1", ""},
        {"no project table, and uv fails", "[tool.other]\nx = 1\n", 5, "velto-sdk[wakeword]",
         "`uv add \"velto-sdk[wakeword]\"` failed (exit code: 5)"},
    };
    for (const auto& c : cases) {
        TempDir bin, project;
        // A stand-in uv: answers --version, records the folder and arguments of anything else.
        write_text(bin / "uv",
                   "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n"
                   "printf '%s\\n' \"$PWD\" \"$@\" > \"$UV_LOG\"\nexit " +
                       std::to_string(c.uv_exit) + "\n");
        ::chmod((bin / "uv").c_str(), 0755);
        write_text(project / "pyproject.toml", c.manifest);
        ScopedEnv env;
        // The script's folder comes first on PATH, so the script is the uv that is found.
        env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
        env.set("UV_LOG", (bin / "log").string());

        // The progress line goes to standard error. It is captured so it can be compared exactly,
        // styling included.
        testing::internal::CaptureStderr();
        auto added = ensure_wakeword_extra(project.path());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.error.empty()) {
            EXPECT_TRUE(added) << c.label << ": " << added.error_text();
        } else {
            ASSERT_FALSE(added) << c.label;
            EXPECT_EQ(added.error_text(), c.error) << c.label;
        }
        // The same progress line is expected whether uv succeeds or fails.
        EXPECT_EQ(err, shown("{} Adding {} to this project…\n", style::bold_cyan("→"),
                             style::cyan(c.requirement)))
            << c.label;
        // The log's first line is the script's $PWD, which shows that uv ran in the project
        // folder. It is compared with the canonical path because $PWD holds the resolved folder.
        EXPECT_EQ(read_text(bin / "log"), std::filesystem::canonical(project.path()).string() +
                                              "\nadd\n" + c.requirement + "\n")
            << c.label;
    }
}

// The pair's first member chooses between reporting an exit code and a signal number.
TEST(RunHelpers, ExitStatusTexts) {
    EXPECT_EQ(run_failed_error({true, 3}).text(), "run failed (exit code: 3)");
    EXPECT_EQ(run_failed_error({false, 9}).text(), "run failed (signal: 9)");
    EXPECT_EQ(cancelled_error().text(), "Cancelled");
}

}  // namespace
}  // namespace velto
