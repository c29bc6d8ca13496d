/*
 * Lists folders with opendir/readdir and checks single paths through the raw stat calls. Each
 * entry's kind comes from the d_type that readdir gives, with lstat only when the file system
 * leaves it unknown, so a listing never follows links; the stat-based queries below do follow
 * them.
 */
#include "platform/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.h"

namespace velto::platform {

namespace {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Dir;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

}  // namespace

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return os_error(errno);
    std::vector<DirEntry> out;
    for (;;) {
        // readdir returns null both at the end and on failure; only a changed errno tells them
        // apart.
        errno = 0;
        struct dirent* ent = ::readdir(d);
        if (!ent) {
            // A failed read ends the listing but still succeeds: the entries so far come back,
            // plus one nameless entry carrying the error.
            if (errno != 0) {
                DirEntry bad;
                bad.error = os_error_text(errno);
                out.push_back(std::move(bad));
            }
            break;
        }
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        DirEntry e;
        e.path = dir / name;
        e.name = std::move(name);
        switch (ent->d_type) {
            case DT_REG:
                e.kind = EntryKind::File;
                break;
            case DT_DIR:
                e.kind = EntryKind::Dir;
                break;
            case DT_LNK:
                e.kind = EntryKind::Symlink;
                break;
            // Some file systems do not fill in d_type; lstat then reports the kind without
            // following a link.
            case DT_UNKNOWN: {
                struct stat st {};
                if (::lstat(e.path.c_str(), &st) != 0) {
                    // The entry is still listed, with its error and the default kind Other.
                    e.error = os_error_text(errno);
                } else {
                    e.kind = kind_of_mode(st.st_mode);
                }
                break;
            }
            default:
                e.kind = EntryKind::Other;
                break;
        }
        out.push_back(std::move(e));
    }
    ::closedir(d);
    return out;
}

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    FileIdentity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    // stat follows links, so a link to a folder gives true here; equality of two identities
    // compares only device and inode.
    id.is_dir = S_ISDIR(st.st_mode);
    id.size = static_cast<std::uint64_t>(st.st_size);
    return id;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool name_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velto::platform
