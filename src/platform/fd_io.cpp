#include "platform/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace velto::platform {

Result<std::size_t> read_fd(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return error(os_error_text(errno));
    }
}

Result<void> write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return error(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return success();
}

Result<bool> wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&p, 1, timeout_ms);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return error(os_error_text(errno));
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace velto::platform
