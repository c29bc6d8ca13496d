#include "auth/login.h"

namespace velto {

Result<void> run_login(bool /*no_launch_browser*/) {
    return error("`velto login` is not available yet");
}

}  // namespace velto

namespace velto {

void print_login_hint() {}

}  // namespace velto
