#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/fs.h"

namespace velto::platform {
namespace {

// The port arrives in host order; htons gives network order, so 8080 becomes the bytes 0x1F 0x90.
sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A socket bound to 127.0.0.1:`port`, or the errno of the step that failed.
struct BoundSocket {
    UniqueFd fd;
    int err = 0;
};

// Each failure path captures errno right after the failing call, before the UniqueFd destructor's
// close could overwrite it.
BoundSocket bind_loopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {UniqueFd(), errno};
    // Connections answered and closed linger on the port for a while; they must not keep the
    // next listener from it. (On Linux this never lets two listeners share a port.)
    int reuse = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return {UniqueFd(), errno};
    sockaddr_in addr = loopback_address(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {UniqueFd(), errno};
    return {std::move(fd), 0};
}

}  // namespace

Result<UniqueFd> listen_loopback(std::uint16_t port) {
    BoundSocket bound = bind_loopback(port);
    if (!bound.fd.valid()) return os_error(bound.err);
    if (::listen(bound.fd.get(), 16) != 0) return os_error(errno);
    return std::move(bound.fd);
}

Result<bool> loopback_port_free(std::uint16_t port) {
    BoundSocket bound = bind_loopback(port);
    // The probe socket closes on return, so true means the port was free only at that moment.
    if (bound.fd.valid()) return true;
    if (bound.err == EADDRINUSE) return false;
    return os_error(bound.err);
}

// After binding port 0 the system picks the port, and getsockname reports which one it chose.
Result<std::uint16_t> bound_port(int listen_fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return os_error(errno);
    }
    return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

Result<UniqueFd> accept_connection(int listen_fd) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        if (errno == EINTR) continue;
        return os_error(errno);
    }
}

Result<WakePipe> make_wake_pipe() {
    return make_pipe();
}

void wake(const WakePipe& pipe) {
    // The byte is never read, so the read end stays readable for every waiter.
    char byte = 1;
    while (::write(pipe.write_end.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

WaitResult wait_readable(int fd, int wake_fd, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // A negative timeout means no limit: poll then gets -1 and the deadline is never used.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int remaining = -1;
        if (timeout_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Recomputed each round so an EINTR retry does not restart the full timeout. For
            // example, with 500 ms and a signal at 200 ms, poll runs again for about 300 ms.
            remaining = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, remaining);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (n == 0) return WaitResult::TimedOut;
        // Woken takes priority when both descriptors are set. Any revents on the wake pipe counts,
        // including POLLHUP from a closed write end.
        if (wake_fd >= 0 && fds[1].revents != 0) return WaitResult::Woken;
        // POLLNVAL means fd is not open. POLLHUP or POLLERR still give Ready, so the following
        // read reports the end or the error.
        if (fds[0].revents & POLLNVAL) return WaitResult::Failed;
        return WaitResult::Ready;
    }
}

Result<std::size_t> read_some(int fd, char* buf, std::size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // Separates an empty non-blocking socket from a real failure; a return of 0 means the peer
        // closed.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return error("would block");
        return os_error(errno);
    }
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. Partial sends loop on the rest.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// shutdown(SHUT_WR) sends the FIN. Reading until the peer closes, linger_ms runs out or max_bytes
// arrive keeps unread input from making close reset the connection and discard the reply already
// sent.
void finish_connection(int fd, int linger_ms, std::size_t max_bytes) {
    ::shutdown(fd, SHUT_WR);
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(linger_ms);
    char buf[4096];
    std::size_t total = 0;
    while (total < max_bytes) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
}

}  // namespace velto::platform
