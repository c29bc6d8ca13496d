#include "platform/interrupt.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/fs.h"

namespace velto::platform {
namespace {

// A signal handler can only reach state of static duration.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void note_interrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

Result<void> install_interrupt_flag() {
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0) return error(os_error_text(errno));
    return success();
}

bool interrupt_received() {
    return g_interrupted.load();
}

}  // namespace velto::platform
