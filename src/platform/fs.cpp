#include "platform/fs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <linux/magic.h>

#include "platform/dir_listing.h"
#include "platform/fd_io.h"
#include "platform/random.h"
#include "platform/temp_names.h"

namespace velto::platform {
namespace fs = std::filesystem;

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

ErrorMessage os_error(int err) {
    return error("{}", os_error_text(err));
}

namespace {

Result<void> last_error() {
    return os_error(errno);
}

// Long enough, and behind a marker of this program, that no file made by hand has such a name.
constexpr std::size_t kSuffixLength = 16;

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength];
    if (!fill_random(bytes, sizeof bytes)) {
        for (auto& b : bytes)
            b = static_cast<unsigned char>(std::rand());
    }
    std::string out;
    for (unsigned char b : bytes)
        out += kChars[b % (sizeof kChars - 1)];
    return out;
}

}  // namespace

namespace {

struct LinkWalk {
    fs::path target;
    // A link the kernel makes for an open descriptor (/proc/self/fd/1, which /dev/stdout names)
    // was met: what it leads to is no path a file could be renamed over.
    bool descriptor_link = false;
};

bool on_procfs(const fs::path& dir) {
    struct statfs st {};
    return ::statfs((dir.empty() ? fs::path(".") : dir).c_str(), &st) == 0 &&
           st.f_type == PROC_SUPER_MAGIC;
}

// Where a write to `path` lands: links followed to their final target, a dangling one too (a
// plain open(O_CREAT) would create its target). Error: the system's description (ELOOP for a
// cycle).
Result<LinkWalk> walk_links(const fs::path& path) {
    // As many hops as the kernel allows itself before it reports ELOOP.
    constexpr int kMaxHops = 40;
    LinkWalk walk{path};
    for (int hop = 0; hop <= kMaxHops; ++hop) {
        fs::path& current = walk.target;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return walk;
        if (on_procfs(current.parent_path())) walk.descriptor_link = true;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
        for (;;) {
            ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) return os_error(errno);
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        fs::path next(target);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return os_error(ELOOP);
}

}  // namespace

Result<PathNode> look_at(const fs::path& path) {
    PathNode node;
    node.handle = UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!node.handle.valid()) {
        if (errno == ENOENT) return node;
        return os_error(errno);
    }
    struct stat st {};
    if (::fstat(node.handle.get(), &st) != 0) return os_error(errno);
    node.regular = S_ISREG(st.st_mode);
    node.folder = S_ISDIR(st.st_mode);
    return node;
}

UniqueFd reopen(const UniqueFd& handle, int flags) {
    const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
    return UniqueFd(::open(self.c_str(), flags | O_CLOEXEC));
}

namespace {

// What a save to `path` meets, found without opening it for reading or writing.
struct Destination {
    fs::path target;  // the final target, which an atomic save renames over
    UniqueFd handle;  // O_PATH on what the path opens to; invalid when nothing is there
    bool replaceable = true;
    bool regular = false;
    bool folder = false;
};

Result<Destination> inspect_destination(const fs::path& path) {
    VELTO_TRY_ASSIGN(walk, walk_links(path));
    VELTO_TRY_ASSIGN(node, look_at(path));
    Destination dest;
    dest.target = std::move(walk.target);
    // A missing name, or a dangling link whose target a save creates, stays replaceable.
    if (!node.handle.valid()) return dest;
    dest.handle = std::move(node.handle);
    dest.regular = node.regular;
    dest.folder = node.folder;
    dest.replaceable = dest.regular && !walk.descriptor_link;
    return dest;
}

// A folder keeps the system's own text, as a plain write into it would fail.
ErrorMessage not_replaceable(bool folder) {
    return folder ? os_error(EISDIR) : error("not a regular file");
}

}  // namespace

Result<void> require_replaceable(const fs::path& path) {
    VELTO_TRY_ASSIGN(dest, inspect_destination(path));
    if (!dest.replaceable) return not_replaceable(dest.folder);
    return success();
}

namespace {

fs::path folder_of(const fs::path& file) {
    fs::path dir = file.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

std::string temp_prefix(const fs::path& target) {
    return "." + target.filename().string() + ".velto-tmp-";
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size())) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

void fsync_folder(const fs::path& dir) {
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.valid()) ::fsync(dfd.get());
}

