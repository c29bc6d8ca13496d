/*
 * Polls the build status and then the launch status until an end state, showing progress through a
 * WaitView. Each wait comes in two forms: the _with function takes its sleep, fetch and view
 * through BuildWaitDeps or LaunchWaitDeps, and the plain form wires in the real sleep, service
 * call and spinner. Both loops sleep before every fetch, so the first status is read one interval
 * after the call.
 */
#include "deploy/polling.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "ui/output.h"
#include "ui/style.h"

namespace velto {

namespace {

void sleep_for(std::chrono::seconds s) {
    std::this_thread::sleep_for(s);
}

}  // namespace

WaitView spinner_view(const Shown& initial_message) {
    // Held by shared_ptr so the three lambdas share one spinner, which stays alive as long as any
    // copy of the WaitView does.
    auto spinner = std::make_shared<Spinner>(start_spinner(initial_message));
    return WaitView{
        [spinner](const Shown& m) { set_spinner_message(*spinner, m); },
        [spinner](const Shown& line) { finish_spinner(*spinner, line); },
        [spinner](const Shown& text) { fail_spinner(*spinner, text); },
    };
}

Result<void> wait_for_build_with(const std::string& build_id, const BuildWaitDeps& deps) {
    Result<void> result = success();
    for (;;) {
        // The sleep comes first on every pass, including the first one.
        deps.sleep(kBuildPollInterval);
        auto status = deps.fetch_status();
        // A failed fetch ends the wait at once with its error; it is not retried.
        if (!status) {
            deps.view.fail(shown("Building image"));
            return status.error();
        }
        if (*status == BuildStatus::Success) {
            deps.view.finish(
                shown("{} {}", style::dim("Building image..."), style::dim(style::green("done"))));
            break;
        }
        // Queued, Working and Unknown match none of the branches, so the loop polls again.
        if (*status == BuildStatus::Failure || *status == BuildStatus::Cancelled ||
            *status == BuildStatus::Timeout) {
            result = error("Build {}", fmt_build_status(*status));
            deps.view.fail(shown("Building image"));
            break;
        }
    }
    // The log hint is printed after both success and a failed build, but not after a fetch error,
    // which has already returned.
    deps.print(
        shown("  {}\n", style::dim(shown("View logs: velto deploy build-logs --id {}", build_id))));
    return result;
}

Result<void> wait_for_build(const std::string& build_id) {
    // The fetch lambda captures build_id by reference, which is fine because it is used only
    // within this call.
    BuildWaitDeps deps{sleep_for, [&] { return fetch_build_status(build_id); },
                       spinner_view(shown("Building image...")),
                       [](const Shown& text) { print_out(text); }};
    return wait_for_build_with(build_id, deps);
}

Result<void> wait_for_launch_with(unsigned goal, const LaunchWaitDeps& deps) {
    unsigned running = 0;
    for (;;) {
        deps.sleep(kLaunchPollInterval);
        auto answer = deps.fetch_status();
        // A transport failure or an empty answer is not fatal: polling continues, and the count of
        // running reports restarts.
        if (answer.failure || !answer.value) {
            deps.view.set_message(shown("Waiting for status..."));
            running = 0;
            continue;
        }
        auto status = read_status_answer(*answer.value);
        // Unlike a missing answer, an answer that cannot be parsed ends the wait.
        if (!status) {
            deps.view.fail(shown("Status check failed"));
            return error("Failed to parse status response: {}", status.error());
        }
        switch (status->state) {
            case SandboxState::Running:
                // Running must be seen goal times in a row. With goal 3, the sequence Running,
                // Running, Pending, Running restarts the count at Pending, so two more Running
                // reports are needed after it; goal 0 or 1 finishes on the first Running.
                if (++running < goal) {
                    deps.view.set_message(shown("Running, verifying stability..."));
                    continue;
                }
                deps.view.finish(style::dim(style::green("Running")));
                return success();
            case SandboxState::Completed:
                deps.view.finish(style::dim(style::green("Completed")));
                return success();
            case SandboxState::Error:
                deps.view.finish(style::red("Error"));
                return error("Deployment failed: {}. Run `velto deploy logs` for details",
                             status->reason.value_or("unknown error"));
            case SandboxState::Pending:
            case SandboxState::Unknown:
                deps.view.set_message(shown("{}...", launch_phase_text(status->reason)));
                running = 0;
                continue;
        }
    }
}

Result<void> wait_for_launch(const std::string& project_id, unsigned goal) {
    LaunchWaitDeps deps{sleep_for, [&] { return get_project_status(project_id); },
                        spinner_view(shown("Launching your agent..."))};
    return wait_for_launch_with(goal, deps);
}

}  // namespace velto
