#include "create/sample_project.h"

namespace velto {

Result<void> run_sample_project() {
    return error("`velto sample-project` is not available yet");
}

}  // namespace velto