// Whether `path` still names the file `held` describes (an fstat of the open file): another
// run may have removed or replaced it since it was opened.
bool still_named(const fs::path& path, const struct stat& held) {
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Removes the temporary files of `target` that no live writer holds: a writer keeps its lock
// from creation to rename, so a lock that can be taken marks a file an earlier run left behind.
// Only the user's own regular files are touched: each name is looked at through an O_PATH
// handle and opened only once that shows such a file, so no device or FIFO is ever opened.
void remove_stale_temps(const fs::path& target) {
    const std::string prefix = temp_prefix(target);
    auto entries = list_dir(folder_of(target));
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.kind != EntryKind::File || !is_temp_name(entry.name, prefix)) continue;
        UniqueFd handle(::open(entry.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat held {};
        if (!handle.valid() || ::fstat(handle.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            held.st_uid != ::geteuid()) {
            continue;
        }
        UniqueFd fd = reopen(handle, O_RDONLY | O_NONBLOCK);
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            still_named(entry.path, held)) {
            ::unlink(entry.path.c_str());
        }
    }
}

struct CreatedTemp {
    UniqueFd fd;
    fs::path path;  // empty while the file has no name
    ListedTempName listed;
};

struct InitialMode {
    unsigned create_mode = 0;             // at creation: never wider than the final bits
    std::optional<struct stat> existing;  // the regular file whose mode and owner are kept
};

InitialMode initial_mode(const fs::path& target, unsigned mode, FileAccess access) {
    mode &= 07777;
    InitialMode out;
    struct stat existing {};
    if (access == FileAccess::Plain && ::stat(target.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode))
        out.existing = existing;
    out.create_mode = access == FileAccess::OwnerOnly ? 0600u
                      : out.existing                  ? (mode & out.existing->st_mode & 0777u)
                                                      : mode;
    return out;
}

// The final permission bits of a new file `fd`, which `held` describes. Error: the system's
// description.
Result<void> set_final_mode(int fd, const struct stat& held, const InitialMode& initial,
                            FileAccess access) {
    int set = 0;
    if (initial.existing) {
        const struct stat& existing = *initial.existing;
        // Owner and group only where the system allows it, as a plain write keeps them;
        // changing them may clear set-id bits, so the mode comes after.
        if (held.st_uid != existing.st_uid || held.st_gid != existing.st_gid)
            (void)!::fchown(fd, existing.st_uid, existing.st_gid);
        set = ::fchmod(fd, existing.st_mode & 07777);
    } else if (access == FileAccess::OwnerOnly) {
        // The umask may have narrowed it; owner-only stays exactly 0600.
        set = ::fchmod(fd, 0600);
    }
    if (set != 0) return last_error();
    return success();
}

// The umask, read without changing it (umask(2) would, for every thread at once).
std::optional<unsigned> current_umask() {
    UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = read_fd(fd.get(), buffer, sizeof buffer);
        if (!got || *got == 0) break;
        text.append(buffer, *got);
    }
    const std::string_view key = "\nUmask:\t";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    unsigned mask = 0;
    for (std::size_t i = at + key.size(); i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i)
        mask = mask * 8 + static_cast<unsigned>(text[i] - '0');
    return mask & 0777u;
}

// A file with no name in `dir`, made with `create_mode` as open(O_CREAT) would make it: the
// umask narrows it unless the folder's default ACL decides (older kernels leave the umask out
// of O_TMPFILE on file systems without ACLs, so it is applied here; twice is harmless).
// Invalid where the file system (or a missing /proc) does not allow one.
UniqueFd open_nameless(const fs::path& dir, unsigned create_mode) {
    auto mask = current_umask();
    if (!mask) return UniqueFd();
    const bool acl_decides = ::getxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
    const unsigned wanted = acl_decides ? create_mode : (create_mode & ~*mask);
    // Never O_EXCL: that file could not be linked into the folder later.
    return UniqueFd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, wanted));
}

// A new temporary file for `target` with its final permission bits. Where the file system
// allows, it has no name until its commit, so a run that ends at any point leaves nothing.
// Otherwise it is named beside the target, locked, and listed for the ending signals.
Result<CreatedTemp> create_temp(const fs::path& target, unsigned mode, FileAccess access) {
    const InitialMode initial = initial_mode(target, mode, access);
    const fs::path dir = folder_of(target);
    if (UniqueFd fd = open_nameless(dir, initial.create_mode); fd.valid()) {
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0) return os_error(errno);
        VELTO_TRY(set_final_mode(fd.get(), held, initial, access));
        // Held from here: the name it gets at commit is then never taken for a leftover.
        (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
        return CreatedTemp{std::move(fd), {}, {}};
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = dir / (temp_prefix(target) + random_suffix());
        // Listed before the name exists, so no moment has a name that a signal leaves behind.
        ListedTempName listed = ListedTempName::list(candidate);
        UniqueFd fd(
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, initial.create_mode));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return os_error(errno);
        }
        // Another run's clean-up may have taken the new file between open and lock: start over
        // under a new name then. A file system without locks still gets its save (unlocked,
        // and its leftovers are then never taken for stale).
        struct stat held {};
        const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        if ((!locked && errno == EWOULDBLOCK) || ::fstat(fd.get(), &held) != 0 ||
            !still_named(candidate, held)) {
            continue;
        }
        if (auto set = set_final_mode(fd.get(), held, initial, access); !set) {
            // Unlinked while still locked, as a discarded TempFile is.
            ::unlink(candidate.c_str());
            return set.error();
        }
        return CreatedTemp{std::move(fd), std::move(candidate), std::move(listed)};
    }
    return os_error(EEXIST);
}

