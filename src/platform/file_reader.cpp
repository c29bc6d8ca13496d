#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fd_io.h"
#include "platform/fs.h"

namespace velto::platform {

namespace {

ErrorMessage not_a_file(bool folder) {
    return folder ? os_error(EISDIR) : error("not a regular file");
}

}  // namespace

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
    // Looked at before anything is opened: a device may act on an open, and opening a FIFO's
    // read end wakes a writer waiting for it.
    VELTO_TRY_ASSIGN(node, look_at(path));
    if (!node.handle.valid()) return os_error(ENOENT);
    if (!node.regular) return not_a_file(node.folder);
    UniqueFd fd = reopen(node.handle, O_RDONLY);
    if (!fd.valid() && errno == ENOENT) {
        // Without /proc the name itself is opened; O_NONBLOCK keeps a FIFO put there since the
        // look from blocking the open, and the type test below refuses it.
        fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd.valid()) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return not_a_file(S_ISDIR(st.st_mode));
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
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

ErrorMessage file_cut_short_error() {
    return error("file was cut short while it was read");
}

Result<std::string> read_to_size(FileReader& reader, std::uint64_t max_bytes) {
    if (reader.size() > max_bytes) return file_too_large_error(max_bytes);
    std::string out(static_cast<std::size_t>(reader.size()), '\0');
    VELTO_TRY_ASSIGN(n, reader.read_at(out.data(), out.size(), 0));
    if (n < out.size()) return file_cut_short_error();
    return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    VELTO_TRY_ASSIGN(reader, FileReader::open(path));
    return read_to_size(reader, max_bytes);
}

}  // namespace velto::platform
