#include "upgrade/update_notice.h"

namespace velto {

void run_update_check() {}

}  // namespace velto
