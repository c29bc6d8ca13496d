/*
 * Runs deploy up, taking a folder to a running deployment, and holds the organisation check that
 * scale also uses. deploy_up loads the project file, or in a terminal offers to start one. It
 * fills missing fields by asking, or fails naming the first missing field, then checks the org and
 * saves before any network call. It then hashes the folder and asks the service whether that hash
 * already has a build; it uploads and builds only on a miss. Finally it starts or updates the
 * deployment with the project's env, waits for launch and prints a summary.
 */
#include <cstdio>

#include "config/config.h"
#include "core/text.h"
#include "deploy/bundle.h"
#include "deploy/deploy.h"
#include "deploy/env_file.h"
#include "deploy/polling.h"
#include "deploy/records.h"
#include "deploy/service.h"
#include "org/org.h"
#include "project/languages.h"
#include "project/project_config.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

// canonical needs the path to exist. When it fails, the path is shown as given, e.g. './agent'
// rather than its absolute form.
std::string absolute_form(const fs::path& dir) {
    std::error_code ec;
    fs::path abs = fs::canonical(dir, ec);
    return ec ? dir.string() : abs.string();
}

// An existing project file is loaded as is. A missing one is an error outside a terminal; in a
// terminal the user may accept a fresh config, which deploy_up saves later, or cancel.
Result<ProjectConfig> load_or_initialise(const fs::path& dir, bool interactive) {
    if (has_project_file(dir)) return load_project_config(dir);
    std::string abs = absolute_form(dir);
    if (!interactive)
        return error(
            "No {} config found in '{}'.\nScaffold a project with `velto create`, or add "
            "config to an existing one with `velto update`.",
            kProjectFileName, abs);
    print_out("  {} No {} config found in {}\n", style::yellow("Warning:"), kProjectFileName,
              style::cyan(shown("'{}'", abs)));
    VELTO_TRY_ASSIGN(yes, confirm("  Initialize a velto project here?", true));
    if (!yes) return error("Cancelled");
    return new_project_config();
}

// Outside a terminal the first missing field is reported, checked in the order name,
// call_direction, base_image, so a file lacking both name and base_image reports name. A missing
// project_id is generated in both modes before the org check, which lets check_project_org record
// the active org for a new project.
Result<void> complete_record(ProjectConfig& cfg, const fs::path& dir, bool interactive) {
    if (!interactive) {
        const char* missing = !cfg.name             ? "name"
                              : !cfg.call_direction ? "call_direction"
                              : !cfg.base_image     ? "base_image"
                                                    : nullptr;
        if (missing)
            return error(
                "{} in '{}' is missing `{}`.\nSet it in {}, or run `velto update` in a terminal.",
                kProjectFileName, dir.string(), missing, kProjectFileName);
    }
    if (!cfg.project_id) cfg.project_id = new_project_id();
    if (interactive && !cfg.name) {
        VELTO_TRY_ASSIGN(answer, input_text("Project name []"));
        VELTO_TRY_ASSIGN(name, normalize_project_name(answer));
        cfg.name = std::move(name);
    }
    if (interactive && !cfg.call_direction) {
        VELTO_TRY_ASSIGN(choice,
                         select_index("Call direction", {shown("inbound"), shown("outbound")}, 0));
        // Index 1 gives outbound; the default index 0 gives inbound.
        cfg.call_direction = choice == 1 ? CallDirection::Outbound : CallDirection::Inbound;
    }
    if (interactive && !cfg.base_image) {
        VELTO_TRY_ASSIGN(image, select_base_image(std::nullopt));
        cfg.base_image = std::move(image);
    }
    return success();
}

// Runs three steps in order: upload the archive to the given link, register a build under the same
// hash the service was asked about, then wait for that build. An unset base image is sent as an
// empty string.
Result<void> upload_bundle(const std::string& project_id, const ProjectConfig& cfg,
                           const Bundle& archive, const std::string& upload_url,
                           const std::string& bundle_hash) {
    VELTO_TRY(run_step(shown("Uploading bundle"),
                       [&]() -> Result<void> { return put_bundle(upload_url, archive); }));
    VELTO_TRY_ASSIGN(build_id, create_build(project_id, cfg.base_image.value_or(""), bundle_hash));
    return wait_for_build(build_id);
}

