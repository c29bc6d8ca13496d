#include "deploy/deploy.h"

namespace velto {

Result<void> run_deploy(const DeployCommand& /*command*/) {
    return error("`velto deploy` is not available yet");
}

}  // namespace velto
