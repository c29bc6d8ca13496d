#include "numbers/origin_numbers.h"

namespace velto {

Result<void> prompt_agent_phone(ProjectConfig& /*record*/, const CreateFlags& /*flags*/,
                                bool /*interactive*/) {
    return error("phone numbers are not available yet");
}

Result<std::vector<std::string>> resolve_origin_numbers(const std::vector<std::string>& /*values*/,
                                                        bool /*interactive*/) {
    return error("phone numbers are not available yet");
}

Result<std::vector<std::string>> select_origin_numbers() {
    return error("phone numbers are not available yet");
}

}  // namespace velto
