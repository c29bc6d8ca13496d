#include "platform/temp_names.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

namespace velto::platform {
namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = std::size(kCleanedSignals);
// Saves run one at a time; a few more leave room for threads.
constexpr std::size_t kSlotCount = 8;

// A slot goes Free -> Filling -> Listed, and back to Free when its owner unlists it, unless a
// handler claimed it first (the program is then ending and the slot is never reused).
enum SlotState : int { Free, Filling, Listed, Claimed };
static_assert(std::atomic<int>::is_always_lock_free);

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX]{};  // NUL-terminated while Listed
};

// The handler reads only `slots`; the rest belongs to list() and unlist(), under `lock`.
struct TempNames {
    std::array<Slot, kSlotCount> slots;
    std::mutex lock;
    int listed = 0;
    std::array<bool, kSignalCount> taken{};  // by index into kCleanedSignals
};
constinit TempNames temp_names;

extern "C" void remove_and_reraise(int sig) {
    const int saved_errno = errno;
    remove_listed_temp_names();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // Blocked while this handler runs: delivered as it returns, and it ends the process.
    ::raise(sig);
    errno = saved_errno;
}

bool is_default(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

// Each time a path is listed, so a signal that came back to its default action (a child's
// ChildSignals gone meanwhile) is covered again.
void take_signals() {
    struct sigaction handler {};
    handler.sa_handler = remove_and_reraise;
    sigemptyset(&handler.sa_mask);
    for (int sig : kCleanedSignals)
        sigaddset(&handler.sa_mask, sig);  // one clean-up at a time
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        if (::sigaction(kCleanedSignals[i], nullptr, &current) != 0) continue;
        if (is_temp_name_handler(current)) {
            temp_names.taken[i] = true;
        } else if (is_default(current)) {
            temp_names.taken[i] = ::sigaction(kCleanedSignals[i], &handler, nullptr) == 0;
        }
    }
}

// Only where the handler is still the current action: one installed over it since (a child's
// ChildSignals) restores it later, and it then ends the program as the default action would.
void give_back_signals() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (!std::exchange(temp_names.taken[i], false)) continue;
        struct sigaction current {};
        if (::sigaction(kCleanedSignals[i], nullptr, &current) == 0 &&
            is_temp_name_handler(current)) {
            ::sigaction(kCleanedSignals[i], &fallback, nullptr);
        }
    }
}

}  // namespace

ListedTempName ListedTempName::list(const std::filesystem::path& path) {
    ListedTempName name;
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX) return name;
    std::lock_guard guard(temp_names.lock);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        Slot& slot = temp_names.slots[i];
        int expected = Free;
        if (!slot.state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(slot.path, text.c_str(), text.size() + 1);
        slot.state.store(Listed);
        name.slot_ = static_cast<int>(i);
        ++temp_names.listed;
        take_signals();
        break;
    }
    return name;
}

ListedTempName::ListedTempName(ListedTempName&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

ListedTempName& ListedTempName::operator=(ListedTempName&& other) noexcept {
    if (this != &other) {
        unlist();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

ListedTempName::~ListedTempName() {
    unlist();
}

void ListedTempName::unlist() {
    if (slot_ < 0) return;
    std::lock_guard guard(temp_names.lock);
    int expected = Listed;
    temp_names.slots[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(expected, Free);
    slot_ = -1;
    if (--temp_names.listed == 0) give_back_signals();
}

void remove_listed_temp_names() noexcept {
    for (Slot& slot : temp_names.slots) {
        int expected = Listed;
        if (slot.state.compare_exchange_strong(expected, Claimed)) ::unlink(slot.path);
    }
}

bool is_temp_name_handler(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == remove_and_reraise;
}

}  // namespace velto::platform
