#include "project/update_command.h"

namespace velto {

Result<void> run_update(const UpdateFlags& /*flags*/) {
    return error("`velto update` is not available yet");
}

}  // namespace velto
