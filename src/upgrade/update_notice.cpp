/*
 * Prints a one-line notice on standard error when a newer velto release exists. run_update_check
 * first asks update_check_wanted, then hands the install's distribution to update_notice. That
 * picks the version source: the Homebrew formula, read by formula_version, or the release store's
 * "/latest" body. notice_if_newer then compares the source's version with the running one.
 * Fetching comes in as a UrlFetcher, so the logic runs without a network, and every fetch or parse
 * failure ends in no notice.
 */
#include "upgrade/update_notice.h"

#include "constants/constants.h"
#include "http/http.h"
#include "platform/env_vars.h"
#include "platform/terminal.h"
#include "ui/output.h"
#include "ui/style.h"
#include "upgrade/semver.h"

namespace velto {
namespace {

std::optional<Shown> notice_if_newer(const UpdateSources& sources, std::string_view newest,
                                     const Showable& upgrade_hint) {
    auto latest = parse_semver(newest);
    auto current = parse_semver(sources.current_version);
    // No notice when either version fails to parse or the newest is not above the current one.
    // Current 1.2.0-rc.1 with newest 1.2.0 compares positive, so a notice is shown.
    if (!latest || !current || compare_semver(*latest, *current) <= 0) return std::nullopt;
    return shown("A new version of `velto` is available ({} -> {}). {}", format_semver(*current),
                 format_semver(*latest), upgrade_hint.text());
}

}  // namespace

bool update_check_wanted(bool stderr_is_terminal, const EnvLookup& env) {
    if (!stderr_is_terminal) return false;
    // Only the exact value "true" counts; "1" or "TRUE" in any of these variables leaves the check
    // on.
    for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "BUILDKITE"}) {
        auto value = env(name);
        if (value && *value == "true") return false;
    }
    return true;
}

std::optional<std::string> formula_version(std::string_view formula) {
    constexpr std::string_view kPrefix = "version \"";
    // Walks the text line by line, dropping a trailing '\r' so CRLF files work, and returns the
    // first candidate that parses. A line like `version "abc"` is skipped and the search goes on.
    while (!formula.empty()) {
        auto end = formula.find('\n');
        auto line = formula.substr(0, end);
        formula = end == std::string_view::npos ? std::string_view{} : formula.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode_whitespace(line);
        if (line.substr(0, kPrefix.size()) != kPrefix) continue;
        auto rest = line.substr(kPrefix.size());
        // Without a closing quote, find gives npos and the whole rest of the line becomes the
        // candidate.
        auto candidate = rest.substr(0, rest.find('"'));
        if (parse_semver(candidate)) return std::string(candidate);
    }
    return std::nullopt;
}

std::optional<Shown> update_notice(Distribution distribution, const UpdateSources& sources,
                                   const UrlFetcher& fetch) {
    switch (distribution) {
        case Distribution::Unknown:
            return std::nullopt;
        case Distribution::Homebrew: {
            auto body = fetch(sources.formula_url);
            if (!body) return std::nullopt;
            auto version = formula_version(*body);
            if (!version) return std::nullopt;
            return notice_if_newer(sources, *version, "Run `brew upgrade velto` to update.");
        }
        case Distribution::Manual: {
            auto body = fetch(sources.release_store + "/latest");
            if (!body) return std::nullopt;
            // Trimming lets a body ending in a line feed still parse as a version.
            return notice_if_newer(sources, trim_unicode_whitespace(*body),
                                   "Run `velto self-upgrade` to upgrade.");
        }
    }
    // Reached only for a Distribution value outside the named cases.
    return std::nullopt;
}

void run_update_check() {
    // Cheap tests first: a skipped check must cost nothing noticeable at start-up.
    if (!update_check_wanted(platform::stderr_is_terminal(), platform::env_var)) return;
    // The store, formula URL and running version all come from build-time constants.
    const UpdateSources sources{settings::kReleaseStore, settings::kFormulaUrl, kVersion};
    auto notice = update_notice(read_install_info(), sources,
                                [](const std::string& url) { return fetch_url_string(url); });
    if (!notice) return;
    print_err("{}\n", style::yellow(*notice));
}

}  // namespace velto
