/*
 * Checks how install info is read into a Distribution. parse_install_info takes the distribution
 * only from an exact, unrepeated, lowercase string value, and gives Unknown for anything else.
 * read_install_info_in reads a fixed file name in a folder: it gives Manual when the file is
 * absent and Unknown when the file can't be read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scaffold_test_support.h"

#include "upgrade/install_info.h"

namespace velto {
namespace {

// The table shows that a one-element array is read like the object form. A nested "distribution"
// key is ignored beside the top-level one. A change of case, a repeated key, trailing text, a
// number value, two array elements, a bare string and empty text all give Unknown.
TEST(InstallInfo, ParsesOnlyExactDistributions) {
    struct Case {
        const char* text;
        Distribution expected;
    };
    const Case cases[] = {
        {R"({"distribution":"homebrew"})", Distribution::Homebrew},
        {R"(  {"distribution" : "manual", "other": [1, 2]}  )", Distribution::Manual},
        {R"({"distribution":"unknown"})", Distribution::Unknown},
        {R"(["homebrew"])", Distribution::Homebrew},
        {R"({"distribution":"Homebrew"})", Distribution::Unknown},
        {R"({"distribution":"manual","distribution":"manual"})", Distribution::Unknown},
        {R"({"other":"manual"})", Distribution::Unknown},
        {R"({"distribution":"manual"} x)", Distribution::Unknown},
        {R"({"distribution":1})", Distribution::Unknown},
        {R"(["manual","homebrew"])", Distribution::Unknown},
        {R"("manual")", Distribution::Unknown},
        {R"({"nested":{"distribution":"x"},"distribution":"manual"})", Distribution::Manual},
        {"", Distribution::Unknown},
        {"{\"distribution\":\"man\xff\"}", Distribution::Unknown},
    };
    for (const auto& c : cases) {
        // The text is streamed after a failure so the failing case can be told apart.
        EXPECT_EQ(parse_install_info(c.text), c.expected) << c.text;
    }
}

// One folder goes through three states in order: no file (Manual), a file naming homebrew
// (Homebrew), then a directory under the same name (Unknown).
TEST(InstallInfo, MissingFileIsManualUnreadableIsUnknown) {
    testing_support::TempDir tmp;
    const auto& dir = tmp.path();
    EXPECT_EQ(read_install_info_in(dir), Distribution::Manual);

    // The temporary stream is flushed and closed at the end of this statement, so the read below
    // sees the whole text.
    std::ofstream(dir / "velto.install.json") << R"({"distribution":"homebrew"})";
    EXPECT_EQ(read_install_info_in(dir), Distribution::Homebrew);

    // The file is removed first so the directory can take its name.
    std::filesystem::remove(dir / "velto.install.json");
    std::filesystem::create_directory(dir / "velto.install.json");  // a folder cannot be read
    EXPECT_EQ(read_install_info_in(dir), Distribution::Unknown);
}

}  // namespace
}  // namespace velto
