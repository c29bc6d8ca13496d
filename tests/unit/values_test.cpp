/*
 * Checks CLI value parsing: a timezone name matches only exactly, case and spaces included, and
 * maps to a fixed index, while UTC is refused; a tier's help text gives its CPU, memory and a
 * short description.
 */
#include <gtest/gtest.h>

#include "cli/values.h"

namespace velto {
namespace {

TEST(Timezone, ExactNamesOnly) {
    auto paris = parse_timezone("Europe/Paris");
    ASSERT_TRUE(paris.ok());
    EXPECT_EQ(paris->index, 13u);
    EXPECT_EQ(parse_timezone("Asia/Kolkata")->index, 27u);
    for (const char* bad : {"europe/paris", "UTC", " Europe/Paris", "Europe/Paris "}) {
        auto r = parse_timezone(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error_text(), std::string("Unknown Timezone: ") + bad);
    }
}

TEST(Tier, HelpText) {
    EXPECT_EQ(tier_help(Tier::VeltoLite), "1 CPU, 1Gi \u2014 Development / testing");
    EXPECT_EQ(tier_help(Tier::VeltoMax), "4 CPU, 4Gi \u2014 High-performance workloads");
}

}  // namespace
}  // namespace velto
