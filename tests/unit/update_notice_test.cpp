/*
 * Tests the parts of the update notice: parsing and ordering semantic versions, the rule for
 * whether a check runs at all, reading the version line of a Homebrew formula, and which URL each
 * distribution asks and what notice follows. Each case injects the environment lookup or the fetch
 * as a lambda, so no real environment or network is touched. The lambdas also record what was
 * asked, so the tests can check both the answer and the lookups behind it.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "upgrade/semver.h"
#include "upgrade/update_notice.h"

namespace velto {
namespace {

TEST(SemVer, ParsesOnlyWellFormedVersions) {
    for (const char* good : {"0.54.0", "1.2.3-rc.1", "1.2.3+build.7", "1.2.3-alpha-1.0+sha.0a1",
                             "18446744073709551615.0.0", "1.2.3-0", "1.2.3+001"}) {
        auto v = parse_semver(good);
        ASSERT_TRUE(v) << good;
        // Formatting a parsed version gives back the exact input, so prerelease and build parts
        // survive the round trip, and so does a major number at the top of the 64-bit range.
        EXPECT_EQ(format_semver(*v), good);
    }
    // Rejected: empty input, a leading v, too few or too many parts, surrounding spaces, leading
    // zeros in numbers or numeric prerelease parts, empty identifiers, an underscore, a major
    // number past the 64-bit range, and non-numeric parts.
    for (const char* bad : {"", "v0.54.0", "0.54", "0.54.0.1", " 0.54.0", "0.54.0 ", "01.2.3",
                            "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b",
                            "18446744073709551616.0.0", "1.2.x", "1..3"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
    // Each entry is strictly greater than the one before it.
    const std::vector<const char*> ascending = {
        "0.9.99",      "0.54.0-0",     "0.54.0-1",       "0.54.0-2",
        "0.54.0-10",   "0.54.0-alpha", "0.54.0-alpha.1", "0.54.0-alpha.beta",
        "0.54.0-beta", "0.54.0-rc.1",  "0.54.0",         "0.54.0+1",
        "0.54.0+2",    "0.54.0+10",    "0.54.0+a",       "0.54.1-rc.1",
        "0.54.1",      "0.55.0",       "1.0.0",          "10.0.0",
    };
    // Every pair is compared, each entry with itself included; the expected sign is (i > j) - (i <
    // j), so i=2, j=5 gives -1. Only the sign of the result is checked. Build metadata breaks ties
    // after precedence, so 0.54.0+10 sorts above 0.54.0+2 and below 0.54.0+a.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            auto a = parse_semver(ascending[i]);
            auto b = parse_semver(ascending[j]);
            ASSERT_TRUE(a && b);
            int c = compare_semver(*a, *b);
            int expected = (i > j) - (i < j);
            EXPECT_EQ((c > 0) - (c < 0), expected) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(UpdateNotice, RunsOnlyOnATerminalOutsideCi) {
    struct Case {
        bool terminal;
        std::map<std::string, std::string> env;
        bool wanted;
    };
    // Only CI set to exactly "true" stops the check, so "1", "TRUE", an empty value or a leading
    // space still allow it; GITHUB_ACTIONS, GITLAB_CI and BUILDKITE each stop it, and BUILDKITE
    // does so even with CI=false.
    const Case cases[] = {
        {true, {}, true},
        {false, {}, false},
        {true, {{"CI", "true"}}, false},
        {true, {{"CI", "1"}}, true},
        {true, {{"CI", "TRUE"}}, true},
        {true, {{"CI", ""}}, true},
        {true, {{"CI", " true"}}, true},
        {true, {{"GITHUB_ACTIONS", "true"}}, false},
        {true, {{"GITLAB_CI", "true"}}, false},
        {true, {{"BUILDKITE", "true"}, {"CI", "false"}}, false},
        {false, {{"CI", "false"}}, false},
    };
    for (const auto& c : cases) {
        bool asked = false;
        auto env = [&](const std::string& name) -> std::optional<std::string> {
            asked = true;
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(update_check_wanted(c.terminal, env), c.wanted);
        // Without a terminal the answer must come before any variable is read, which the asked
        // flag proves.
        if (!c.terminal) {
            EXPECT_FALSE(asked) << "no terminal: nothing else is looked at";
        }
    }
}

TEST(UpdateNotice, FormulaVersionLine) {
    // The version line may be indented and follow other lines of the formula.
    EXPECT_EQ(formula_version("class Velto < Formula\n  desc \"x\"\n    version \"0.60.1\"\n"),
              "0.60.1");
    // The line holding "v0.60.1" gives no version here; the answer comes from the later line, with
    // CR LF line ends accepted.
    EXPECT_EQ(formula_version("version \"v0.60.1\"\r\nversion \"0.61.0\"\r\n"), "0.61.0");
    EXPECT_EQ(formula_version("version \"0.62.0"), "0.62.0");  // no closing quote
    // Two spaces after the word, single quotes, or the word "versions" do not match, so none of
    // these lines counts.
    EXPECT_EQ(formula_version("version  \"0.62.0\"\nversion '0.63.0'\nversions \"1.0.0\""),
              std::nullopt);
    EXPECT_EQ(formula_version(""), std::nullopt);
}

TEST(UpdateNotice, AsksTheSourceOfTheDistribution) {
    // The store base, the formula URL and the running version, 0.54.0, that each answer is
    // compared with.
    const UpdateSources sources{"https://store.test/cli", "https://tap.test/velto.rb", "0.54.0"};
    struct Case {
        Distribution distribution;
        std::string body;  // answer of whatever URL is asked
        bool fails;
        std::optional<std::string> notice;
        std::vector<std::string> asked;
    };
    const std::string standard_tail = "). Run `velto self-upgrade` to upgrade.";
    const std::string brew_tail = "). Run `brew upgrade velto` to update.";
    // A notice appears only when the answer parses and is strictly newer: 0.55.0-rc.1 beats
    // 0.54.0, 0.54.0-rc.1 does not, and 0.54.0+1 does because build metadata orders above the bare
    // version. An HTML page or a failed fetch gives no notice and no error. Homebrew reads the
    // formula's version line, so a bare version body gives nothing; Unknown asks no URL at all.
    const Case cases[] = {
        {Distribution::Manual,
         "0.55.0\n",
         false,
         "A new version of `velto` is available (0.54.0 -> 0.55.0" + standard_tail,
         {"https://store.test/cli/latest"}},
        {Distribution::Manual, "0.54.0\n", false, std::nullopt, {"https://store.test/cli/latest"}},
        {Distribution::Manual,
         "0.55.0-rc.1",
         false,
         "A new version of `velto` is available (0.54.0 -> 0.55.0-rc.1" + standard_tail,
         {"https://store.test/cli/latest"}},
        {Distribution::Manual,
         "0.54.0-rc.1",
         false,
         std::nullopt,
         {"https://store.test/cli/latest"}},
        {Distribution::Manual,
         "0.54.0+1",
         false,
         "A new version of `velto` is available (0.54.0 -> 0.54.0+1" + standard_tail,
         {"https://store.test/cli/latest"}},
        {Distribution::Manual,
         "<html>404 Not Found</html>",
         false,
         std::nullopt,
         {"https://store.test/cli/latest"}},
        {Distribution::Manual, "", true, std::nullopt, {"https://store.test/cli/latest"}},
        {Distribution::Homebrew,
         "  version \"0.60.1\"\n",
         false,
         "A new version of `velto` is available (0.54.0 -> 0.60.1" + brew_tail,
         {"https://tap.test/velto.rb"}},
        {Distribution::Homebrew, "0.60.1\n", false, std::nullopt, {"https://tap.test/velto.rb"}},
        {Distribution::Unknown, "9.9.9", false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        // Records each URL, so the test can check that exactly the expected source was asked,
        // once.
        auto fetch = [&](const std::string& url) -> Result<std::string> {
            asked.push_back(url);
            if (c.fails) return error("connection refused");
            return c.body;
        };
        EXPECT_EQ(update_notice(c.distribution, sources, fetch), c.notice) << c.body;
        EXPECT_EQ(asked, c.asked) << c.body;
    }
}

}  // namespace
}  // namespace velto
