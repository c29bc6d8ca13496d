// Atomic saves through links, the modes they leave, what is not a file to replace, leftovers of
// killed runs, bounded reads.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fd_io.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "scaffold_test_support.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

using testing_support::mode_of;
using testing_support::names_in;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// Names of temporary files in a folder, sorted.
std::vector<std::string> temp_names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& name : names_in(dir)) {
        if (name.find(".velto-tmp-") != std::string::npos) out.push_back(name);
    }
    return out;
}

// Whether this run's saves name their temporary files from the start: the suite runs once more
// with O_TMPFILE refused (tests/tools/fs_faults.c); otherwise the file system under the test
// folder makes nameless files, as tmpfs, ext4, xfs and btrfs do.
bool named_temp_files() {
    const char* refused = std::getenv("FS_FAULTS_NO_TMPFILE");
    return refused && std::string_view(refused) == "1";
}

unsigned mode_of_fd(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return st.st_mode & 07777;
}

class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }

  private:
    mode_t saved_;
};

// What a name is (links not followed): kind and permission bits, file and device numbers.
struct Node {
    mode_t mode = 0;
    ino_t ino = 0;
    dev_t rdev = 0;
    friend bool operator==(const Node&, const Node&) = default;
};
Node node_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_mode, st.st_ino, st.st_rdev};
}

// A FIFO's read end, opened without waiting before any writer comes: a writer's open then
// never blocks, and what it writes (less than the pipe holds) waits here.
int open_reader(const fs::path& fifo) {
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << fifo;
    return fd;
}

// Everything that is waiting in a pipe or FIFO, without blocking.
std::string drain(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A listening socket bound at `path`.
int bind_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    return fd;
}

// A private copy of the null device (1, 3) at `path`; false when this run may not make one
// (not root) or the file system does not open devices (mounted nodev).
bool make_null_device(const fs::path& path, mode_t mode) {
    if (::geteuid() != 0 || ::mknod(path.c_str(), S_IFCHR | mode, ::makedev(1, 3)) != 0)
        return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

// What the kernel reports (inotify) of the files and folders it watches: the opens of a file
// (a look through an O_PATH handle is none, an open for reading or writing is one), the names
// made in a folder. Reports are queued as things happen, so once a call returns its reports are
// all there.
class Watch {
  public:
    Watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(fd_, 0); }
    ~Watch() { ::close(fd_); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void add(const fs::path& path, std::uint32_t mask = IN_OPEN) {
        EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), mask), 0) << path;
    }
    // The opens reported since the last look.
    int opens() {
        int count = 0;
        for (const auto& [mask, name] : events())
            count += (mask & IN_OPEN) != 0;
        return count;
    }
    // The names made in a watched folder since the last look, in order: "+NAME" for a file
    // created there, ">NAME" for one renamed to NAME. A temporary file's name is shown as
    // "TEMP" (its suffix is random).
    std::vector<std::string> names_made() {
        std::vector<std::string> out;
        for (const auto& [mask, name] : events()) {
            const std::string shown =
                name.find(".velto-tmp-") != std::string::npos ? std::string("TEMP") : name;
            if (mask & IN_CREATE) out.push_back("+" + shown);
            if (mask & IN_MOVED_TO) out.push_back(">" + shown);
        }
        return out;
    }

  private:
    std::vector<std::pair<std::uint32_t, std::string>> events() {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        alignas(struct inotify_event) char buf[4096];
        for (;;) {
            ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) return out;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
                out.emplace_back(event->mask, event->len ? std::string(event->name) : "");
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }
    int fd_;
};

class AtomicFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "here");
        fs::create_directories(root_ / "shared");
    }
    TempDir tmp_;
    const fs::path root_ = tmp_.path();
};

