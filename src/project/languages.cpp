/*
 * Maps each of the two project languages to its image family, entry file, manifest file and
 * offered images, and reads a language back from an image text or a project folder. Choosing a
 * base image asks for the language first, then for an image from that language's list. Both
 * questions go through injected choosers, so select_base_image plugs in the terminal's list
 * question and other callers can supply their own.
 */
#include "project/languages.h"

#include <algorithm>

#include "platform/dir_listing.h"
#include "project/project_config.h"
#include "prompt/prompt.h"

namespace velto {
namespace fs = std::filesystem;

std::string fmt_project_language(ProjectLanguage lang) {
    return lang == ProjectLanguage::Python ? "Python" : "TypeScript";
}

std::string_view language_image_family(ProjectLanguage lang) {
    return lang == ProjectLanguage::Python ? "python-sandbox" : "node-sandbox";
}

std::string_view language_entry_file(ProjectLanguage lang) {
    return lang == ProjectLanguage::Python ? "main.py" : "main.ts";
}

std::string_view language_manifest_file(ProjectLanguage lang) {
    return lang == ProjectLanguage::Python ? "pyproject.toml" : "package.json";
}

std::string_view language_default_image(ProjectLanguage lang) {
    return lang == ProjectLanguage::Python ? "python-sandbox:3.14" : "node-sandbox:26";
}

const std::vector<std::string>& language_images(ProjectLanguage lang) {
    static const std::vector<std::string> python = {"python-sandbox:3.14", "python-sandbox:3.13",
                                                    "python-sandbox:3.12", "python-sandbox:3.11",
                                                    "python-sandbox:3.10"};
    static const std::vector<std::string> node = {"node-sandbox:26", "node-sandbox:24",
                                                  "node-sandbox:22"};
    return lang == ProjectLanguage::Python ? python : node;
}

std::string default_base_image() {
    return "python-sandbox:3.14";
}

// Only the last path part counts, so a colon before the final "/" is dropped with that prefix. For
// example "lib/python-sandbox:3.12" becomes "python-sandbox:3.12", then "python-sandbox", which is
// Python.
std::optional<ProjectLanguage> base_image_language(std::string_view image) {
    auto slash = image.rfind('/');
    if (slash != std::string_view::npos) image.remove_prefix(slash + 1);
    auto colon = image.find(':');
    if (colon != std::string_view::npos) image = image.substr(0, colon);
    if (image == "python-sandbox") return ProjectLanguage::Python;
    if (image == "node-sandbox") return ProjectLanguage::TypeScript;
    return std::nullopt;
}

Result<ProjectLanguage> detect_project_language(const fs::path& dir) {
    // A config that fails to load, has no base image, or names an unknown image does not stop
    // detection: the manifest files decide instead, and Python's wins when both are present.
    auto cfg = load_project_config(dir);
    if (cfg && cfg->base_image) {
        if (auto lang = base_image_language(*cfg->base_image)) return *lang;
    }
    if (platform::path_exists(dir / "pyproject.toml")) return ProjectLanguage::Python;
    if (platform::path_exists(dir / "package.json")) return ProjectLanguage::TypeScript;
    return error(
        "No supported project detected in folder: {}. Expected velto.toml with a known base_image, "
        "or pyproject.toml / package.json.",
        dir.string());
}

Result<std::string> select_base_image_with(const std::optional<std::string>& current,
                                           const IndexChooser& choose_language,
                                           const IndexChooser& choose_image) {
    const std::vector<std::string> languages = {"Python", "TypeScript"};
    std::size_t lang_default = 0;
    // A current image of an unknown family leaves the first language, Python, marked.
    if (current) {
        if (auto lang = base_image_language(*current))
            lang_default = *lang == ProjectLanguage::Python ? 0 : 1;
    }
    VELTO_TRY_ASSIGN(lang_index, choose_language(shown("Language"), languages, lang_default));
    // Any index other than 0 is taken as TypeScript.
    auto lang = lang_index == 0 ? ProjectLanguage::Python : ProjectLanguage::TypeScript;
    const auto& images = language_images(lang);
    std::size_t image_default = 0;
    // The current image is marked only when it appears in the chosen language's list. For example,
    // current "node-sandbox:22" with TypeScript chosen marks index 2, but with Python chosen the
    // mark stays on index 0.
    if (current) {
        auto it = std::find(images.begin(), images.end(), *current);
        if (it != images.end()) image_default = static_cast<std::size_t>(it - images.begin());
    }
    VELTO_TRY_ASSIGN(image_index, choose_image(shown("{} version", fmt_project_language(lang)),
                                               images, image_default));
    // The choosers are supplied from outside, so an index past the list is refused here rather
    // than read out of bounds.
    if (image_index >= images.size()) return error("Selection failed: no such item");
    return images[image_index];
}

Result<std::string> select_base_image(const std::optional<std::string>& current) {
    // Both lists are select_index questions, which report "Selection failed: {}".
    IndexChooser chooser = [](const Shown& q, const std::vector<std::string>& items,
                              std::size_t def) {
        std::vector<Shown> labels;
        labels.reserve(items.size());
        for (const auto& item : items)
            labels.push_back(one_line(item));
        return select_index(q, labels, def);
    };
    // The same chooser serves both questions, so both report their failures in the same way.
    return select_base_image_with(current, chooser, chooser);
}

Result<std::string> resolve_base_image(const std::optional<std::string>& given, bool interactive,
                                       std::string_view default_image) {
    if (given) return *given;
    if (!interactive) return std::string(default_image);
    // The default image is passed as the current one, so it is the one marked in both lists.
    return select_base_image(std::string(default_image));
}

}  // namespace velto
