#include "create/create.h"

namespace velto {

Result<void> run_create(const CreateFlags& /*flags*/) {
    return error("`velto create` is not available yet");
}

}  // namespace velto