TEST_F(AtomicFiles, SavingThroughALinkChangesTheTargetAndKeepsTheLink) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
        fs::path target;
        bool target_exists;
    };
    const fs::path here = root_ / "here";
    const std::vector<Case> cases = {
        {"relative link", {{"here/a.toml", "../shared/a.toml"}}, root_ / "shared/a.toml", true},
        {"absolute link",
         {{"here/b.toml", (root_ / "shared/b.toml").string()}},
         root_ / "shared/b.toml",
         true},
        {"chain of links",
         {{"here/c.toml", "c2.toml"}, {"here/c2.toml", "../shared/c.toml"}},
         root_ / "shared/c.toml",
         true},
        // A plain write through a dangling link creates its target; so does a save.
        {"dangling link", {{"here/d.toml", "../shared/d.toml"}}, root_ / "shared/d.toml", false},
    };
    for (const auto& c : cases) {
        if (c.target_exists) write_text(c.target, "old");
        for (const auto& [link, names] : c.links)
            fs::create_symlink(names, root_ / link);
        const fs::path dest = root_ / c.links.front().first;
        ASSERT_TRUE(write_file_atomic(dest, "new text")) << c.name;
        for (const auto& [link, names] : c.links)
            EXPECT_TRUE(fs::is_symlink(root_ / link)) << c.name << ": " << link;
        EXPECT_EQ(read_text(c.target), "new text") << c.name;
        EXPECT_EQ(read_text(dest), "new text") << c.name;
    }
    // No temporary file is left in either folder.
    for (const auto& name : names_in(here))
        EXPECT_EQ(name.find(".velto-tmp-"), std::string::npos) << name;
    EXPECT_EQ(names_in(root_ / "shared"),
              (std::vector<std::string>{"a.toml", "b.toml", "c.toml", "d.toml"}));
}

TEST_F(AtomicFiles, TempFileAndReplaceFollowTheLinkToo) {
    write_text(root_ / "shared/rec.wav", "old");
    fs::create_symlink("../shared/rec.wav", root_ / "here/rec.wav");
    auto tmp = TempFile::create_beside(root_ / "here/rec.wav", 0666);
    ASSERT_TRUE(tmp) << tmp.error_text();
    // Nothing is made beside the link: the file is in its target's folder.
    EXPECT_EQ(names_in(root_ / "here"), std::vector<std::string>{"rec.wav"});
    EXPECT_EQ(temp_names_in(root_ / "shared").size(), named_temp_files() ? 1u : 0u);
    ASSERT_TRUE(tmp->write("recording"));
    ASSERT_TRUE(tmp->commit());
    EXPECT_TRUE(fs::is_symlink(root_ / "here/rec.wav"));
    EXPECT_EQ(read_text(root_ / "shared/rec.wav"), "recording");
    EXPECT_EQ(names_in(root_ / "shared"), std::vector<std::string>{"rec.wav"});
}

