#include "create/outbound/outbound.h"

namespace velto {

Result<std::string> configure_campaign(const std::string& /*project_name*/,
                                       const CreateFlags& /*flags*/, ProjectConfig& /*record*/,
                                       bool /*interactive*/) {
    return error("outbound projects are not available yet");
}

Result<std::string> create_default_campaign(const std::string& /*project_name*/,
                                            const CreateFlags& /*flags*/,
                                            ProjectConfig& /*record*/) {
    return error("outbound projects are not available yet");
}

}  // namespace velto
