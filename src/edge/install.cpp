#include "edge/install.h"

namespace velto {

Result<void> run_edge_install(const Install& /*args*/) {
    return error("`velto edge install` is not available yet");
}

}  // namespace velto
