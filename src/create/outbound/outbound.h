// The campaign step of an outbound project: the wizard and the campaign it creates.
#pragma once

#include <string>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

struct ProjectConfig;

// Asks for (or takes from the flags) every campaign setting, creates the campaign on the
// platform and returns its code. May set the record's phone number (the first origin number).
Result<std::string> configure_campaign(const std::string& project_name, const CreateFlags& flags,
                                       ProjectConfig& record, bool interactive);

// The campaign with default settings; returns its code.
Result<std::string> create_default_campaign(const std::string& project_name,
                                            const CreateFlags& flags, ProjectConfig& record);

}  // namespace velto
