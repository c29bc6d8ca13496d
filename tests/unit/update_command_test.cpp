#include "project/update_command.h"

#include <random>

#include <gtest/gtest.h>

namespace velto {
namespace {
namespace fs = std::filesystem;

TEST(UpdateLocationPhrase, NamesOtherFoldersByTheirLastNameAsText) {
    fs::path base =
        fs::temp_directory_path() / ("velto-update-test-" + std::to_string(std::random_device{}()));
    struct Case {
        std::string folder;
        std::string phrase;
    };
    // The current folder of the test run is never one of these.
    const std::vector<Case> cases = {
        {"agent-dir", "the \"agent-dir\" directory"},
        {"bad\xffname", "the \"bad\xEF\xBF\xBDname\" directory"},
    };
    for (const auto& c : cases) {
        fs::create_directories(base / c.folder);
        EXPECT_EQ(update_location_phrase(base / c.folder), c.phrase);
        EXPECT_EQ(update_location_phrase(base / c.folder / "."), c.phrase);
    }
    EXPECT_EQ(update_location_phrase("/"), "the root directory");
    std::error_code ec;
    fs::remove_all(base, ec);
}

}  // namespace
}  // namespace velto
