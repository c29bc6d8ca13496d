#include "platform/fs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/rand.h>

#include "platform/fd_io.h"

namespace velto::platform {
namespace fs = std::filesystem;

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

Result<void> last_error() {
    return error(os_error_text(errno));
}

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        for (auto& b : bytes)
            b = static_cast<unsigned char>(std::rand());
    }
    std::string out;
    for (unsigned char b : bytes)
        out += kChars[b % (sizeof kChars - 1)];
    return out;
}

}  // namespace

Result<fs::path> create_temp_beside(const fs::path& dest, unsigned mode) {
    fs::path dir = dest.parent_path();
    if (dir.empty()) dir = ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = dir / ("." + dest.filename().string() + ".tmp-" + random_suffix());
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
        if (fd >= 0) {
            // The umask may have narrowed the mode; owner-only stays owner-only either way.
            ::fchmod(fd, mode & 07777);
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return error(os_error_text(errno));
    }
    return error(os_error_text(EEXIST));
}

Result<void> write_file_atomic(const fs::path& dest, std::string_view data, unsigned mode) {
    fs::path dir = dest.parent_path();
    if (dir.empty()) dir = ".";
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir / ("." + dest.filename().string() + ".tmp-" + random_suffix());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
        if (fd < 0 && errno != EEXIST) return last_error();
    }
    if (fd < 0) return error(os_error_text(EEXIST));
    auto fail = [&](int err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return error(os_error_text(err));
    };
    if (::fchmod(fd, mode & 07777) != 0) return fail(errno);
    if (auto w = write_fd(fd, data); !w) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return w;
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return error(os_error_text(err));
    }
    if (::rename(tmp.c_str(), dest.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return error(os_error_text(err));
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return success();
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return success();
}

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error(os_error_text(errno));
    std::string out;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return error(os_error_text(err));
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<void> create_dirs(const fs::path& dir, unsigned mode) {
    if (dir.empty()) return success();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return success();
        return error(os_error_text(ENOTDIR));
    }
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) VELTO_TRY(create_dirs(parent, mode));
    if (::mkdir(dir.c_str(), mode & 07777) == 0) return success();
    int err = errno;
    // Taken meanwhile by a folder is fine; a dangling link or a file is not.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return success();
    return error(os_error_text(err));
}

Result<fs::path> resolve_for_creation(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return error(os_error_text(ec.value()));
    if (resolved.empty()) return fs::path(".");
    // "a/b/" names the folder "a/b".
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

Result<void> set_mode(const fs::path& path, unsigned mode) {
    if (::chmod(path.c_str(), mode & 07777) != 0) return last_error();
    return success();
}

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return fs::path(pw->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> user_config_base() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
        return fs::path(xdg);
    }
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

fs::path temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return fs::path(tmp);
    return fs::path("/tmp");
}

Result<fs::path> current_exe_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return error(ec.message());
    return p;
}

}  // namespace velto::platform
