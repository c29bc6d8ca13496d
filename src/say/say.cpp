#include "say/say.h"

namespace velto {

Result<void> run_say(const SayFlags& /*flags*/) {
    return error("`velto say` is not available yet");
}

}  // namespace velto