// dir_arg is the folder exactly as typed, so the printed down command matches the folder the user
// named. Without it, the plain command is shown.
void print_summary(const ProjectConfig& cfg, const std::string& display_name,
                   const std::optional<std::string>& dir_arg) {
    Shown text = shown("\n{}\n\n", style::bold_green("Deployment complete!"));
    text += shown("  {} {}\n", style::dim("Name:"), display_name);
    if (cfg.phone_number) {
        text += shown("  {} {}\n", style::dim("Number:"), *cfg.phone_number);
    } else {
        text += shown("  {}\n",
                      style::dim("No number configured. To add one, run `velto numbers buy`."));
    }
    // An unset tier shows as VeltoLite, the same default that deploy_up sends.
    text += shown("  {} {}\n\n", style::dim("Tier:"), fmt_tier(cfg.tier.value_or(Tier::VeltoLite)));
    // Outbound projects get the contacts note. Inbound ones get a call hint only when call_hint
    // returns one for the number.
    if (cfg.call_direction == CallDirection::Outbound) {
        text += shown(
            "{}\n\n",
            style::cyan("If you've uploaded contacts, the first call might take a few minutes."));
    } else if (auto hint = call_hint(cfg.phone_number)) {
        text += shown("{}\n\n", *hint);
    }
    // The folder as a shell word, so the command can be pasted as it stands.
    Shown down = dir_arg ? shown("`velto deploy down {}`", shell_quote(*dir_arg))
                         : shown("`velto deploy down`");
    text += shown("  {} {} {} {}\n", style::bold_yellow("Important:"), style::yellow("run"),
                  style::cyan(down), style::yellow("when you're done to stop this deployment."));
    print_out(text);
}

}  // namespace

// Nothing happens without an active org. A project that has no org but has a project_id adopts the
// active org and is saved at once; one without an id is left unchanged. On a mismatch both orgs
// are shown side by side. Outside a terminal that is an error; in a terminal the user may switch
// the active org to the project's.
Result<void> check_project_org(const fs::path& dir, ProjectConfig& cfg) {
    VELTO_TRY_ASSIGN(cli, load_cli_config());
    if (!cli.org_id) return success();
    const std::string& active = *cli.org_id;
    if (!cfg.org_id) {
        if (cfg.project_id) {
            cfg.org_id = active;
            VELTO_TRY(save_project_config(dir, cfg));
        }
        return success();
    }
    const std::string project_org = *cfg.org_id;
    if (project_org == active) return success();

    auto project_name = find_org(project_org);
    auto active_name = find_org(active);
    Table table;
    table.rows.push_back({TableCell{shown("Project belongs to:"), CellStyle::DarkGrey},
                          TableCell{shown("{} {}", style::cyan(project_name.value_or("<unknown>")),
                                          style::dim(shown("({})", project_org)))}});
    table.rows.push_back({TableCell{shown("You're using:"), CellStyle::DarkGrey},
                          TableCell{shown("{} {}", style::red(active_name.value_or("<unknown>")),
                                          style::dim(shown("({})", active)))}});
    print_out("\n{}\n", style::bold_yellow("WARNING: Org mismatch"));
    print_table(table);
    print_out("\n");

    // The id comes from the project file: a shell word in the command to type.
    const std::string org_word = shell_quote(project_org);
    if (!is_interactive(false))
        return error(
            "This project belongs to org {} but your active CLI org is {}. Switch with `velto org "
            "use {}`.",
            project_org, active, org_word);
    VELTO_TRY_ASSIGN(yes, confirm("Switch to project's org?", true));
    if (!yes)
        return error("Cancelled. To deploy this project, switch your active CLI org with {}",
                     style::cyan(shown("velto org use {}", org_word)));
    // Reads the CLI config again and changes only org_id, so the saved file is written from this
    // second read rather than from the copy loaded at the start.
    VELTO_TRY_ASSIGN(fresh, load_cli_config());
    fresh.org_id = project_org;
    VELTO_TRY(save_cli_config(fresh));
    print_out("  {} {}\n", style::dim("Switched to org:"),
              style::cyan(project_name.value_or(project_org)));
    return success();
}

