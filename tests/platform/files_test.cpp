/*
 * Exercises the file helpers of platform/files.h on real files in temporary folders: path joining,
 * the test program's own path, existence and folder checks, recursive folder creation, whole and
 * prefix reads, atomic replacement with a chosen mode, private appends, removal, sizes and the
 * choice of runtime folder. Each test makes its own TempDir, whose destructor removes it again.
 * Several tests end by listing the folder to prove no extra file was left behind. Changes to the
 * umask and environment are undone within the test, and dropping to user nobody happens only in a
 * forked child, so later tests see the runner's own state.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform_test_util.h"

namespace orvane::platform {
namespace {

using test::RunInChild;
using test::ScopedEnv;
using test::TempDir;

// Returns the permission bits of the path itself, since lstat does not follow a link, masked with
// 07777 so the file type drops out; 0 when lstat fails, which matches none of the modes the tests
// expect.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// One row of the parameterised JoinPath test: the folder and name passed in and the exact string
// expected back.
struct JoinCase {
    std::string folder;
    std::string name;
    std::string expected;
};

// gtest prints each parameter by its name field only, so a failing row shows as, for example,
// [orvane.ini] instead of a dump of the struct's bytes.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << "[" << c.name << "]"; }

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, Joins) {
    EXPECT_EQ(JoinPath(GetParam().folder, GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathTest,
    ::testing::Values(JoinCase{"/opt/orvane", "orvane.ini", "/opt/orvane/orvane.ini"},
                      JoinCase{"/opt/orvane", "orvane\\ui_main.xml",
                               "/opt/orvane/orvane/ui_main.xml"},
                      JoinCase{"/opt/orvane", "temp\\route\\", "/opt/orvane/temp/route/"},
                      JoinCase{"/opt/orvane/", "x", "/opt/orvane/x"},
                      JoinCase{"/", "etc/os-release", "/etc/os-release"},
                      JoinCase{"", "relative", "relative"}));

// The test binary must be named platform_tests; ProgramFolder has no trailing slash, so folder +
// "/platform_tests" rebuilds ProgramPath exactly.
TEST(FilesTest, ProgramPathIsThisTestProgram) {
    const std::string path = ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
    const std::string folder = ProgramFolder();
    EXPECT_EQ(folder + "/platform_tests", path);
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(IsDirectory(folder));
}

// A file exists but is no folder, a folder is both, and a missing path and the empty string are
// neither.
TEST(FilesTest, ExistsAndIsDirectory) {
    TempDir dir;
    dir.Write("file", "x");
    EXPECT_TRUE(FileExists(dir.File("file")));
    EXPECT_FALSE(IsDirectory(dir.File("file")));
    EXPECT_TRUE(FileExists(dir.path()));
    EXPECT_TRUE(IsDirectory(dir.path()));
    EXPECT_FALSE(FileExists(dir.File("missing")));
    EXPECT_FALSE(IsDirectory(dir.File("missing")));
    EXPECT_FALSE(FileExists(""));
}

// CreateFolder makes every missing parent in one call and returns true when the folder is already
// there.
TEST(FilesTest, CreateFolderMakesParentsAndAcceptsExisting) {
    TempDir dir;
    const std::string deep = dir.File("a/b/c");
    EXPECT_TRUE(CreateFolder(deep));
    EXPECT_TRUE(IsDirectory(deep));
    EXPECT_TRUE(CreateFolder(deep));  // already there
    // Doubled and trailing slashes are accepted; the folder made is a/d.
    EXPECT_TRUE(CreateFolder(dir.File("a//d/")));
    EXPECT_TRUE(IsDirectory(dir.File("a/d")));
    dir.Write("plain", "x");
    // A plain file under the name, or standing where a parent folder should be, makes CreateFolder
    // fail; the file is not replaced.
    EXPECT_FALSE(CreateFolder(dir.File("plain")));
    EXPECT_FALSE(CreateFolder(dir.File("plain/sub")));
    EXPECT_FALSE(CreateFolder(""));
}

TEST(FilesTest, ReadWholeFileKeepsBinaryContent) {
    TempDir dir;
    // The length 5 is given explicitly so the embedded NUL and the 0xFF byte are kept, and 100000
    // more bytes make the file far larger than a small read.
    const std::string data = std::string("a\0b\xFF\n", 5) + std::string(100000, 'z');
    dir.Write("data", data);
    // out starts non-empty, so the equality below shows a successful read replaces its content
    // instead of appending to it.
    std::string out = "old";
    ASSERT_TRUE(ReadWholeFile(dir.File("data"), out));
    EXPECT_EQ(out, data);
    // ReadFilePrefix stops after 4 bytes here, NUL included; with a limit of 1 << 30, far past the
    // end, it returns the whole file and still succeeds.
    ASSERT_TRUE(ReadFilePrefix(dir.File("data"), 4, out));
    EXPECT_EQ(out, std::string("a\0b\xFF", 4));
    ASSERT_TRUE(ReadFilePrefix(dir.File("data"), 1 << 30, out));
    EXPECT_EQ(out, data);
    dir.Write("empty", "");
    ASSERT_TRUE(ReadWholeFile(dir.File("empty"), out));
    EXPECT_EQ(out, "");
}

TEST(FilesTest, ReadWholeFileFailsClearly) {
    TempDir dir;
    // Each failure clears out instead of leaving the old text, for a missing file and for a folder
    // alike.
    std::string out = "old";
    EXPECT_FALSE(ReadWholeFile(dir.File("missing"), out));
    EXPECT_EQ(out, "");
    out = "old";
    EXPECT_FALSE(ReadWholeFile(dir.path(), out));
    EXPECT_EQ(out, "");
}

TEST(FilesTest, ReadsFilesThatReportNoSize) {
    // /proc files say size 0; the reader must not trust that.
    std::string out;
    // Finding the Name: field shows real content came back even though the reported size is zero.
    ASSERT_TRUE(ReadWholeFile("/proc/self/status", out));
    EXPECT_NE(out.find("Name:"), std::string::npos);
}

TEST(FilesTest, WriteFileAtomicCreatesWithMode) {
    TempDir dir;
    const mode_t old_umask = umask(077);  // the mode asked for wins over the umask
    EXPECT_TRUE(WriteFileAtomic(dir.File("new"), "content", 0644));
    // The umask is restored right after the write, so later tests run with the runner's own umask.
    umask(old_umask);
    EXPECT_EQ(dir.Read("new"), "content");
    EXPECT_EQ(ModeOf(dir.File("new")), 0644u);
    // Without a mode argument the new file gets 0600.
    EXPECT_TRUE(WriteFileAtomic(dir.File("secret"), "key"));
    EXPECT_EQ(ModeOf(dir.File("secret")), 0600u);
    // Nothing else is left in the folder.
    EXPECT_EQ(FolderNames(dir.path()).size(), 2u);
}

TEST(FilesTest, WriteFileAtomicReplacesInsteadOfRewriting) {
    TempDir dir;
    dir.Write("settings", "old content");
    // A reader that opened the old file keeps seeing the old content whole:
    // the file is replaced, not truncated and rewritten in place.
    const int reader = open(dir.File("settings").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // One MiB of new data, so a rewrite in place would overwrite the first 64 bytes the reader
    // looks at.
    const std::string big(1 << 20, 'n');
    ASSERT_TRUE(WriteFileAtomic(dir.File("settings"), big, 0600));
    char buffer[64] = {};
    // pread at offset 0 on the descriptor opened before the write still sees the old file; after a
    // replacement it reads "old content", while a truncate and rewrite would show 'n' bytes.
    const ssize_t n = pread(reader, buffer, sizeof(buffer), 0);
    close(reader);
    // n is clamped at 0, so a failing pread (-1) gives an empty string instead of a huge length.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              "old content");
    EXPECT_EQ(dir.Read("settings"), big);
    // Only settings is left: no other file remains beside it after the replacement.
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"settings"});
}

TEST(FilesTest, AppendPrivateFileFollowsNoLinkAndAppendsToPlainFilesOnly) {
    TempDir dir;
    dir.Write("victim", "untouched");
    // log is a symbolic link to victim; the append fails and victim keeps its text, so the link is
    // not followed.
    ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("log").c_str()), 0);
    EXPECT_FALSE(AppendPrivateFile(dir.File("log"), "line\n"));
    EXPECT_EQ(dir.Read("victim"), "untouched");
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    // The FIFO gets a reader first so that opening it for writing could succeed; the append is
    // refused all the same because a FIFO is no plain file.
    const int reader = open(dir.File("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_FALSE(AppendPrivateFile(dir.File("pipe"), "line\n"));
    close(reader);
    // A missing file is created with mode 0600, and a second call adds to it instead of
    // truncating.
    EXPECT_TRUE(AppendPrivateFile(dir.File("own"), "a\n"));
    EXPECT_TRUE(AppendPrivateFile(dir.File("own"), "b\n"));
    EXPECT_EQ(dir.Read("own"), "a\nb\n");
    EXPECT_EQ(ModeOf(dir.File("own")), 0600u);
}

TEST(FilesTest, WriteFileAtomicFailsWithoutFolder) {
    TempDir dir;
    // A missing parent folder is not created for the write; an empty path and a path ending in '/'
    // fail as well, and nothing at all is left in the folder.
    EXPECT_FALSE(WriteFileAtomic(dir.File("missing/file"), "x"));
    EXPECT_FALSE(FileExists(dir.File("missing")));
    EXPECT_FALSE(WriteFileAtomic("", "x"));
    EXPECT_FALSE(WriteFileAtomic(dir.path() + "/", "x"));
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST(FilesTest, WriteFileAtomicOverADirectoryFailsAndCleansUp) {
    TempDir dir;
    ASSERT_TRUE(CreateFolder(dir.File("folder")));
    dir.Write("folder/inside", "x");
    // Replacing a non-empty folder fails, the folder stays, and the listing shows no leftover file
    // beside it.
    EXPECT_FALSE(WriteFileAtomic(dir.File("folder"), "data"));
    EXPECT_TRUE(IsDirectory(dir.File("folder")));
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"folder"});
}

TEST(FilesTest, RemoveFile) {
    TempDir dir;
    dir.Write("file", "x");
    EXPECT_TRUE(RemoveFile(dir.File("file")));
    EXPECT_FALSE(FileExists(dir.File("file")));
    // Removing a path that is already gone counts as success, while a folder is refused and kept.
    EXPECT_TRUE(RemoveFile(dir.File("file")));  // already gone
    ASSERT_TRUE(CreateFolder(dir.File("folder")));
    EXPECT_FALSE(RemoveFile(dir.File("folder")));
    EXPECT_TRUE(IsDirectory(dir.File("folder")));
}

TEST(FilesTest, FileSize) {
    TempDir dir;
    dir.Write("five", "12345");
    dir.Write("empty", "");
    EXPECT_EQ(FileSize(dir.File("five")), 5);
    EXPECT_EQ(FileSize(dir.File("empty")), 0);
    // -1 marks both a missing path and a folder, so callers can tell them apart from an empty
    // file's 0.
    EXPECT_EQ(FileSize(dir.File("missing")), -1);
    EXPECT_EQ(FileSize(dir.path()), -1);
}

TEST(FilesTest, RuntimeFolderFollowsXdgRuntimeDir) {
    TempDir dir;
    // The TempDir comes from mkdtemp, which makes it mode 0700 and owned by us, so it is returned
    // unchanged.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    EXPECT_EQ(RuntimeFolder(), dir.path());
}

// An XDG_RUNTIME_DIR that is relative, someone else's, open to others or a
// link is not used: the own fallback is.
TEST(FilesTest, RuntimeFolderTakesOnlyAPrivateXdgRuntimeDirOfOurOwn) {
    // The fallback expected whenever the variable is refused: /run/orvane-client for root,
    // otherwise /tmp/orvane-<euid>, for example /tmp/orvane-1000 for euid 1000.
    const std::string own = geteuid() == 0 ? std::string("/run/orvane-client")
                                           : "/tmp/orvane-" + std::to_string(geteuid());
    // Recorded so the fallback is removed at the end only when this test created it.
    const bool existed = FileExists(own);
    TempDir dir;
    ASSERT_TRUE(CreateFolder(dir.File("open")));
    // chmod sets exact modes whatever the umask gave CreateFolder: 0755 is open to others, 0700 is
    // private.
    chmod(dir.File("open").c_str(), 0755);
    ASSERT_TRUE(CreateFolder(dir.File("private")));
    chmod(dir.File("private").c_str(), 0700);
    ASSERT_EQ(symlink(dir.File("private").c_str(), dir.File("link").c_str()), 0);
    ASSERT_TRUE(CreateFolder(dir.File("other")));
    chmod(dir.File("other").c_str(), 0700);
    // Only root can give the folder to another owner; when chown is impossible or fails, that case
    // is left out of the table.
    const bool other_owner = geteuid() == 0 && chown(dir.File("other").c_str(), test::kNobodyUid,
                                                     test::kNogroupGid) == 0;
    struct Case {
        const char* label;
        std::string value;
        bool taken;
    };
    std::vector<Case> cases = {
        {"relative", "relative/run", false},
        {"open to others", dir.File("open"), false},
        {"a link to a private folder", dir.File("link"), false},
        {"private and ours", dir.File("private"), true},
        {"missing: made private", dir.File("made"), true},
    };
    if (other_owner) cases.push_back({"someone else's", dir.File("other"), false});
    for (const Case& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.value);
        // A taken value comes back unchanged and a refused one gives the fallback; the label names
        // the failing row.
        EXPECT_EQ(RuntimeFolder(), c.taken ? c.value : own) << c.label;
    }
    // The missing folder was created by RuntimeFolder with mode 0700.
    EXPECT_EQ(ModeOf(dir.File("made")), 0700u);
    // rmdir removes the fallback only when it is empty, and only when this test made it.
    if (!existed) rmdir(own.c_str());
}

TEST(FilesTest, RuntimeFolderOfRootIsPrivateAndNotTheHelpers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: checks /run/orvane-client";
    // With the variable unset, root's runtime folder is /run/orvane-client.
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const bool existed = FileExists("/run/orvane-client");
    EXPECT_EQ(RuntimeFolder(), "/run/orvane-client");
    EXPECT_TRUE(IsDirectory("/run/orvane-client"));
    EXPECT_EQ(ModeOf("/run/orvane-client"), 0700u);
    if (!existed) rmdir("/run/orvane-client");
}

TEST(FilesTest, RuntimeFolderInTmpMustBeOurs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: acts as user nobody in a child";
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // The fallback nobody would get, /tmp/orvane-<uid of nobody>, cleared first so each case
    // starts from a known state.
    const std::string folder = "/tmp/orvane-" + std::to_string(test::kNobodyUid);
    std::filesystem::remove_all(folder);

    // Someone else made the name first: it is not used.
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // chmod makes the mode exactly 0777, which mkdir's mode alone would not because of the umask;
    // the folder belongs to root, so for nobody it is someone else's.
    chmod(folder.c_str(), 0777);
    // Dropping to nobody cannot be undone, so it happens in a forked child; 10 marks a failed drop
    // and 0 means RuntimeFolder gave an empty path.
    EXPECT_EQ(RunInChild([] {
                  if (!test::BecomeNobody()) return 10;
                  return RuntimeFolder().empty() ? 0 : 1;
              }),
              0);
    rmdir(folder.c_str());

    // Free name: made private for nobody; a loose mode is narrowed again.
    EXPECT_EQ(RunInChild([&] {
                  if (!test::BecomeNobody()) return 10;
                  if (RuntimeFolder() != folder) return 1;
                  chmod(folder.c_str(), 0755);
                  return RuntimeFolder() == folder ? 0 : 2;
              }),
              0);
    struct stat st {};
    // Back in the parent, the folder belongs to nobody and has mode 0700 again, so the second call
    // narrowed it.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test::kNobodyUid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::filesystem::remove_all(folder);

    // A symbolic link planted under the name is refused as well.
    TempDir target;
    // The link's target belongs to nobody, so only the link itself can make RuntimeFolder refuse
    // the name.
    ASSERT_EQ(chown(target.path().c_str(), test::kNobodyUid, test::kNogroupGid), 0);
    ASSERT_EQ(symlink(target.path().c_str(), folder.c_str()), 0);
    EXPECT_EQ(RunInChild([] {
                  if (!test::BecomeNobody()) return 10;
                  return RuntimeFolder().empty() ? 0 : 1;
              }),
              0);
    // unlink removes the link only; the TempDir removes its target.
    unlink(folder.c_str());
}

}  // namespace
}  // namespace orvane::platform
