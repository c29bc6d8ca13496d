// toml++, included through here only. Its internal assertions fire on some malformed files in
// debug builds (release builds drop them and report the parse error), so they are compiled out
// in every build: a hostile file reads the same way whatever the build.
#pragma once

#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