TEST_F(AtomicFiles, LinkCycleIsAClearErrorAndWritesNothing) {
    fs::create_symlink("loop2", root_ / "here/loop1");
    fs::create_symlink("loop1", root_ / "here/loop2");
    auto written = write_file_atomic(root_ / "here/loop1", "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error_text().find("os error 40"), std::string::npos) << written.error_text();
    EXPECT_EQ(names_in(root_ / "here"), (std::vector<std::string>{"loop1", "loop2"}));
}

TEST_F(AtomicFiles, NewFilesFollowTheUmaskAndExistingFilesKeepTheirMode) {
    struct Case {
        const char* name;
        mode_t umask;
        std::optional<unsigned> existing;  // the file's mode before the save
        unsigned mode;
        FileAccess access;
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {"new file, umask 022", 022, std::nullopt, 0666, FileAccess::Plain, 0644},
        {"new file, umask 077", 077, std::nullopt, 0666, FileAccess::Plain, 0600},
        {"new program, umask 077", 077, std::nullopt, 0777, FileAccess::Plain, 0700},
        {"existing 0600 under umask 022", 022, 0600, 0666, FileAccess::Plain, 0600},
        {"existing 0640", 077, 0640, 0666, FileAccess::Plain, 0640},
        {"existing program 0750", 022, 0750, 0755, FileAccess::Plain, 0750},
        {"owner-only over an open file", 022, 0644, 0600, FileAccess::OwnerOnly, 0600},
        {"owner-only under a narrow umask", 0277, std::nullopt, 0600, FileAccess::OwnerOnly, 0600},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dest = root_ / "here" / ("f" + std::to_string(n++));
        if (c.existing) {
            write_text(dest, "old");
            ASSERT_EQ(::chmod(dest.c_str(), *c.existing), 0);
        }
        {
            UmaskGuard mask(c.umask);
            ASSERT_TRUE(write_file_atomic(dest, "new", c.mode, c.access)) << c.name;
        }
        EXPECT_EQ(mode_of(dest), c.expected) << c.name;
        EXPECT_EQ(read_text(dest), "new") << c.name;
    }
}

// A folder's default ACL gives new files their bits in place of the umask: a save's new file
// gets what a plain open(O_CREAT) there gets.
TEST_F(AtomicFiles, ADefaultAclDecidesANewFilesModeAsForAPlainWrite) {
    const fs::path dir = root_ / "here";
    // The system's own format: a version, then (tag, permissions, id) for the owner, the group
    // and others: rw-, rw-, r--.
    const std::uint32_t acl[] = {2,           0x01 | (6u << 16), 0xffffffffu, 0x04 | (6u << 16),
                                 0xffffffffu, 0x20 | (4u << 16), 0xffffffffu};
    if (::setxattr(dir.c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    UmaskGuard mask(077);
    int plain = ::open((dir / "plain").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(plain, 0);
    ::close(plain);
    ASSERT_EQ(mode_of(dir / "plain"), 0664u);
    ASSERT_TRUE(write_file_atomic(dir / "saved", "new"));
    EXPECT_EQ(mode_of(dir / "saved"), 0664u);
}

TEST_F(AtomicFiles, TempFileUsesThePlainWriteMode) {
    UmaskGuard mask(077);
    auto fresh = TempFile::create_beside(root_ / "here/new.wav", 0666);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(mode_of_fd(fresh->fd()), 0600u);
    write_text(root_ / "here/old.wav", "old");
    ASSERT_EQ(::chmod((root_ / "here/old.wav").c_str(), 0604), 0);
    auto over = TempFile::create_beside(root_ / "here/old.wav", 0666);
    ASSERT_TRUE(over);
    EXPECT_EQ(mode_of_fd(over->fd()), 0604u);
}

TEST_F(AtomicFiles, LeftoversOfEarlierRunsGoButLiveAndForeignFilesStay) {
    const fs::path dir = root_ / "here";
    const std::string shape = ".config.json.velto-tmp-";
    const std::vector<std::string> keep = {
        ".config.json.tmp-20240101",               // made by hand
        ".config.json.tmp-stale000",               // made by hand
        shape + "ABCDEFGHABCDEFGH",                // not a name this program makes
        shape + "abc",                             // too short
        ".other.json.velto-tmp-abcdefgh12345678",  // another target's
        "config.json.velto-tmp-abcdefgh12345678",  // no leading dot
        shape + "held0000held0000",                // a live writer holds it (below)
    };
    for (const auto& name : keep)
        write_text(dir / name, "tokens");
    write_text(dir / (shape + "stale000stale000"), "tokens");
    write_text(dir / (shape + "1a2b3c4d1a2b3c4d"), "tokens");
    int held = ::open((dir / (shape + "held0000held0000")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Names of the right shape that are not the user's own regular files are never touched
    // (nor opened: a FIFO or a device would see it).
    std::vector<std::string> others = {shape + "folder00folder00", shape + "fifo0000fifo0000",
                                       shape + "socket00socket00", shape + "link0000link0000"};
    fs::create_directory(dir / others[0]);
    ASSERT_EQ(::mkfifo((dir / others[1]).c_str(), 0600), 0);
    const int fifo = open_reader(dir / others[1]);
    const int sock = bind_socket(dir / others[2]);
    write_text(root_ / "shared/linked", "the user's");
    fs::create_symlink("../shared/linked", dir / others[3]);
    if (make_null_device(dir / (shape + "device00device00"), 0600))
        others.push_back(shape + "device00device00");
    if (::geteuid() == 0) {
        write_text(dir / (shape + "foreign0foreign0"), "another user's");
        ASSERT_EQ(::chown((dir / (shape + "foreign0foreign0")).c_str(), 12345, 12345), 0);
        others.push_back(shape + "foreign0foreign0");
    }

    ASSERT_TRUE(write_file_atomic(dir / "config.json", "{}", 0600, FileAccess::OwnerOnly));
    ::close(held);

    std::vector<std::string> expected = keep;
    expected.insert(expected.end(), others.begin(), others.end());
    expected.push_back("config.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(read_text(root_ / "shared/linked"), "the user's");
    EXPECT_EQ(drain(fifo), "");
    ::close(fifo);
    ::close(sock);
}

// A child that starts a save of `dest`, writes part of it and waits for a signal; returns
// once the part is written.
pid_t start_writer(const fs::path& dest) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        auto file = TempFile::create_beside(dest, 0600, FileAccess::OwnerOnly);
        if (!file || !file->write("half")) ::_exit(3);
        if (::write(ready[1], "\n", 1) != 1) ::_exit(4);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the writer failed";
    ::close(ready[0]);
    return child;
}

// A writer killed mid-save: a nameless file goes with it; a named one stays while the writer
// lives and goes at the next save after.
TEST_F(AtomicFiles, KilledWritersTempIsKeptWhileAliveAndRemovedAfter) {
    const fs::path dest = root_ / "here/config.json";
    const pid_t child = start_writer(dest);
    const auto in_flight = temp_names_in(root_ / "here");
    EXPECT_EQ(in_flight.size(), named_temp_files() ? 1u : 0u);

    ASSERT_TRUE(write_file_atomic(dest, "first", 0600, FileAccess::OwnerOnly));
    EXPECT_EQ(temp_names_in(root_ / "here"), in_flight) << "a live writer's file was removed";

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(temp_names_in(root_ / "here"), in_flight);
    ASSERT_TRUE(write_file_atomic(dest, "second", 0600, FileAccess::OwnerOnly));
    EXPECT_EQ(names_in(root_ / "here"), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_text(dest), "second");
}

// A save that a signal ends leaves the folder as it was: a nameless file has nothing to leave,
// a named one is removed by the catchable signals; only SIGKILL leaves a named one, to the
// next save's sweep. The signal still ends the program.
TEST_F(AtomicFiles, ASaveEndedByASignalLeavesTheFolderAsItWas) {
    const fs::path dir = root_ / "here";
    const fs::path dest = dir / "config.json";
    write_text(dest, "old");
    write_text(dir / "notes.txt", "the user's");
    const auto before = names_in(dir);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        const pid_t child = start_writer(dest);
        EXPECT_EQ(temp_names_in(dir).size(), named_temp_files() ? 1u : 0u) << sig;
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        if (sig == SIGKILL && named_temp_files()) {
            EXPECT_EQ(temp_names_in(dir).size(), 1u);
            ASSERT_TRUE(write_file_atomic(dest, "old", 0600, FileAccess::OwnerOnly));
        }
        EXPECT_EQ(names_in(dir), before) << sig;
        EXPECT_EQ(read_text(dest), "old") << sig;
    }
}

TEST_F(AtomicFiles, DroppedTempFileLeavesNothing) {
    {
        auto file = TempFile::create_beside(root_ / "here/x", 0666);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("partial"));
        EXPECT_EQ(temp_names_in(root_ / "here").size(), named_temp_files() ? 1u : 0u);
    }
    EXPECT_TRUE(names_in(root_ / "here").empty());
}

// A nameless file becomes a new target's own name at once, so no other name ever appears; an
// existing target (one that appeared meanwhile too) is replaced through a temporary name
// renamed over it. A named temporary file has its name from the start and is renamed.
TEST_F(AtomicFiles, ANewTargetTakesTheSavedFileAsItsOwnName) {
    const fs::path dir = root_ / "here";
    write_text(dir / "old.toml", "old");
    fs::create_symlink("../shared/far.toml", dir / "link.toml");
    struct Case {
        const char* name;
        fs::path dest;
        fs::path folder;  // where the final target is
        std::string target;
        bool exists_at_commit;
        std::function<void()> before_commit;
    };
    const std::vector<Case> cases = {
        {"new file", dir / "new.toml", dir, "new.toml", false, {}},
        {"existing file", dir / "old.toml", dir, "old.toml", true, {}},
        // A plain write through a dangling link creates its target; so does a save.
        {"dangling link", dir / "link.toml", root_ / "shared", "far.toml", false, {}},
        {"name taken meanwhile", dir / "race.toml", dir, "race.toml", true,
         [&] { write_text(dir / "race.toml", "someone's"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watch watch;
        watch.add(c.folder, IN_CREATE | IN_MOVED_TO);
        auto file = TempFile::create_beside(c.dest, 0666);
        ASSERT_TRUE(file) << file.error_text();
        ASSERT_TRUE(file->write("new text"));
        if (c.before_commit) c.before_commit();
        (void)watch.names_made();
        ASSERT_TRUE(file->commit());
        std::vector<std::string> expected;
        if (named_temp_files()) {
            expected = {">" + c.target};
        } else if (c.exists_at_commit) {
            expected = {"+TEMP", ">" + c.target};
        } else {
            expected = {"+" + c.target};
        }
        EXPECT_EQ(watch.names_made(), expected);
        EXPECT_EQ(read_text(c.folder / c.target), "new text");
        EXPECT_TRUE(temp_names_in(c.folder).empty());
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.toml"));
}

void write_proc_file(const char* path, const std::string& text) {
    std::ofstream(path) << text;
}

// Runs `body` in a child with a mount namespace of its own, where `source` is bind-mounted over
// `target` (as a container's single-file volume), and returns what `body` returned; nullopt
// where the system gives no such namespace. The mount goes with the child.
std::optional<std::string> with_bind_mount(const fs::path& source, const fs::path& target,
                                           const std::function<std::string()>& body) {
    constexpr int kRefused = 77;
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        bool ok = true;
        if (uid == 0) {
            ok = ::unshare(CLONE_NEWNS) == 0;
        } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // Root inside, so that the mount is allowed; the files stay the user's.
            write_proc_file("/proc/self/setgroups", "deny");
            write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        } else {
            ok = false;
        }
        ok = ok && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!ok) ::_exit(kRefused);
        const std::string said = body();
        ::_exit(write_fd(out[1], said) ? 0 : 1);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kRefused) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return said;
}

// No rename replaces a file that is a mount point of its own: a save that may write in place
// puts its contents into that very file (owner-only narrowed to 0600), one that may not fails
// with the system's text. Either way the file under the mount and the folder stay as they were.
TEST_F(AtomicFiles, AFileMountedOverTheTargetIsWrittenInPlaceOnlyWhereTheSaveSaysSo) {
    const fs::path dir = root_ / "here";
    const fs::path dest = dir / "config.json";
    const fs::path volume = root_ / "shared/volume";
    write_text(dest, "under the mount");
    struct Case {
        const char* name;
        std::string text;
        FileAccess access;
        MountPoint mounted;
        unsigned mode_before;
        unsigned mode_after;
        const char* error;  // nullptr: saved
    };
    const std::vector<Case> cases = {
        {"owner-only, in place", "{\"refresh_token\": \"new\"}", FileAccess::OwnerOnly,
         MountPoint::WriteInPlace, 0644, 0600, nullptr},
        {"more than one copy buffer, in place", std::string(200'000, 'x'), FileAccess::Plain,
         MountPoint::WriteInPlace, 0640, 0640, nullptr},
        {"refused", "new", FileAccess::OwnerOnly, MountPoint::Refuse, 0644, 0644,
         "Device or resource busy (os error 16)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(volume, "the volume's older and longer content");
        ASSERT_EQ(::chmod(volume.c_str(), c.mode_before), 0);
        const Node before = node_of(volume);
        auto said = with_bind_mount(volume, dest, [&] {
            auto saved =
                write_file_atomic(dest, c.text, 0600, c.access, NonRegular::WriteInto, c.mounted);
            return saved ? std::string() : saved.error_text();
        });
        if (!said) GTEST_SKIP() << "no mount namespace for a bind mount here";
        EXPECT_EQ(*said, c.error ? c.error : "");
        EXPECT_EQ(read_text(volume), c.error ? "the volume's older and longer content" : c.text);
        EXPECT_EQ(node_of(volume).ino, before.ino);
        EXPECT_EQ(mode_of(volume), c.mode_after);
        EXPECT_EQ(read_text(dest), "under the mount");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.json"});
    }
}

// Where the path opens to a FIFO, a pipe or a descriptor link, a save writes into it as a plain
// write would: the name keeps what it is and nothing appears beside it.
TEST_F(AtomicFiles, SavesWriteIntoFifosPipesAndDescriptorLinks) {
    const fs::path dir = root_ / "here";
    struct Target {
        fs::path dest;
        fs::path named;  // what must still be the same node afterwards, if anything
        int reader = -1;
        int writer = -1;  // a pipe's own write end, closed after the save
    };
    struct Case {
        const char* name;
        std::function<Target()> make;
    };
    const std::vector<Case> cases = {
        {"fifo",
         [&] {
             EXPECT_EQ(::mkfifo((dir / "rec.wav").c_str(), 0644), 0);
             return Target{dir / "rec.wav", dir / "rec.wav", open_reader(dir / "rec.wav")};
         }},
        {"link to a fifo",
         [&] {
             EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
             fs::create_symlink("fifo", dir / "config.json");
             return Target{dir / "config.json", dir / "fifo", open_reader(dir / "fifo")};
         }},
        {"descriptor link to a pipe (as /dev/stdout)",
         [&] {
             int p[2];
             EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
             return Target{"/proc/self/fd/" + std::to_string(p[1]), {}, p[0], p[1]};
         }},
        {"link to a descriptor link",
         [&] {
             int p[2];
             EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
             fs::create_symlink("/proc/self/fd/" + std::to_string(p[1]), dir / "velto.toml");
             return Target{dir / "velto.toml", dir / "velto.toml", p[0], p[1]};
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        Target t = c.make();
        const Node before = t.named.empty() ? Node{} : node_of(t.named);
        const auto names = names_in(dir);
        auto saved = write_file_atomic(t.dest, "saved text", 0600, FileAccess::OwnerOnly,
                                       NonRegular::WriteInto);
        EXPECT_TRUE(saved) << c.name << ": " << saved.error_text();
        if (t.writer >= 0) ::close(t.writer);
        EXPECT_EQ(drain(t.reader), "saved text") << c.name;
        if (!t.named.empty()) {
            EXPECT_EQ(node_of(t.named), before) << c.name;
        }
        EXPECT_EQ(names_in(dir), names) << c.name;
        ::close(t.reader);
    }
}

// A regular file behind a descriptor link (-o /dev/stdout with standard output sent to a file)
// is written in place, not replaced by a new file beside the name the link shows.
TEST_F(AtomicFiles, RegularFileBehindADescriptorLinkIsWrittenInPlace) {
    const fs::path out = root_ / "here/out.wav";
    write_text(out, "an older and longer content");
    const Node before = node_of(out);
    int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const fs::path link = "/proc/self/fd/" + std::to_string(fd);
    auto saved = SaveFile::open(link, 0666, FileAccess::Plain, NonRegular::WriteInto);
    ASSERT_TRUE(saved) << saved.error_text();
    EXPECT_TRUE(saved->writes_into());
    ASSERT_TRUE(saved->write("new"));
    ASSERT_TRUE(saved->commit());
    ::close(fd);
    EXPECT_EQ(read_text(out), "new");
    EXPECT_EQ(node_of(out), before);
    EXPECT_EQ(names_in(root_ / "here"), std::vector<std::string>{"out.wav"});
}

// Writers that may only replace a file refuse everything else, and look at it without opening
// it: nothing is written into the FIFO, nothing created, renamed, chmod-ed or removed.
TEST_F(AtomicFiles, WhatIsNotARegularFileIsRefusedUntouched) {
    const fs::path dir = root_ / "here";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0640), 0);
    const int fifo = open_reader(dir / "fifo");
    fs::create_symlink("fifo", dir / "to-fifo");
    const int sock = bind_socket(dir / "socket");
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(p[1]), dir / "to-stdout");
    fs::create_directory(dir / "folder");
    struct Kind {
        std::string name;
        std::string error;
    };
    std::vector<Kind> kinds = {{"fifo", "not a regular file"},
                               {"to-fifo", "not a regular file"},
                               {"socket", "not a regular file"},
                               {"to-stdout", "not a regular file"},
                               {"folder", "Is a directory (os error 21)"}};
    if (make_null_device(dir / "device", 0640)) kinds.push_back({"device", "not a regular file"});

    struct Writer {
        const char* name;
        std::function<Result<void>(const fs::path&)> save;
    };
    const std::vector<Writer> writers = {
        {"write_file_atomic", [](const fs::path& d) { return write_file_atomic(d, "text"); }},
        {"TempFile",
         [](const fs::path& d) -> Result<void> {
             VELTO_TRY(TempFile::create_beside(d, 0755));
             return success();
         }},
        {"require_replaceable", [](const fs::path& d) { return require_replaceable(d); }},
    };
    std::map<std::string, Node> before;
    for (const auto& name : names_in(dir))
        before[name] = node_of(dir / name);
    for (const auto& kind : kinds) {
        for (const auto& w : writers) {
            auto saved = w.save(dir / kind.name);
            ASSERT_FALSE(saved) << w.name << " " << kind.name;
            EXPECT_EQ(saved.error_text(), kind.error) << w.name << " " << kind.name;
        }
    }
    for (const auto& [name, node] : before)
        EXPECT_EQ(node_of(dir / name), node) << name;
    EXPECT_EQ(names_in(dir).size(), before.size());
    EXPECT_EQ(drain(fifo), "");
    ::close(p[1]);
    EXPECT_EQ(drain(p[0]), "");
    // Written into, a socket fails as a plain open of it does, and stays.
    auto into_socket =
        write_file_atomic(dir / "socket", "text", 0666, FileAccess::Plain, NonRegular::WriteInto);
    ASSERT_FALSE(into_socket);
    EXPECT_EQ(into_socket.error_text(), "No such device or address (os error 6)");
    EXPECT_EQ(node_of(dir / "socket"), before["socket"]);
    ::close(fifo);
    ::close(sock);
    ::close(p[0]);
}

// The way people discard a file: a link to a device. The session's owner-only save writes into
// it and leaves the node, its mode and the link as they were.
TEST_F(AtomicFiles, SessionSavedThroughALinkToADeviceLeavesTheDevice) {
    const fs::path device = root_ / "shared/null";
    if (!make_null_device(device, 0666))
        GTEST_SKIP() << "needs root and a folder that opens devices";
    const fs::path config = root_ / "here/config.json";
    fs::create_symlink(device, config);
    const Node before = node_of(device);
    ASSERT_TRUE(
        write_file_atomic(config, "{}", 0600, FileAccess::OwnerOnly, NonRegular::WriteInto));
    EXPECT_EQ(node_of(device), before);
    EXPECT_TRUE(S_ISCHR(node_of(device).mode));
    EXPECT_EQ(node_of(device).rdev, ::makedev(1, 3));
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(names_in(root_ / "here"), std::vector<std::string>{"config.json"});
    EXPECT_EQ(names_in(root_ / "shared"), std::vector<std::string>{"null"});
}

// A target that stops being a regular file while its new content is written (a long download)
// is not renamed over either.
TEST_F(AtomicFiles, CommitRefusesATargetThatBecameAFifoMeanwhile) {
    const fs::path dest = root_ / "here/rec.wav";
    write_text(dest, "old");
    {
        auto file = TempFile::create_beside(dest, 0666);
        ASSERT_TRUE(file) << file.error_text();
        ASSERT_TRUE(file->write("recording"));
        fs::remove(dest);
        ASSERT_EQ(::mkfifo(dest.c_str(), 0644), 0);
        auto committed = file->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error_text(), "not a regular file");
    }
    EXPECT_TRUE(S_ISFIFO(node_of(dest).mode));
    EXPECT_EQ(names_in(root_ / "here"), std::vector<std::string>{"rec.wav"});
}

TEST_F(AtomicFiles, OnlyRegularFilesAndLinksAreRemovedAsFiles) {
    const fs::path dir = root_ / "here";
    write_text(dir / "file", "x");
    write_text(root_ / "shared/target", "stays");
    fs::create_symlink("../shared/target", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int sock = bind_socket(dir / "socket");
    fs::create_directory(dir / "folder");
    std::vector<std::string> stay = {"fifo", "folder", "socket"};
    if (make_null_device(dir / "device", 0600)) stay.push_back("device");
    for (const auto& name : names_in(dir))
        EXPECT_TRUE(remove_file_or_link(dir / name)) << name;
    EXPECT_TRUE(remove_file_or_link(dir / "missing"));
    std::sort(stay.begin(), stay.end());
    EXPECT_EQ(names_in(dir), stay);
    EXPECT_EQ(read_text(root_ / "shared/target"), "stays");
    ::close(sock);
}

TEST_F(AtomicFiles, WholeFileReadsRefuseSpecialFilesAndOversizedOnes) {
    const fs::path dir = root_ / "here";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "to-fifo");
    fs::create_symlink("/dev/zero", dir / "to-zero");
    fs::create_symlink("/dev/null", dir / "to-null");
    const int sock = bind_socket(dir / "socket");
    fs::create_directory(dir / "folder");
    fs::create_symlink("gone", dir / "dangling");
    write_text(dir / "ten", std::string(10, 'x'));
    write_text(dir / "eleven", std::string(11, 'x'));
    fs::create_symlink("ten", dir / "to-ten");
    write_text(dir / "locked", std::string(10, 'x'));
    fs::permissions(dir / "locked", fs::perms::none);

    struct Case {
        const char* name;
        std::uint64_t limit;
        const char* expected_error;  // nullptr: reads
    };
    std::vector<Case> cases = {
        {"fifo", kSmallFileLimit, "not a regular file"},
        {"to-fifo", kSmallFileLimit, "not a regular file"},
        {"to-zero", kSmallFileLimit, "not a regular file"},
        {"to-null", kSmallFileLimit, "not a regular file"},
        {"socket", kSmallFileLimit, "not a regular file"},
        {"folder", kSmallFileLimit, "Is a directory (os error 21)"},
        {"missing", kSmallFileLimit, "No such file or directory (os error 2)"},
        {"dangling", kSmallFileLimit, "No such file or directory (os error 2)"},
        {"ten", 10, nullptr},
        {"to-ten", 10, nullptr},
        {"eleven", 10, "file is larger than 10 bytes"},
    };
    // The superuser reads any file; for anyone else the file is looked at, then cannot be opened.
    if (::geteuid() != 0)
        cases.push_back({"locked", kSmallFileLimit, "Permission denied (os error 13)"});
    if (make_null_device(dir / "device", 0600))
        cases.push_back({"device", kSmallFileLimit, "not a regular file"});
    for (const auto& c : cases) {
        auto text = read_regular_file(dir / c.name, c.limit);
        if (c.expected_error) {
            ASSERT_FALSE(text) << c.name;
            EXPECT_EQ(text.error_text(), c.expected_error) << c.name;
        } else {
            ASSERT_TRUE(text) << c.name << ": " << text.error_text();
            EXPECT_EQ(text->size(), 10u) << c.name;
        }
    }
    ::close(sock);
}

// A FIFO or a device is only looked at, never opened: no writer waiting on the FIFO is woken
// and no device acts on an open (a watchdog starts counting). Every reader of whole files and
// of contacts goes through FileReader::open.
TEST_F(AtomicFiles, ReadersRefuseFifosAndDevicesWithoutOpeningThem) {
    const fs::path dir = root_ / "here";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "to-fifo");
    std::vector<std::string> names = {"fifo", "to-fifo"};
    const bool device = make_null_device(dir / "device", 0600);
    if (device) {
        fs::create_symlink("device", dir / "to-device");
        names.insert(names.end(), {"device", "to-device"});
    }
    Watch watch;
    watch.add(dir / "fifo");
    if (device) watch.add(dir / "device");
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto reader = FileReader::open(dir / name);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error_text(), "not a regular file");
        auto text = read_regular_file(dir / name);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error_text(), "not a regular file");
        EXPECT_EQ(watch.opens(), 0);
    }
    // The watch does see an open: the FIFO's read end, opened without waiting for a writer.
    ::close(open_reader(dir / "fifo"));
    EXPECT_EQ(watch.opens(), 1);
}

// A whole-file read takes the size the file had when it was opened: one cut short since fails
// rather than giving a shorter text, one grown since is read as it was, so growing never takes
// a read past its bound. `change` runs between the open and the read.
TEST_F(AtomicFiles, WholeFileReadsTakeTheSizeAtOpen) {
    const fs::path path = root_ / "here/file";
    const std::string ten = "0123456789";
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* expected_error;  // nullptr: reads `ten`
    };
    const Case cases[] = {
        {"unchanged", [] {}, nullptr},
        {"cut short", [&] { fs::resize_file(path, 4); }, "file was cut short while it was read"},
        {"emptied", [&] { fs::resize_file(path, 0); }, "file was cut short while it was read"},
        {"replaced by a shorter file under its name",
         [&] {
             fs::remove(path);
             write_text(path, "new");
         },
         nullptr},
        {"grown past the bound",
         [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "and more"; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, ten);
        auto reader = FileReader::open(path);
        ASSERT_TRUE(reader) << reader.error_text();
        c.change();
        auto text = read_to_size(*reader, 10);
        if (c.expected_error) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error_text(), c.expected_error);
        } else {
            ASSERT_TRUE(text) << text.error_text();
            EXPECT_EQ(*text, ten);
        }
    }
}

