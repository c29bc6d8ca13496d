#include "platform/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace velto::platform {

Result<void> sync_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return os_error(errno);
    if (::fsync(fd.get()) != 0) return os_error(errno);
    return success();
}

void start_writeback(int fd) {
    // A length of 0 reaches the end of the file; pages already on their way are not waited for.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace velto::platform
