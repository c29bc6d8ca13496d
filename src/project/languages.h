// The two project languages, the sandbox base images offered for each, and how a language is
// read from an image text or from a project folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto {

enum class ProjectLanguage { Python, TypeScript };

std::string fmt_project_language(ProjectLanguage lang);         // "Python" / "TypeScript"
std::string_view language_image_family(ProjectLanguage lang);   // "python-sandbox" / "node-sandbox"
std::string_view language_entry_file(ProjectLanguage lang);     // "main.py" / "main.ts"
std::string_view language_manifest_file(ProjectLanguage lang);  // "pyproject.toml" / "package.json"
std::string_view language_default_image(ProjectLanguage lang);
// The images offered for the language, default first.
const std::vector<std::string>& language_images(ProjectLanguage lang);

std::string default_base_image();  // "python-sandbox:3.14"

// The image name between the last "/" and the first ":" decides; anything unknown is nullopt.
std::optional<ProjectLanguage> base_image_language(std::string_view image);

// The project file's base image, else pyproject.toml, else package.json.
// "No supported project detected in folder: {}. Expected velto.toml with a known base_image,
// or pyproject.toml / package.json."
Result<ProjectLanguage> detect_project_language(const std::filesystem::path& dir);

// A list choice: question, items (values, shown in their one-line form), initially marked
// index -> chosen index.
using IndexChooser = std::function<Result<std::size_t>(
    const Shown& question, const std::vector<std::string>& items, std::size_t default_index)>;

// Asks "Language", then "{Language} version"; marks the current image where it fits.
Result<std::string> select_base_image(const std::optional<std::string>& current);
Result<std::string> select_base_image_with(const std::optional<std::string>& current,
                                           const IndexChooser& choose_language,
                                           const IndexChooser& choose_image);

// Given image as is; without one, the default when not interactive, else the choice.
Result<std::string> resolve_base_image(const std::optional<std::string>& given, bool interactive,
                                       std::string_view default_image);

}  // namespace velto
