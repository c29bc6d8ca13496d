/*
 * Retry loops around POSIX descriptor calls: reads, writes and poll start again after a signal
 * (EINTR), and any other failure becomes the system's error text. Positioned reads and writes
 * leave the file position alone; new files are made close-on-exec.
 */
#include "platform/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace velto::platform {

Result<std::size_t> read_fd(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        // A short count is returned as it is; only write_fd, read_at and write_at loop until their
        // whole length is done.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return os_error(errno);
    }
}

Result<void> write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        // write may take only part of the data, e.g. 4096 of 10000 bytes; the loop then sends the
        // remaining 5904.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return success();
}

Result<void> occupy_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // F_GETFD fails with EBADF only for a closed number; an open descriptor, or any other
        // failure, leaves that number alone.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Not close-on-exec: a child gets it as the stream it stands for.
        UniqueFd opened(::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (!opened.valid()) return os_error(errno);
        // The lower numbers are open by now, so the lowest free one is normally `fd` itself.
        if (opened.get() == fd) {
            (void)opened.release();
        } else if (::dup2(opened.get(), fd) < 0) {
            return os_error(errno);
        }
    }
    return success();
}

Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        // Zero means the end of the file: the count so far, possibly below `size`, is returned.
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result<void> write_at(int fd, std::string_view data, std::uint64_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        // pwrite never moves the file position, so the offset is advanced here for what is left.
        offset += static_cast<std::uint64_t>(n);
    }
    return success();
}

Result<UniqueFd> recreate_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    // O_EXCL never follows a link, not even a dangling one: whatever took the name meanwhile
    // makes this fail rather than be written through.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return os_error(errno);
    return fd;
}

Result<UniqueFd> open_unnamed_temp(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valid()) return fd;
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = (dir / "velto-XXXXXX").string();
    fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid())
        return error("cannot create a temporary file in {}: {}", dir.string(),
                     os_error_text(errno));
    ::unlink(name.c_str());
    return fd;
}

bool is_standard_output(int fd) {
    // Two descriptors lead to the same open file when device and inode match; a failed fstat on
    // either counts as not.
    struct stat mine {};
    struct stat out {};
    return ::fstat(fd, &mine) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           mine.st_dev == out.st_dev && mine.st_ino == out.st_ino;
}

unsigned usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed affinity query falls back to a single processor rather than failing.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

Result<bool> wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&p, 1, timeout_ms);
        // poll returns 0 on timeout, giving false; after EINTR the full timeout starts again.
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return os_error(errno);
    }
}

}  // namespace velto::platform
