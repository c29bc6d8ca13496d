/*
 * Runs the update command: it resolves the project folder, loads its project file or, when
 * interactive and none exists, asks before starting a fresh one. It then fills in the name, base
 * image and tier from flags or from questions, and saves. In each field a flag takes precedence
 * over a question. Without a terminal, fields without flags keep their loaded values. The helpers
 * phrase the folder for the creation question and label the tiers.
 */
#include "project/update_command.h"

#include <cstdio>

#include "core/utf8.h"
#include "platform/fs.h"
#include "project/languages.h"
#include "project/project_config.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

// When canonicalization fails, such as for a path that does not exist, p is returned unchanged so
// comparisons still have a path.
fs::path canonical_or(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

std::string last_name(const fs::path& p) {
    fs::path name = p.filename();
    // A last part of "." or ".." is resolved lexically before the name is taken.
    if (name.empty() || name == "." || name == "..") name = p.lexically_normal().filename();
    // When even the normalized path has no last part, as with a root, the whole path is shown.
    if (name.empty()) return utf8_lossy(p.string());
    return utf8_lossy(name.string());
}

}  // namespace

Shown update_location_phrase(const fs::path& dir) {
    fs::path folder = canonical_or(dir);
    // Home is checked first, so it is named even when it is also the working directory.
    if (auto home = platform::home_dir()) {
        std::error_code ec;
        fs::path h = fs::canonical(*home, ec);
        if (!ec && h == folder) return shown("your home directory");
    }
    // A path with no relative part is a root.
    if (folder.has_relative_path() == false) return shown("the root directory");
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the working directory cannot be read, the folder is still called the current one.
    if (ec || canonical_or(cwd) == folder)
        return shown("the current directory \"{}\"", last_name(folder));
    return shown("the \"{}\" directory", last_name(folder));
}

Shown tier_choice_label(Tier t) {
    return shown("{} ({} CPU, {}) \u2014 {}", tier_name(t), tier_cpu(t), tier_memory(t),
                 tier_description(t));
}

Result<void> run_update(const UpdateFlags& flags) {
    VELTO_TRY_ASSIGN(dir, resolve_project_dir(flags.target));
    const bool interactive = is_interactive(flags.no_prompt);
    ProjectConfig cfg;
    if (has_project_file(dir)) {
        VELTO_TRY_ASSIGN(loaded, load_project_config(dir));
        cfg = std::move(loaded);
    } else if (!interactive) {
        return error("No {} config found in {}.", kProjectFileName, dir.string());
    } else {
        VELTO_TRY_ASSIGN(
            yes,
            confirm(shown("Create a Velto config file in {}?", update_location_phrase(dir)), true));
        if (!yes) return error("Cancelled");
        cfg = new_project_config();
    }
    // Loaded files lacking an id get one too, so every saved file carries an id.
    if (!cfg.project_id) cfg.project_id = new_project_id();

    if (flags.name) {
        VELTO_TRY_ASSIGN(name, normalize_project_name(*flags.name));
        cfg.name = std::move(name);
    } else if (interactive) {
        VELTO_TRY_ASSIGN(answer, input_text(shown("Project name [{}]", cfg.name.value_or(""))));
        // An empty answer keeps the current name, or passes "" to normalize_project_name when
        // there is none.
        std::string chosen = answer.empty() ? cfg.name.value_or("") : answer;
        VELTO_TRY_ASSIGN(name, normalize_project_name(chosen));
        cfg.name = std::move(name);
    }

    if (flags.base_image) {
        cfg.base_image = *flags.base_image;
    } else if (interactive) {
        if (cfg.base_image) print_out("Current: {}\n", *cfg.base_image);
        VELTO_TRY_ASSIGN(image, select_base_image(cfg.base_image));
        cfg.base_image = std::move(image);
    }

    if (flags.tier) {
        cfg.tier = *flags.tier;
    } else if (interactive) {
        print_out("Current: {}\n", fmt_tier(cfg.tier.value_or(Tier::VeltoLite)));
        const std::vector<Tier> tiers = {Tier::VeltoLite, Tier::VeltoCore, Tier::VeltoMax};
        std::vector<Shown> labels;
        labels.reserve(tiers.size());
        for (Tier t : tiers)
            labels.push_back(tier_choice_label(t));
        // The list starts on the first tier whatever the current tier is.
        VELTO_TRY_ASSIGN(index, select_index("Instance tier", labels, 0));
        if (index < tiers.size()) cfg.tier = tiers[index];
    }

    VELTO_TRY(save_project_config(dir, cfg));
    print_out("{}\n", style::green("Config updated."));
    return success();
}

}  // namespace velto