// Gives the nameless file `fd` the name `name`: through /proc, which any user may; without it,
// AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH. Returns 0 or the errno (EEXIST when the name
// is taken).
int link_nameless(int fd, const fs::path& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err == EEXIST) return err;
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : err;
}

struct LinkedTemp {
    fs::path path;
    ListedTempName listed;
};

// Links the nameless file `fd` beside `target` under a new temporary name, listed before the
// link so that no moment has a name the ending signals would leave behind.
Result<LinkedTemp> link_temp(int fd, const fs::path& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = folder_of(target) / (temp_prefix(target) + random_suffix());
        ListedTempName listed = ListedTempName::list(candidate);
        const int err = link_nameless(fd, candidate);
        if (err == 0) return LinkedTemp{std::move(candidate), std::move(listed)};
        if (err != EEXIST) return os_error(err);
    }
    return os_error(EEXIST);
}

// Whether `path` is the root of a mount of its own, as a single file bind-mounted there is.
bool is_mount_point(const fs::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0)
        return false;
    if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A kernel that does not say: a mount of another file system still shows in the device.
    struct stat folder {};
    return ::stat(folder_of(path).c_str(), &folder) == 0 &&
           makedev(st.stx_dev_major, st.stx_dev_minor) != folder.st_dev;
}

// Opens the regular file that `handle` looks at (`target`) to be written over, as a plain write
// would (emptied now; the caller writes and syncs): for a target no rename can replace. Not
// atomic. An owner-only file is narrowed to 0600 where the system lets us, before the new
// contents go in.
Result<UniqueFd> open_in_place(const UniqueFd& handle, const fs::path& target, FileAccess access) {
    UniqueFd out = reopen(handle, O_WRONLY | O_NOCTTY);
    // Without /proc the name itself is opened.
    if (!out.valid() && errno == ENOENT)
        out = UniqueFd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.valid()) return os_error(errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return not_replaceable(S_ISDIR(st.st_mode));
    if (access == FileAccess::OwnerOnly && (st.st_mode & 07777) != 0600)
        (void)!::fchmod(out.get(), 0600);
    if (::ftruncate(out.get(), 0) != 0) return os_error(errno);
    return out;
}

}  // namespace

Result<TempFile> TempFile::create_beside(const fs::path& dest, unsigned mode, FileAccess access) {
    VELTO_TRY_ASSIGN(found, inspect_destination(dest));
    if (!found.replaceable) return not_replaceable(found.folder);
    return create_for(std::move(found.target), mode, access);
}

Result<TempFile> TempFile::create_for(fs::path target, unsigned mode, FileAccess access) {
    remove_stale_temps(target);
    VELTO_TRY_ASSIGN(created, create_temp(target, mode, access));
    TempFile file;
    file.fd_ = std::move(created.fd);
    file.path_ = std::move(created.path);
    file.listed_ = std::move(created.listed);
    file.target_ = std::move(target);
    return file;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        listed_ = std::move(other.listed_);
        target_ = std::move(other.target_);
    }
    return *this;
}

TempFile::~TempFile() {
    discard();
}

void TempFile::discard() {
    if (!fd_.valid()) return;
    // Unlinked while still locked, so another run's clean-up never meets it half-removed; a
    // nameless file goes with its descriptor.
    if (!path_.empty()) ::unlink(path_.c_str());
    listed_.unlist();
    fd_.reset();
}

Result<void> TempFile::write(std::string_view data) {
    if (!fd_.valid()) return os_error(EBADF);
    return write_fd(fd_.get(), data);
}

namespace {

// The last look before the file is put in place: the target may have been replaced by something
// else since the save began (a long download), and a rename would take that away. True when
// there is no target.
Result<bool> target_missing(const fs::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        return last_error();
    }
    if (S_ISREG(st.st_mode)) return false;
    return not_replaceable(S_ISDIR(st.st_mode));
}

}  // namespace

