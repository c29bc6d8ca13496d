#include "platform/timezone.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "create/outbound/campaign_request.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {

using platform::zone_name_from;
using platform::ZoneSetting;
using testing_support::TempDir;
using testing_support::write_text;

TEST(SystemZone, TzValueWinsAndLosesItsPrefixes) {
    const ZoneSetting none{"/nonexistent/localtime", "/nonexistent/timezone"};
    const struct {
        const char* tz;
        std::optional<std::string> name;
    } cases[] = {
        {"Asia/Tokyo", "Asia/Tokyo"},
        {":Asia/Tokyo", "Asia/Tokyo"},
        {":/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
        {"/usr/share/zoneinfo/America/Chicago", "America/Chicago"},
        {"", std::nullopt},
        {":", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zone_name_from(std::string(c.tz), none), c.name) << c.tz;
    }
}

TEST(SystemZone, FromTheLocaltimeLinkElseTheTimezoneFile) {
    TempDir dir;
    const ZoneSetting setting{dir / "localtime", dir / "timezone"};
    const auto from_setting = [&] { return zone_name_from(std::nullopt, setting); };

    EXPECT_EQ(from_setting(), std::nullopt);  // neither present

    write_text(setting.timezone, "  Europe/Paris \r\nignored\n");
    EXPECT_EQ(from_setting(), "Europe/Paris");

    // A copied zone file is no link: the name comes from the timezone file.
    write_text(setting.localtime, "TZif");
    EXPECT_EQ(from_setting(), "Europe/Paris");
    std::filesystem::remove(setting.localtime);

    std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Kolkata", setting.localtime);
    EXPECT_EQ(from_setting(), "Asia/Kolkata");
    std::filesystem::remove(setting.localtime);

    std::filesystem::create_symlink("../usr/share/zoneinfo/America/Chicago", setting.localtime);
    EXPECT_EQ(from_setting(), "America/Chicago");
    std::filesystem::remove(setting.localtime);

    // A chain of links names the zone where it ends.
    std::filesystem::create_directories(dir / "db" / "zoneinfo" / "Asia");
    write_text(dir / "db" / "zoneinfo" / "Asia" / "Tokyo", "TZif");
    std::filesystem::create_symlink(dir / "db" / "zoneinfo" / "Asia" / "Tokyo", dir / "hop");
    std::filesystem::create_symlink(dir / "hop", setting.localtime);
    EXPECT_EQ(from_setting(), "Asia/Tokyo");
    std::filesystem::remove(setting.localtime);

    // A link that leads nowhere in a zone database leaves the timezone file to decide.
    std::filesystem::create_symlink(dir / "missing", setting.localtime);
    EXPECT_EQ(from_setting(), "Europe/Paris");
    write_text(setting.timezone, "\n");
    EXPECT_EQ(from_setting(), std::nullopt);
}

// Puts $TZ back after each test, and the C library's zone with it.
class TzEnv : public ::testing::Test {
  protected:
    void set_tz(const char* value) {
        env_.set("TZ", value);
        ::tzset();
    }
    void unset_tz() {
        env_.set("TZ", "");
        ::unsetenv("TZ");
        ::tzset();
    }
    static int local_hour(std::time_t when) {
        std::tm tm{};
        ::localtime_r(&when, &tm);
        return tm.tm_hour;
    }

  private:
    struct Retzset {
        ~Retzset() { ::tzset(); }
    };
    Retzset retzset_;  // declared first: runs after env_ has restored $TZ
    testing_support::ScopedEnv env_;
};

// 2026-02-28 20:00 UTC: already March 1 in Tokyo.
constexpr std::time_t kEvening = 1772308800;

TEST_F(TzEnv, NamedZoneDateLeavesTzAndLocalTimeAsTheyWere) {
    for (const char* before : {"America/Chicago", ""}) {
        set_tz(before);
        const int hour = local_hour(kEvening);
        auto date = platform::date_in_named_zone("Asia/Tokyo", kEvening);
        ASSERT_TRUE(date) << before;
        EXPECT_EQ(date->year, 2026);
        EXPECT_EQ(date->month, 3u);
        EXPECT_EQ(date->day, 1u);
        ASSERT_NE(std::getenv("TZ"), nullptr);
        EXPECT_STREQ(std::getenv("TZ"), before);
        EXPECT_EQ(local_hour(kEvening), hour) << before;
    }
    unset_tz();
    ASSERT_TRUE(platform::date_in_named_zone("Asia/Tokyo", kEvening));
    EXPECT_EQ(std::getenv("TZ"), nullptr);
}

TEST_F(TzEnv, OnlyZonesOfTheDatabaseAreNamed) {
    // A link inside the database is a zone of its own name.
    auto pacific = platform::date_in_named_zone("US/Pacific", kEvening);
    ASSERT_TRUE(pacific);
    EXPECT_EQ(pacific->day, 28u);
    // POSIX rules, paths out of the database, folders and odd names are no zone: a plain $TZ
    // would have taken "JST-9" for Tokyo time or read any file named.
    for (const char* name : {"JST-9", "EST5", "/usr/share/zoneinfo/Asia/Tokyo",
                             "../zoneinfo/Asia/Tokyo", "Asia/../Asia/Tokyo", "Asia", "Asia/", "",
                             "No/Such_Zone", "Asia//Tokyo", "Asia/Tokyo\n"}) {
        EXPECT_FALSE(platform::date_in_named_zone(name, kEvening)) << name;
        // ...and the campaign's start date falls back to UTC for them.
        EXPECT_EQ(date_in_zone(name, std::chrono::system_clock::from_time_t(kEvening)),
                  "2026-02-28")
            << name;
    }
    EXPECT_EQ(date_in_zone("Asia/Tokyo", std::chrono::system_clock::from_time_t(kEvening)),
              "2026-03-01");
}

}  // namespace
}  // namespace velto