// A TMPDIR that cannot hold a temporary file is passed over for /tmp; only a usable one is
// taken.
TEST(TempFolder, AnUnusableTmpdirGivesWayToTmp) {
    TempDir tmp;
    write_text(tmp / "file", "x");
    fs::create_directories(tmp / "usable");
    fs::create_directories(tmp / "locked");
    fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string tmpdir;
        fs::path expected;
    };
    std::vector<Case> cases = {
        {"", "/tmp"},
        {(tmp / "missing").string(), "/tmp"},
        {(tmp / "file").string(), "/tmp"},
        {(tmp / "usable").string(), tmp / "usable"},
    };
    // The superuser may write into any folder.
    if (::geteuid() != 0) cases.push_back({(tmp / "locked").string(), "/tmp"});
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("TMPDIR", c.tmpdir);
        EXPECT_EQ(temp_dir(), c.expected) << c.tmpdir;
        auto fd = open_unnamed_temp();
        EXPECT_TRUE(fd) << c.tmpdir << ": " << fd.error_text();
    }
    fs::permissions(tmp / "locked", fs::perms::owner_all);
}

TEST(TempFolder, NoTemporaryFileNamesTheFolderAndTheReason) {
    TempDir tmp;
    auto fd = open_unnamed_temp(tmp / "missing");
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error_text(), "cannot create a temporary file in " + (tmp / "missing").string() +
                                   ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velto::platform
