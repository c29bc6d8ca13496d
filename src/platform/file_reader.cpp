#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fd_io.h"
#include "platform/fs.h"

namespace velto::platform {

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; the type test below then
    // refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return error(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return error(os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return error(S_ISDIR(st.st_mode) ? os_error_text(EISDIR)
                                         : std::string("not a regular file"));
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    FileReader r;
    r.fd_ = fd;
    r.size_ = static_cast<std::uint64_t>(st.st_size);
    return r;
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileReader::read_at(char* buf, std::size_t len, std::uint64_t offset) {
    return platform::read_at(fd_, buf, len, offset);
}

Result<std::size_t> FileReader::read(char* buf, std::size_t len) {
    return read_fd(fd_, buf, len);
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    VELTO_TRY_ASSIGN(reader, FileReader::open(path));
    std::string out;
    out.resize(static_cast<std::size_t>(reader.size()));
    std::size_t filled = 0;
    for (;;) {
        // The file may grow while it is read: room is added as needed.
        if (filled == out.size()) out.resize(out.size() + 4096);
        VELTO_TRY_ASSIGN(n, reader.read(out.data() + filled, out.size() - filled));
        if (n == 0) break;
        filled += n;
    }
    out.resize(filled);
    return out;
}

}  // namespace velto::platform
