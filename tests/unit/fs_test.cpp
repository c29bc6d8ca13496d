// Atomic saves through links, the modes they leave, leftovers of killed runs, bounded reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_reader.h"
#include "platform/fs.h"
#include "scaffold_test_support.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

using testing_support::mode_of;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Every name in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }

  private:
    mode_t saved_;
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
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    EXPECT_EQ(names_in(root_ / "shared"),
              (std::vector<std::string>{"a.toml", "b.toml", "c.toml", "d.toml"}));
}

TEST_F(AtomicFiles, TempFileAndReplaceFollowTheLinkToo) {
    write_text(root_ / "shared/rec.wav", "old");
    fs::create_symlink("../shared/rec.wav", root_ / "here/rec.wav");
    auto tmp = TempFile::create_beside(root_ / "here/rec.wav", 0666);
    ASSERT_TRUE(tmp) << tmp.error_text();
    EXPECT_TRUE(fs::equivalent(tmp->path().parent_path(), root_ / "shared"));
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

TEST_F(AtomicFiles, TempFileUsesThePlainWriteMode) {
    UmaskGuard mask(077);
    auto fresh = TempFile::create_beside(root_ / "here/new.wav", 0666);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(mode_of(fresh->path()), 0600u);
    write_text(root_ / "here/old.wav", "old");
    ASSERT_EQ(::chmod((root_ / "here/old.wav").c_str(), 0604), 0);
    auto over = TempFile::create_beside(root_ / "here/old.wav", 0666);
    ASSERT_TRUE(over);
    EXPECT_EQ(mode_of(over->path()), 0604u);
}

TEST_F(AtomicFiles, LeftoversOfEarlierRunsGoButLiveAndForeignFilesStay) {
    const fs::path dir = root_ / "here";
    const std::vector<std::string> keep = {
        ".config.json.tmp-ABCDEFGH",  // not a name this program makes
        ".config.json.tmp-abc",       // too short
        ".other.json.tmp-abcdefgh",   // another target's
        "config.json.tmp-abcdefgh",   // no leading dot
        ".config.json.tmp-held0000",  // a live writer holds it (below)
    };
    for (const auto& name : keep)
        write_text(dir / name, "tokens");
    write_text(dir / ".config.json.tmp-stale000", "tokens");
    write_text(dir / ".config.json.tmp-1a2b3c4d", "tokens");
    fs::create_directory(dir / ".config.json.tmp-folder00");
    int held = ::open((dir / ".config.json.tmp-held0000").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(write_file_atomic(dir / "config.json", "{}", 0600, FileAccess::OwnerOnly));
    ::close(held);

    std::vector<std::string> expected = keep;
    expected.push_back(".config.json.tmp-folder00");
    expected.push_back("config.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
}

// A writer killed mid-save: its file stays while it lives and goes at the next save after.
TEST_F(AtomicFiles, KilledWritersTempIsKeptWhileAliveAndRemovedAfter) {
    const fs::path dest = root_ / "here/config.json";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto file = TempFile::create_beside(dest, 0600, FileAccess::OwnerOnly);
        if (!file || !file->write("half")) ::_exit(3);
        const std::string line = file->path().string() + "\n";
        if (::write(ready[1], line.data(), line.size()) < 0) ::_exit(4);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    std::string line;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(ready[0]);
    ASSERT_FALSE(line.empty());
    const fs::path in_flight = line;

    ASSERT_TRUE(write_file_atomic(dest, "first", 0600, FileAccess::OwnerOnly));
    EXPECT_TRUE(fs::exists(in_flight)) << "a live writer's file was removed";

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(in_flight));
    ASSERT_TRUE(write_file_atomic(dest, "second", 0600, FileAccess::OwnerOnly));
    EXPECT_FALSE(fs::exists(in_flight));
    EXPECT_EQ(names_in(root_ / "here"), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_text(dest), "second");
}

TEST_F(AtomicFiles, DroppedTempFileLeavesNothing) {
    fs::path seen;
    {
        auto file = TempFile::create_beside(root_ / "here/x", 0666);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("partial"));
        seen = file->path();
        EXPECT_TRUE(fs::exists(seen));
    }
    EXPECT_FALSE(fs::exists(seen));
    EXPECT_TRUE(names_in(root_ / "here").empty());
}

TEST_F(AtomicFiles, WholeFileReadsRefuseSpecialFilesAndOversizedOnes) {
    const fs::path dir = root_ / "here";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "to-fifo");
    fs::create_symlink("/dev/zero", dir / "to-zero");
    write_text(dir / "ten", std::string(10, 'x'));
    write_text(dir / "eleven", std::string(11, 'x'));
    fs::create_symlink("ten", dir / "to-ten");

    struct Case {
        const char* name;
        std::uint64_t limit;
        const char* expected_error;  // nullptr: reads
    };
    const std::vector<Case> cases = {
        {"fifo", kSmallFileLimit, "not a regular file"},
        {"to-fifo", kSmallFileLimit, "not a regular file"},
        {"to-zero", kSmallFileLimit, "not a regular file"},
        {"ten", 10, nullptr},
        {"to-ten", 10, nullptr},
        {"eleven", 10, "file is larger than 10 bytes"},
    };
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
}

// A file that grows past the bound while it is read (its size at open was below it) stops.
TEST_F(AtomicFiles, FileGrowingPastTheBoundWhileReadStops) {
    auto text = read_regular_file("/proc/self/maps", 16);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error_text(), "file is larger than 16 bytes");
}

}  // namespace
}  // namespace velto::platform
