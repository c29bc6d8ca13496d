/*
 * Fills a buffer from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/fs.h"

namespace velto::platform {

Result<void> fill_random(unsigned char* buf, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t got = ::getrandom(buf + done, len - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<std::size_t>(got);
    }
    return success();
}

}  // namespace velto::platform
