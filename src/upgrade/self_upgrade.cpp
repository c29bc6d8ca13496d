#include "upgrade/self_upgrade.h"

namespace velto {

Result<void> run_self_upgrade() {
    return error("`velto self-upgrade` is not available yet");
}

}  // namespace velto