Result<void> deploy_up(const Up& args) {
    VELTO_TRY_ASSIGN(dir, resolve_project_dir(args.dir));
    const bool interactive = is_interactive(false);
    VELTO_TRY_ASSIGN(cfg, load_or_initialise(dir, interactive));
    VELTO_TRY(complete_record(cfg, dir, interactive));
    VELTO_TRY(check_project_org(dir, cfg));
    // Saving happens before hashing and any network call, so prompt answers and a new project_id
    // are kept even if a later step fails.
    VELTO_TRY(save_project_config(dir, cfg));

    // complete_record has set project_id by this point in both modes.
    const std::string project_id = *cfg.project_id;
    const std::string display_name = cfg.name.value_or("unknown");
    const CallDirection direction = cfg.call_direction.value_or(CallDirection::Inbound);
    // The hash is computed once and sent both to prepare_deploy and later to create_build, so the
    // build is registered under the hash the cache check used.
    VELTO_TRY_ASSIGN(hash, compute_bundle_hash(dir));
    VELTO_TRY_ASSIGN(
        prepared, prepare_deploy(PrepareDeployRequest{project_id, direction, hash,
                                                      cfg.base_image.value_or(""), args.rebuild}));
    // Updating an existing deployment needs a yes or --yes. Declining ends with success, with
    // nothing uploaded or started.
    if (prepared.has_active_deployment && !args.yes) {
        VELTO_TRY_ASSIGN(
            update, confirm(shown("'{}' is already deployed. Update it?", display_name), true));
        if (!update) {
            print_out("Cancelled\n");
            return success();
        }
    }
    print_out("Deploying '{}'...\n", style::bold(display_name));

    // A cache hit uploads nothing. A successful build is reused, a build with an id is waited for,
    // and otherwise the deployment starts directly. A miss must come with an upload link, and only
    // then is the archive built.
    if (prepared.cache_hit) {
        if (build_status_from_text(prepared.build_status) == BuildStatus::Success) {
            print_out("  {}\n", style::dim("No changes detected, reusing existing build"));
        } else if (prepared.cloud_build_id) {
            print_out("  {}\n", style::dim("Resuming in-progress build..."));
            VELTO_TRY(wait_for_build(*prepared.cloud_build_id));
        }
    } else {
        if (!prepared.upload_url) return error("Server returned cache_miss without upload_url");
        VELTO_TRY_ASSIGN(archive, package_project(dir));
        VELTO_TRY(upload_bundle(project_id, cfg, archive, *prepared.upload_url, hash));
    }

    VELTO_TRY_ASSIGN(env, read_project_env(dir));

    DeploymentRequest request;
    request.project_id = project_id;
    request.project_name = cfg.name;
    request.velto_agent_number = cfg.phone_number;
    request.tier = cfg.tier.value_or(Tier::VeltoLite);
    request.replicas = cfg.replicas.value_or(1);
    request.call_direction = direction;
    request.env = std::move(env);
    request.command = cfg.command;
    request.args = cfg.args;
    request.enable_healthcheck = cfg.enable_healthcheck;
    // The same flag that triggered the update prompt chooses update over start, for both the
    // service call and its label.
    const bool update = prepared.has_active_deployment;
    VELTO_TRY_ASSIGN(answer, start_deployment(update ? shown("Updating deployment")
                                                     : shown("Starting deployment"),
                                              request, update));
    // An answer that carries an error becomes a failure even though the call itself returned a
    // value.
    if (auto failed = start_answer_error(answer)) return error("Failed to start: {}", *failed);

    VELTO_TRY(wait_for_launch(project_id, cfg.enable_healthcheck ? 1 : 3));
    print_summary(cfg, display_name, args.dir);
    return success();
}

}  // namespace velto
