#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/fd_io.h"
#include "platform/fs.h"

namespace velto::platform {

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; the type test below then
    // refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? os_error(EISDIR) : error("not a regular file");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    FileReader r;
    r.fd_ = std::move(fd);
    r.size_ = static_cast<std::uint64_t>(st.st_size);
    return r;
}

Result<std::size_t> FileReader::read_at(char* buf, std::size_t len, std::uint64_t offset) {
    return platform::read_at(fd_.get(), buf, len, offset);
}

Result<std::size_t> FileReader::read(char* buf, std::size_t len) {
    return read_fd(fd_.get(), buf, len);
}

ErrorMessage file_too_large_error(std::uint64_t max_bytes) {
    return error("file is larger than {} bytes", max_bytes);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    const auto too_large = [&] { return file_too_large_error(max_bytes); };
    VELTO_TRY_ASSIGN(reader, FileReader::open(path));
    if (reader.size() > max_bytes) return too_large();
    std::string out;
    out.resize(static_cast<std::size_t>(reader.size()));
    std::size_t filled = 0;
    for (;;) {
        // The file may grow while it is read: room is added as needed, up to one byte past
        // the bound, which tells a file at the bound from a longer one.
        if (filled == out.size()) {
            if (filled > max_bytes) return too_large();
            out.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(out.size() + (64 << 10), max_bytes + 1)));
        }
        VELTO_TRY_ASSIGN(n, reader.read(out.data() + filled, out.size() - filled));
        if (n == 0) break;
        filled += n;
    }
    if (filled > max_bytes) return too_large();
    out.resize(filled);
    return out;
}

}  // namespace velto::platform