Result<void> TempFile::commit() {
    if (!fd_.valid()) return os_error(EBADF);
    if (::fsync(fd_.get()) != 0) return last_error();
    VELTO_TRY_ASSIGN(missing, target_missing(target_));
    if (path_.empty()) {
        // A new target takes the nameless file as its own name: no other name ever exists. One
        // that appeared since the look is replaced the usual way.
        const int err = missing ? link_nameless(fd_.get(), target_) : EEXIST;
        if (err == 0) {
            fd_.reset();
            fsync_folder(folder_of(target_));
            return success();
        }
        if (err != EEXIST) return os_error(err);
        VELTO_TRY_ASSIGN(named, link_temp(fd_.get(), target_));
        path_ = std::move(named.path);
        listed_ = std::move(named.listed);
    }
    return rename_into_place();
}

Result<void> TempFile::rename_into_place() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return last_error();
    // The temporary name is gone: the lock may go with the descriptor.
    path_.clear();
    listed_.unlist();
    fd_.reset();
    fsync_folder(folder_of(target_));
    return success();
}

Result<SaveFile> SaveFile::open(const fs::path& dest, unsigned mode, FileAccess access,
                                NonRegular other, MountPoint mounted) {
    VELTO_TRY_ASSIGN(found, inspect_destination(dest));
    SaveFile file;
    // A mount point is written in place before anything is made beside it: its folder may well
    // be one nobody can write to (a container's read-only root around a file volume).
    if (found.replaceable && mounted == MountPoint::WriteInPlace && is_mount_point(found.target)) {
        VELTO_TRY_ASSIGN(out, open_in_place(found.handle, found.target, access));
        file.direct_ = std::move(out);
        file.in_place_ = true;
        return file;
    }
    if (found.replaceable) {
        VELTO_TRY_ASSIGN(temp, TempFile::create_for(std::move(found.target), mode, access));
        file.temp_ = std::move(temp);
        return file;
    }
    if (other == NonRegular::Refuse || found.folder) return not_replaceable(found.folder);
    // Opened as a plain write opens it, minus the creation: a FIFO waits here for its reader.
    // Only a regular file (one behind a descriptor link) has contents to empty.
    const int flags = O_WRONLY | O_NOCTTY | (found.regular ? O_TRUNC : 0);
    file.direct_ = reopen(found.handle, flags);
    // Without /proc the name itself is opened.
    if (!file.direct_.valid() && errno == ENOENT)
        file.direct_ = UniqueFd(::open(dest.c_str(), flags | O_CLOEXEC));
    if (!file.direct_.valid()) return os_error(errno);
    return file;
}

Result<void> SaveFile::write(std::string_view data) {
    if (temp_) return temp_->write(data);
    if (!direct_.valid()) return os_error(EBADF);
    return write_fd(direct_.get(), data);
}

Result<void> SaveFile::commit() {
    if (temp_) return temp_->commit();
    if (in_place_ && ::fsync(direct_.get()) != 0) return last_error();
    return success();
}

Result<void> write_file_atomic(const fs::path& dest, std::string_view data, unsigned mode,
                               FileAccess access, NonRegular other, MountPoint mounted) {
    VELTO_TRY_ASSIGN(file, SaveFile::open(dest, mode, access, other, mounted));
    VELTO_TRY(file.write(data));
    return file.commit();
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    fsync_folder(folder_of(to));
    return success();
}

Result<void> remove_file_or_link(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? success() : last_error();
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return success();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return success();
}

Result<void> create_dirs(const fs::path& dir, unsigned mode) {
    if (dir.empty()) return success();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return success();
        return os_error(ENOTDIR);
    }
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) VELTO_TRY(create_dirs(parent, mode));
    if (::mkdir(dir.c_str(), mode & 07777) == 0) return success();
    int err = errno;
    // Taken meanwhile by a folder is fine; a dangling link or a file is not.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return success();
    return os_error(err);
}

Result<fs::path> resolve_for_creation(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return os_error(ec.value());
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
    // A TMPDIR naming no folder we may create files in would fail every temporary file.
    if (const char* tmp = std::getenv("TMPDIR");
        tmp && *tmp && is_directory(tmp) && ::access(tmp, W_OK | X_OK) == 0)
        return fs::path(tmp);
    return fs::path("/tmp");
}

Result<fs::path> current_exe_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return error("{}", ec.message());
    return p;
}

}  // namespace velto::platform
