// Files and folders: owner-only modes, saves that replace only regular files, well-known
// folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/temp_names.h"
#include "platform/unique_fd.h"

namespace velto::platform {

// The system's description of errno (strerror), with " (os error N)".
std::string os_error_text(int err);
// os_error_text as an error.
ErrorMessage os_error(int err);

// How a temporary file that replaces a destination gets its permission bits.
enum class FileAccess {
    // As a plain open(O_CREAT, mode) would: a new file gets `mode` narrowed by the umask, an
    // existing final target keeps its own mode (and, where allowed, its owner and group).
    Plain,
    // 0600 whatever the umask or the older file had: for files holding secrets.
    OwnerOnly,
};

// What a save does where its path opens to something it must not replace: a device, a FIFO,
// a socket, or a descriptor link under /proc (such as /dev/stdout). Nothing is ever created,
// renamed, chmod-ed or removed there.
enum class NonRegular {
    // The bytes go straight into it, as a plain write puts them: a link to /dev/null discards
    // the save, a FIFO gets it through, standard output streams it.
    WriteInto,
    // The save fails with "not a regular file".
    Refuse,
};

// What a path opens to, links followed as a plain open follows them, looked at through an
// O_PATH handle: nothing is opened for reading or writing, so a FIFO cannot block the look and
// a device (a watchdog acts on an open) is never opened.
struct PathNode {
    UniqueFd handle;  // invalid when nothing is there: a missing name or a dangling link
    bool regular = false;
    bool folder = false;
};
// Error: the system's description.
Result<PathNode> look_at(const std::filesystem::path& path);
// The file `handle` (an O_PATH handle) looks at, opened afresh with `flags` through
// /proc/self/fd, so what was looked at is what gets opened even if the name changes meanwhile.
// Invalid with errno set on failure (ENOENT without /proc).
UniqueFd reopen(const UniqueFd& handle, int flags);

// What a save does where its final target is a mount point of its own (a single file
// bind-mounted into a container, say), which no rename can replace.
enum class MountPoint {
    // The save fails with the system's EBUSY text and the file stays as it was.
    Refuse,
    // The new contents are written into the file itself (emptied, written, synced): not atomic,
    // but the save is kept. For files whose failed save loses what the program cannot do
    // without (the session, the project file).
    WriteInPlace,
};

// Success when a save to `path` would replace a file: nothing is there yet, or a regular file
// reached without a descriptor link. Otherwise "not a regular file" (a folder gives the system's
// EISDIR text); a path that cannot be looked at gives the system's description. What the path
// names is looked at, never opened, so a FIFO cannot block here.
Result<void> require_replaceable(const std::filesystem::path& path);

// A temporary file in a destination's final target's folder, to be moved over it when
// complete. Refuses a destination that require_replaceable refuses. Where the file system
// allows, the file has no name until commit() (O_TMPFILE): a new target gets it as its own
// name at once, an existing one is replaced through a temporary name that the commit gives it
// just before the rename. Elsewhere it is named `.NAME.velto-tmp-XXXX...` from the start. A
// temporary name is on the list of temp_names.h while it exists, so SIGINT, SIGTERM, SIGHUP
// and SIGQUIT remove it before they end the program; only SIGKILL between that link and the
// rename leaves it, to the next save's sweep. A named one holds an exclusive lock while open, so
// another run's clean-up never takes it; creating one removes the temporary files of the same
// target that earlier runs left behind (a kill mid-save) and nobody holds any more. Removed when
// dropped without commit().
class TempFile {
  public:
    static Result<TempFile> create_beside(const std::filesystem::path& dest, unsigned mode,
                                          FileAccess access = FileAccess::Plain);

    TempFile(TempFile&& other) noexcept = default;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Open for reading and writing.
    int fd() const { return fd_.get(); }
    // The final target the commit renames over.
    const std::filesystem::path& target() const { return target_; }

