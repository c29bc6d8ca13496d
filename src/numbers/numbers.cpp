#include "numbers/numbers.h"

namespace velto {

Result<void> run_numbers_list() {
    return error("`velto numbers list` is not available yet");
}

Result<void> run_numbers_buy(const Buy& /*args*/) {
    return error("`velto numbers buy` is not available yet");
}

}  // namespace velto
