// The two waits of deploy up: the cloud build (a poll every 5 s) and the launch (every 3 s).
// Both run until the service reports an end; the user can interrupt them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "deploy/records.h"
#include "deploy/service.h"

namespace velto {

inline constexpr std::chrono::seconds kBuildPollInterval{5};
inline constexpr std::chrono::seconds kLaunchPollInterval{3};

// How a wait shows itself: a spinner in the program, a recorder in tests.
struct WaitView {
    std::function<void(const Shown&)> set_message;
    std::function<void(const Shown&)> finish;  // the final line, styles included
    std::function<void(const Shown&)> fail;    // the step's text; shown with "... failed"
};
WaitView spinner_view(const Shown& initial_message);

struct BuildWaitDeps {
    std::function<void(std::chrono::seconds)> sleep;
    std::function<Result<BuildStatus>()> fetch_status;
    WaitView view;
    std::function<void(const Shown&)> print;  // standard output
};
Result<void> wait_for_build_with(const std::string& build_id, const BuildWaitDeps& deps);
Result<void> wait_for_build(const std::string& build_id);

struct LaunchWaitDeps {
    std::function<void(std::chrono::seconds)> sleep;
    std::function<StatusAnswer()> fetch_status;
    WaitView view;
};
// `goal`: consecutive "running" reports needed (1 with the health check, else 3).
Result<void> wait_for_launch_with(unsigned goal, const LaunchWaitDeps& deps);
Result<void> wait_for_launch(const std::string& project_id, unsigned goal);

}  // namespace velto
