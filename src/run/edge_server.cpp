#include "run/edge_server.h"

namespace velto {

Result<void> run_agent_on_device(const std::optional<std::string>& /*target*/,
                                 const std::vector<std::string>& /*args*/) {
    return error("`velto run --edge` is not available yet");
}

}  // namespace velto
