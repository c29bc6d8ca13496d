// Folder listings that report links without following them, and file identities.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto::platform {

enum class EntryKind { File, Dir, Symlink, Other };

struct DirEntry {
    std::string name;  // the raw bytes of the final name component
    std::filesystem::path path;
    EntryKind kind = EntryKind::Other;  // as the listing reports it, links not followed
    // Set when the listing could not report this entry; `name` may then be empty.
    std::optional<std::string> error;
};

// Lists a folder in the order the system yields its entries ("." and ".." left out).
// Error: the system's description.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool is_dir = false;
    std::uint64_t size = 0;
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.dev == b.dev && a.ino == b.ino;
    }
};
// stat(2): links followed. Error: the system's description.
Result<FileIdentity> file_identity(const std::filesystem::path& path);
// Whether the system reports metadata for the path (links followed): a dangling link or an
// unreachable path counts as absent.
bool path_exists(const std::filesystem::path& path);
// Whether anything has that name, links not followed: a dangling link counts.
bool name_exists(const std::filesystem::path& path);
// path_exists, and the path is a folder.
bool is_directory(const std::filesystem::path& path);
// path_exists, and the path is a regular file.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace velto::platform
