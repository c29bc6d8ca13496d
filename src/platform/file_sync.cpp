#include "platform/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/fs.h"

namespace velto::platform {

Result<void> write_existing_file_synced(const std::filesystem::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return error(os_error_text(errno));
    if (auto written = write_fd(fd, data); !written) {
        ::close(fd);
        return written;
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return error(os_error_text(err));
    }
    if (::close(fd) != 0) return error(os_error_text(errno));
    return success();
}

Result<void> sync_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return error(os_error_text(errno));
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return error(os_error_text(err));
    }
    ::close(fd);
    return success();
}

Result<unsigned> file_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return error(os_error_text(errno));
    return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace velto::platform
