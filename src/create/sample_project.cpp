/*
 * Sets up and starts a fixed sample project in one go. run_sample_project logs in first when no
 * session exists, passes the flags from sample_project_flags to run_create, prints usage tips,
 * then hands off to run_agent. Each step's failure returns through VELTO_TRY before the next step
 * runs.
 */
#include "create/sample_project.h"

#include <cstdio>

#include "api/api.h"
#include "auth/login.h"
#include "create/create.h"
#include "run/run.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

constexpr const char* kSampleName = "velto-sample-project";

void print_line(const Shown& text = {}) {
    print_out("{}\n", text);
}

}  // namespace

CreateFlags sample_project_flags() {
    CreateFlags flags;
    flags.name = kSampleName;
    // With no_prompt set, run_create gets every answer from these flags, so each field it reads
    // must be filled here.
    flags.no_prompt = true;
    flags.edge = false;
    flags.direction = CallDirection::Inbound;
    flags.skip_deps = false;
    flags.base_image = "python-sandbox:3.14";
    flags.tier = Tier::VeltoLite;
    flags.replicas = 1;
    flags.phone = "any";
    return flags;
}

Result<void> run_sample_project() {
    if (!is_logged_in()) {
        print_line(style::dim("Logging in..."));
        VELTO_TRY(run_login(false));
    }
    print_line();
    print_line(style::dim(shown("Creating sample project: {}", kSampleName)));
    VELTO_TRY(run_create(sample_project_flags()));
    print_line();
    print_line(style::bold_green("Starting sample project."));
    print_line(shown("  {} Call the phone number shown in the logs below to try it out.",
                     style::dim("Tip:")));
    print_line(shown("  {} Press {} to stop.", style::dim("Tip:"), style::cyan("Ctrl-C")));
    print_line();
    // The agent is run by the same name it was created under, so kSampleName must serve both
    // calls.
    return run_agent(std::string(kSampleName), false, {});
}

}  // namespace velto
