// The start-up check for a newer release.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "upgrade/install_info.h"

namespace velto {

// Silent on every failure; never changes the exit status.
void run_update_check();

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
// Only with a terminal on standard error and no CI service detected (a CI variable set to
// exactly "true").
bool update_check_wanted(bool stderr_is_terminal, const EnvLookup& env);

// The version of the first `version "..."` line of a Homebrew formula that parses.
std::optional<std::string> formula_version(std::string_view formula);

struct UpdateSources {
    std::string release_store;  // base URL; "/latest" holds the newest version
    std::string formula_url;
    std::string current_version;
};
using UrlFetcher = std::function<Result<std::string>(const std::string& url)>;

// The notice text (without colours) when the source of `distribution` names a newer version.
std::optional<Shown> update_notice(Distribution distribution, const UpdateSources& sources,
                                   const UrlFetcher& fetch);

}  // namespace velto
