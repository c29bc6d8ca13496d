/*
 * Tests how a project's language and base image are chosen. base_image_language reads only the
 * name part of an image reference. detect_project_language uses a known base_image in velto.toml
 * first, then pyproject.toml, then package.json. select_base_image_with asks for a language and
 * then a version through two injected choosers and marks the current image where it fits. The
 * choosers write to a shared log, so a test can check each question, its items and its marked
 * default in the order they were asked.
 */
#include "project/languages.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "project_test_support.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

using Folder = test_support::TempFolder;

TEST(BaseImageLanguage, ReadsTheImageNameOnly) {
    struct Case {
        std::string image;
        std::optional<ProjectLanguage> lang;
    };
    // What precedes the last slash and what follows the colon after it are ignored. The name must
    // match exactly, case included, so python-sandbox-gpu, Python-Sandbox and an empty name after
    // a trailing slash give no language.
    const std::vector<Case> cases = {
        {"registry.example/team/python-sandbox:3.12", ProjectLanguage::Python},
        {"python-sandbox:3.14", ProjectLanguage::Python},
        {"node-sandbox", ProjectLanguage::TypeScript},
        {"a/b:c/node-sandbox:22", ProjectLanguage::TypeScript},
        {"python-sandbox-gpu:3", std::nullopt},
        {"Python-Sandbox:3.14", std::nullopt},
        {"", std::nullopt},
        {"python-sandbox/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_image_language(c.image), c.lang) << c.image;
}

TEST(DetectProjectLanguage, FirstRuleThatApplies) {
    {
        // Each block uses a fresh folder. Taken together they show that a known base_image beats
        // pyproject.toml, that pyproject.toml beats package.json, and that a broken or unknown
        // velto.toml falls through to the other files.
        Folder f;
        f.write("velto.toml", "base_image = \"node-sandbox:24\"\n").write("pyproject.toml");
        EXPECT_EQ(detect_project_language(f.path()).value(), ProjectLanguage::TypeScript);
    }
    {
        Folder f;
        f.write("velto.toml", "name = \"x\"\n").write("pyproject.toml").write("package.json");
        EXPECT_EQ(detect_project_language(f.path()).value(), ProjectLanguage::Python);
    }
    {
        Folder f;
        f.write("velto.toml", "this is = = broken").write("package.json");
        EXPECT_EQ(detect_project_language(f.path()).value(), ProjectLanguage::TypeScript);
    }
    {
        Folder f;
        f.write("velto.toml", "base_image = \"custom:1\"\n").write("package.json");
        EXPECT_EQ(detect_project_language(f.path()).value(), ProjectLanguage::TypeScript);
    }
    {
        // With only an unknown image and neither file, the error names the folder and the files it
        // looked for.
        Folder f;
        f.write("velto.toml", "base_image = \"custom:1\"\n");
        EXPECT_EQ(detect_project_language(f.path()).error_text(),
                  "No supported project detected in folder: " + f.path().string() +
                      ". Expected velto.toml with a known base_image, or pyproject.toml / "
                      "package.json.");
    }
}

// One recorded question: its shown text, its items and the index it marked as default.
struct Asked {
    std::string question;
    std::vector<std::string> items;
    std::size_t default_index;
};

// A chooser that records each question and answers with the given index, or with the
// marked one when none is given.
IndexChooser answering(std::vector<Asked>& log, std::optional<std::size_t> answer) {
    // The log is captured by reference and must outlive the chooser. Both choosers in a test write
    // to the same log.
    return [&log, answer](const Shown& q, const std::vector<std::string>& items,
                          std::size_t def) -> Result<std::size_t> {
        log.push_back({q.str(), items, def});
        return answer.value_or(def);
    };
}

TEST(SelectBaseImage, MarksTheCurrentImageWhereItFits) {
    struct Case {
        std::optional<std::string> current;
        std::optional<std::size_t> language_answer;
        std::size_t marked_language;
        std::string image_question;
        std::size_t marked_image;
        std::string result;
    };
    // python-sandbox:3.12 is marked at index 2 in the Python list. Answering 1 (TypeScript) leaves
    // it no place there, so index 0 and node-sandbox:26 are chosen. An unlisted 3.9, a foreign
    // image or none marks index 0, giving python-sandbox:3.14.
    const std::vector<Case> cases = {
        {"python-sandbox:3.12", std::nullopt, 0, "Python version", 2, "python-sandbox:3.12"},
        {"python-sandbox:3.12", 1, 0, "TypeScript version", 0, "node-sandbox:26"},
        {"python-sandbox:3.9", std::nullopt, 0, "Python version", 0, "python-sandbox:3.14"},
        {"node-sandbox:22", std::nullopt, 1, "TypeScript version", 2, "node-sandbox:22"},
        {"something-else", std::nullopt, 0, "Python version", 0, "python-sandbox:3.14"},
        {std::nullopt, std::nullopt, 0, "Python version", 0, "python-sandbox:3.14"},
    };
    for (const auto& c : cases) {
        std::vector<Asked> log;
        auto got = select_base_image_with(c.current, answering(log, c.language_answer),
                                          answering(log, std::nullopt));
        // Exactly two questions come back, the language first.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].question, "Language");
        EXPECT_EQ(log[0].items, (std::vector<std::string>{"Python", "TypeScript"}));
        EXPECT_EQ(log[0].default_index, c.marked_language);
        EXPECT_EQ(log[1].question, c.image_question);
        EXPECT_EQ(log[1].default_index, c.marked_image);
        EXPECT_EQ(got.value(), c.result);
    }
}

TEST(SelectBaseImage, FailuresComeBackUnchanged) {
    IndexChooser failing = [](const Shown&, const std::vector<std::string>&,
                              std::size_t) -> Result<std::size_t> {
        return error("Selection failed: end of input");
    };
    std::vector<Asked> log;
    EXPECT_EQ(select_base_image_with(std::nullopt, failing, answering(log, 0)).error_text(),
              "Selection failed: end of input");
    // When the language question fails, the version chooser is never asked, and either failure is
    // returned with its text unchanged.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(select_base_image_with(std::nullopt, answering(log, 0), failing).error_text(),
              "Selection failed: end of input");
}

TEST(ResolveBaseImage, GivenOrDefaultWithoutATerminal) {
    // A given image is returned as it is. With none given and the second argument false, the
    // default passed in is returned without asking.
    EXPECT_EQ(resolve_base_image(std::string("anything:1"), true, default_base_image()).value(),
              "anything:1");
    EXPECT_EQ(resolve_base_image(std::nullopt, false, default_base_image()).value(),
              "python-sandbox:3.14");
}

}  // namespace
}  // namespace velto
