#include "org/org.h"

namespace velto {

Result<void> run_org_list() {
    return error("`velto org list` is not available yet");
}

Result<void> run_org_use(const Use& /*args*/) {
    return error("`velto org use` is not available yet");
}

}  // namespace velto
