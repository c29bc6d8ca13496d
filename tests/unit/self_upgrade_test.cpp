/*
 * Tests the release manifest parser and the first check in self_upgrade. parse_manifest is fed
 * bare HttpResponse bodies in both accepted shapes and in six malformed ones, whose exact error
 * texts are compared. self_upgrade is given a plain http store and must fail on the latest
 * address.
 */
#include "upgrade/self_upgrade.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(ReleaseManifest, ObjectOrArrayFormsAndTheirFaults) {
    auto parse = [](const char* body) {
        HttpResponse resp;
        resp.body = body;
        return parse_manifest(resp);
    };
    // Extra keys such as size and v do not stop parsing; only url and sha256 are read back here.
    auto object = parse(R"({"artifacts": [{"url": "u", "sha256": "d", "size": 1}], "v": 2})");
    ASSERT_TRUE(object) << object.error_text();
    ASSERT_EQ(object->artifacts.size(), 1u);
    EXPECT_EQ(object->artifacts[0].url, "u");
    EXPECT_EQ(object->artifacts[0].sha256, "d");
    // One outer array wraps the artifact list, whose entries may be a two-element [url, sha256]
    // array or an object without size.
    auto array = parse(R"([[["u", "d"], {"url": "v", "sha256": "e"}]])");
    ASSERT_TRUE(array) << array.error_text();
    ASSERT_EQ(array->artifacts.size(), 2u);
    EXPECT_EQ(array->artifacts[1].url, "v");

    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"", "error decoding response body: invalid JSON"},
        {"{}", "error decoding response body: missing field `artifacts`"},
        {R"({"artifacts": {}})",
         "error decoding response body: invalid type for `artifacts`: expected a sequence"},
        {R"({"artifacts": [{"url": "u"}]})",
         "error decoding response body: missing field `sha256`"},
        {R"({"artifacts": [{"url": 1, "sha256": "d"}]})",
         "error decoding response body: invalid type for `url`: expected a string"},
        {"7", "error decoding response body: expected a manifest object"},
    };
    // Each body must fail and give exactly its text; streaming the body names the failing case.
    for (const auto& c : cases) {
        auto m = parse(c.body);
        ASSERT_FALSE(m) << c.body;
        EXPECT_EQ(m.error_text(), c.error) << c.body;
    }
    EXPECT_EQ(release_binary_name(), "velto-linux-x86_64");
}

TEST(SelfUpgrade, PlainHttpStoreIsRefusedBeforeAnyRequest) {
    UpgradeTarget target;
    target.release_store = "http://releases.velto.invalid/cli";
    target.distribution = Distribution::Manual;
    target.current_version = "0.54.0";
    target.binary_name = release_binary_name();
    target.executable = "/nonexistent/velto";
    auto result = self_upgrade(target);
    ASSERT_FALSE(result);
    // The refused address is the store with /latest appended.
    EXPECT_EQ(result.error_text(),
              "Failed to fetch latest version: refusing insecure address "
              "http://releases.velto.invalid/cli/latest");
}

}  // namespace
}  // namespace velto
