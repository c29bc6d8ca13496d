/*
 * Checks the phrase that names the folder an update works in: another folder is named by its last
 * path component in quotes, a trailing "." changes nothing, and the filesystem root gets its own
 * wording.
 */
#include "project/update_command.h"

#include <gtest/gtest.h>

#include "project_test_support.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

TEST(UpdateLocationPhrase, NamesOtherFoldersByTheirLastNameAsText) {
    test_support::TempFolder folder;
    const fs::path& base = folder.path();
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
        // Each folder is created before it is named, so the phrase is always taken for a path that
        // exists.
        fs::create_directories(base / c.folder);
        EXPECT_EQ(update_location_phrase(base / c.folder), c.phrase);
        EXPECT_EQ(update_location_phrase(base / c.folder / "."), c.phrase);
    }
    EXPECT_EQ(update_location_phrase("/"), "the root directory");
}

}  // namespace
}  // namespace velto