    // Appends all of `data`. Error: the system's description.
    Result<void> write(std::string_view data);
    // fsyncs the file and puts it in place: a nameless one is linked as the target where
    // there is none, otherwise given its temporary name and renamed over the target at once;
    // the change is made durable. A target that became anything but a regular file meanwhile
    // is not replaced ("not a regular file"), nor is a mount point (EBUSY).
    // Error: otherwise the system's description; the temporary file is then removed when
    // dropped.
    Result<void> commit();

  private:
    friend class SaveFile;
    static Result<TempFile> create_for(std::filesystem::path target, unsigned mode,
                                       FileAccess access);
    TempFile() = default;
    void discard();
    Result<void> rename_into_place();
    UniqueFd fd_;
    std::filesystem::path path_;  // empty while the file has no name
    ListedTempName listed_;
    std::filesystem::path target_;
};

// The one road of every save. A missing name or a regular file (links followed) is replaced
// atomically through a TempFile beside its final target, so a link stays a link, unless it is a
// mount point and `mounted` says to write it in place; anything else the path opens to is
// handled as `other` says, the path opened as given for WriteInto.
class SaveFile {
  public:
    static Result<SaveFile> open(const std::filesystem::path& dest, unsigned mode = 0666,
                                 FileAccess access = FileAccess::Plain,
                                 NonRegular other = NonRegular::Refuse,
                                 MountPoint mounted = MountPoint::Refuse);

    int fd() const { return temp_ ? temp_->fd() : direct_.get(); }
    // Whether the bytes go straight into what the path opens to.
    bool writes_into() const { return !temp_; }
    // Appends all of `data`. Error: the system's description.
    Result<void> write(std::string_view data);
    // Moves the temporary file into place; a direct write is complete already (a mount point
    // written in place is synced, a device or a pipe is not). Error: the system's description.
    Result<void> commit();

  private:
    SaveFile() = default;
    std::optional<TempFile> temp_;
    UniqueFd direct_;
    bool in_place_ = false;
};

// Saves `data` to `dest` through a SaveFile: a failure leaves a replaced file untouched and no
// temporary file behind. The error is the system's description, or "not a regular file".
Result<void> write_file_atomic(const std::filesystem::path& dest, std::string_view data,
                               unsigned mode = 0666, FileAccess access = FileAccess::Plain,
                               NonRegular other = NonRegular::Refuse,
                               MountPoint mounted = MountPoint::Refuse);
// Moves a finished file onto the name `to` itself (rename, same file system) and makes the
// rename durable: whatever has that name, a link included, is replaced, and what a link there
// points at is never touched. (A user's file whose link must stay goes through TempFile.)
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a regular file or a link (never what it names); a folder, a device, a FIFO or a
// socket under that name stays, as does a missing name. Error: the system's description.
Result<void> remove_file_or_link(const std::filesystem::path& path);

// Creates the folder and its parents; `mode` applies to folders created here. A name that is
// taken by anything but a folder (a file, a dangling link) fails. Give it a path from
// resolve_for_creation: with a ".." after a missing folder it would create that folder first.
Result<void> create_dirs(const std::filesystem::path& dir, unsigned mode = 0755);
// The folder that creating `path` really makes: the longest existing prefix resolved by the
// system (links followed, ".." taken physically), the missing rest normalised by name, so
// "missing/.." is the current folder and nothing named "missing" is needed.
Result<std::filesystem::path> resolve_for_creation(const std::filesystem::path& path);
Result<void> set_mode(const std::filesystem::path& path, unsigned mode);

// $HOME (or the password database); nullopt when unknown.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when absolute, else ~/.config; nullopt when neither is known.
std::optional<std::filesystem::path> user_config_base();
// $TMPDIR when it names a folder this process may create files in, else /tmp.
std::filesystem::path temp_dir();
// The running executable (/proc/self/exe).
Result<std::filesystem::path> current_exe_path();

}  // namespace velto::platform
