#include "auth/logout.h"

namespace velto {

Result<void> run_logout() {
    return error("`velto logout` is not available yet");
}

}  // namespace velto
