#include "run/run.h"

namespace velto {

Result<void> run_agent(const std::optional<std::string>& /*target*/, bool /*edge*/, const std::vector<std::string>& /*args*/) {
    return error("`velto run` is not available yet");
}

}  // namespace velto
