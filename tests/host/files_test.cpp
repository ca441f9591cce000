/*
 * Exercises the host layer's file calls against real files in a fresh temporary directory per
 * test. Most tests change into that directory and pass names whose case differs from the name on
 * disk, so a call succeeds only if the name is resolved without regard to case. Results are then
 * checked behind the layer's back, through the directory's own read, list and exists helpers. A
 * refusal shows as -1 or a null stream with the reason in errno, which is cleared before each call
 * whose reason is checked, so that a value left by an earlier call cannot pass.
 */
#include "host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host_fixture.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::TempDir;

// Attributes come from what the host knows of a file: no write permission gives read-only, a
// leading dot gives hidden, and a regular file carries the archive bit while a directory has the
// directory bit alone.
TEST(Attributes, FollowModeAndName) {
  TempDir dir;
  dir.write("PLAIN.QWK", "");
  dir.write("LOCKED.QWK", "");
  dir.write(".secret", "");
  mkdir(dir.file("SUB").c_str(), 0777);
  host_testing::makeReadOnly(dir.file("LOCKED.QWK"));
  ChangeDirectory cwd(dir.path());
  struct Case {
    const char* name;
    unsigned attributes;
  };
  const Case cases[] = {
      {"plain.qwk", host::AttrArchive},
      {"locked.qwk", host::AttrArchive | host::AttrReadOnly},
      {".SECRET", host::AttrArchive | host::AttrHidden},
      {"sub", host::AttrDirectory},
  };
  for (const Case& c : cases) {
    // Starts with all sixteen low bits set, so a call that only added bits, or wrote nothing,
    // would fail the comparison.
    unsigned attributes = 0xFFFF;
    EXPECT_EQ(host::getAttributes(c.name, attributes), 0) << c.name;
    EXPECT_EQ(attributes, c.attributes) << c.name;
  }
  unsigned attributes = 0;
  errno = 0;
  EXPECT_EQ(host::getAttributes("missing.qwk", attributes), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The host would let root write anyway; DOS does not, and neither do we.
TEST(ReadOnly, RefusesEveryWayOfWriting) {
  TempDir dir;
  dir.write("LOCKED.DAT", "keep");
  host_testing::makeReadOnly(dir.file("LOCKED.DAT"));
  ChangeDirectory cwd(dir.path());
  // "r+b" belongs here although it neither creates nor empties a file: the stream it gives could
  // still write.
  for (const char* mode : {"wb", "ab", "r+b", "w+b", "a+b", "w"}) {
    errno = 0;
    EXPECT_EQ(host::openStream("locked.dat", mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  errno = 0;
  EXPECT_EQ(host::createFile("locked.dat", 0), -1);
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_EQ(host::removeFile("Locked.Dat"), -1);
  EXPECT_EQ(errno, EACCES);
  // "wb" and createFile would empty a file on opening, so the intact contents show that the
  // refusal comes before the file is touched.
  EXPECT_EQ(dir.read("LOCKED.DAT"), "keep");

  FILE* reading = host::openStream("locked.dat", "rb");
  EXPECT_NE(reading, nullptr);
  if (reading) std::fclose(reading);
}

// The read-only attribute binds later opens, not the handle that createFile returns: BACKUP.BAK is
// filled through its handle, and only the next attempt to create it is refused.
TEST(CreateFile, EmptiesAndGivesReadOnlyFilesAWritableHandle) {
  TempDir dir;
  dir.write("OLD.DAT", "old contents");
  ChangeDirectory cwd(dir.path());
  int handle = host::createFile("old.dat", 0);
  ASSERT_GE(handle, 0);
  host::closeHandle(handle);
  EXPECT_EQ(dir.read("OLD.DAT"), "");
  // A single entry shows that "old.dat" reached OLD.DAT; on a case-sensitive file system an
  // unresolved name would have left two files.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"OLD.DAT"});

  handle = host::createFile("BACKUP.BAK", host::AttrReadOnly | host::AttrArchive);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(host::writeHandle(handle, "copy", 4), 4);
  EXPECT_EQ(host::closeHandle(handle), 0);
  EXPECT_EQ(dir.read("BACKUP.BAK"), "copy");
  // 0222 masks the write bits of owner, group and others; a mode of 0444 leaves 0, while 0644
  // would leave 0200.
  EXPECT_EQ(host_testing::modeOf(dir.file("BACKUP.BAK")) & 0222, 0u);
  errno = 0;
  EXPECT_EQ(host::createFile("backup.bak", 0), -1);
  EXPECT_EQ(errno, EACCES);

  // An existing writable file created read-only takes the attribute too.
  handle = host::createFile("old.dat", host::AttrReadOnly);
  ASSERT_GE(handle, 0);
  host::closeHandle(handle);
  unsigned attributes = 0;
  ASSERT_EQ(host::getAttributes("OLD.DAT", attributes), 0);
  EXPECT_TRUE(attributes & host::AttrReadOnly);
}

TEST(Handles, ReadWriteAndDuplicate) {
  TempDir dir;
  // The length is given because the first byte is a NUL, which would otherwise end the string at
  // once. The other bytes are ones that text mode could alter or stop at: 0x1A is the DOS
  // end-of-file mark, and CR LF could shrink to LF.
  dir.write("DATA.BIN", std::string("\x00\x1A\r\n\xFF", 5));
  int handle = host::openForReading(dir.file("data.bin"));
  // Handles 0 to 2 belong to the standard streams, so a newly opened file is expected above them.
  ASSERT_GE(handle, 3);
  char bytes[8] = {};
  EXPECT_EQ(host::readHandle(handle, bytes, sizeof bytes), 5);
  EXPECT_EQ(std::string(bytes, 5), std::string("\x00\x1A\r\n\xFF", 5));
  // End of file is 0 bytes, distinct from the -1 of a failure.
  EXPECT_EQ(host::readHandle(handle, bytes, sizeof bytes), 0);
  int copy = host::duplicateHandle(handle);
  EXPECT_GE(copy, 0);
  EXPECT_NE(copy, handle);
  // Closing the copy must leave the original open, which the successful close after it confirms;
  // closing the original a second time then fails.
  EXPECT_EQ(host::closeHandle(copy), 0);
  EXPECT_EQ(host::closeHandle(handle), 0);
  EXPECT_EQ(host::closeHandle(handle), -1);
  EXPECT_EQ(host::openForReading(dir.file("none.bin")), -1);
  errno = 0;
  // A plain open() for reading succeeds on a directory, so the refusal has to be made by the host
  // layer itself.
  EXPECT_EQ(host::openForReading(dir.path()), -1);
  EXPECT_EQ(errno, EISDIR);
}

TEST(Handles, DuplicateOntoRedirects) {
  TempDir dir;
  int log = host::createFile(dir.file("ZIP.LOG"), 0);
  ASSERT_GE(log, 0);
  int other = host::createFile(dir.file("OTHER"), 0);
  ASSERT_GE(other, 0);
  // The first handle is the source and the second is the one redirected. Success is 0, unlike
  // dup2(), which returns the target descriptor. From here on, what is written to other lands in
  // ZIP.LOG.
  EXPECT_EQ(host::duplicateHandleOnto(log, other), 0);
  EXPECT_EQ(host::writeHandle(other, "via copy", 8), 8);
  host::closeHandle(other);
  host::closeHandle(log);
  EXPECT_EQ(dir.read("ZIP.LOG"), "via copy");
  EXPECT_EQ(host::duplicateHandleOnto(-1, 100), -1);
}

TEST(RemoveFile, DeletesThroughTheResolver) {
  TempDir dir;
  dir.write("CONTROL.DAT", "");
  mkdir(dir.file("DIR").c_str(), 0777);
  ChangeDirectory cwd(dir.path());
  EXPECT_EQ(host::removeFile("control.dat"), 0);
  EXPECT_FALSE(dir.exists("CONTROL.DAT"));
  errno = 0;
  EXPECT_EQ(host::removeFile("control.dat"), -1);
  EXPECT_EQ(errno, ENOENT);
  // Only the failure and the directory's survival are fixed here, not the errno.
  EXPECT_EQ(host::removeFile("dir"), -1);
  EXPECT_TRUE(dir.exists("DIR"));
}

TEST(RenameFile, NeverReplacesAnExistingTarget) {
  TempDir dir;
  dir.write("MESSAGES.NEW", "new");
  // The existing target differs in case from the name the rename asks for. A bare rename() on a
  // case-sensitive file system would see no clash and leave two files that DOS would count as one.
  dir.write("messages.dat", "old");
  ChangeDirectory cwd(dir.path());
  errno = 0;
  EXPECT_EQ(host::renameFile("MESSAGES.NEW", "MESSAGES.DAT"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir.read("messages.dat"), "old");
  ASSERT_EQ(host::removeFile("MESSAGES.DAT"), 0);
  EXPECT_EQ(host::renameFile("messages.new", "MESSAGES.DAT"), 0);
  // The target takes the spelling given in the call, and the old name is gone.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"MESSAGES.DAT"});
  EXPECT_EQ(dir.read("MESSAGES.DAT"), "new");
  errno = 0;
  EXPECT_EQ(host::renameFile("messages.new", "OTHER.DAT"), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The new name resolves to the source file itself, which must not count as an existing target;
// otherwise this rename would fail with EEXIST.
TEST(RenameFile, ChangesOnlyTheCaseOfAName) {
  TempDir dir;
  dir.write("messages.dat", "x");
  ChangeDirectory cwd(dir.path());
  EXPECT_EQ(host::renameFile("messages.dat", "Messages.Dat"), 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"Messages.Dat"});
}

TEST(OpenStream, WritesAndRefusesDirectories) {
  TempDir dir;
  mkdir(dir.file("FOLDER").c_str(), 0777);
  ChangeDirectory cwd(dir.path());
  FILE* stream = host::openStream("new.dat", "w+b");
  ASSERT_NE(stream, nullptr);
  std::fputs("abc", stream);
  std::fclose(stream);
  EXPECT_EQ(dir.read("new.dat"), "abc");
  // The other case must reach the same file: appending "d" to "abc" gives "abcd", whereas a second
  // file would leave "abc".
  stream = host::openStream("NEW.DAT", "ab");
  ASSERT_NE(stream, nullptr);
  std::fputs("d", stream);
  std::fclose(stream);
  EXPECT_EQ(dir.read("new.dat"), "abcd");
  // "rb" is in the list because the C library may open a directory for reading and fail only at
  // the first read.
  for (const char* mode : {"rb", "wb", "ab", "w+b", "r+b"}) {
    errno = 0;
    EXPECT_EQ(host::openStream("folder", mode), nullptr) << mode;
    EXPECT_EQ(errno, EISDIR) << mode;
  }
  EXPECT_FALSE(host::fileExists("folder"));
}

// A child (an archiver run) must not inherit the program's open files.
TEST(OpenStream, HandlesAreClosedOnExec) {
  TempDir dir;
  ChangeDirectory cwd(dir.path());
  // The order matters: "w+b" creates the file that "rb" then needs.
  for (const char* mode : {"w+b", "rb", "ab"}) {
    FILE* stream = host::openStream("file.dat", mode);
    ASSERT_NE(stream, nullptr) << mode;
    EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0) << mode;
    std::fclose(stream);
  }
}

// In the working directory a file is made anew (another inode) and a file
// reopened to append is one the name alone reaches; a file read as the
// run's own is neither a link nor a second name.
TEST(WorkingDirectoryFiles, AreMadeAnewAndNeverReachedThroughALink) {
  TempDir dir, outside;
  ChangeDirectory cwd(dir.path());
  outside.write("precious", "kept");
  dir.write("OLD.DAT", "old");
  // This descriptor holds on to the original inode. If "wb" truncated in place, the read below
  // would return 0 bytes instead of the 3 of "old".
  int old = open("OLD.DAT", O_RDONLY);
  ASSERT_GE(old, 0);
  FILE* stream = host::openStream("OLD.DAT", "wb");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  char bytes[8] = {};
  EXPECT_EQ(read(old, bytes, sizeof bytes), 3);  // the file the name held is not emptied, but replaced
  close(old);
  EXPECT_EQ(dir.read("OLD.DAT"), "");

  struct Case {
    const char* mode;
    bool symbolic;
  };
  // Appending is the telling case: the result must be "new" alone, since "keptnew" would mean that
  // the linked file's contents had been carried over.
  for (const Case& c : {Case{"ab", false}, Case{"ab", true}, Case{"wb", false}, Case{"w+b", true}}) {
    SCOPED_TRACE(std::string(c.mode) + (c.symbolic ? " symbolic" : " hard"));
    // Clears the file left by the round before; in the first round there is none and the failure
    // is ignored.
    std::remove("LINK.DAT");
    if (c.symbolic)
      ASSERT_EQ(symlink(outside.file("precious").c_str(), "LINK.DAT"), 0);
    else
      ASSERT_EQ(link(outside.file("precious").c_str(), "LINK.DAT"), 0);
    stream = host::openStream("LINK.DAT", c.mode);
    ASSERT_NE(stream, nullptr);
    std::fputs("new", stream);
    std::fclose(stream);
    EXPECT_EQ(outside.read("precious"), "kept");
    EXPECT_EQ(dir.read("LINK.DAT"), "new");
  }

  dir.write("OWN.DAT", "own");
  // The file now has two names, precious and SECOND.DAT, so its link count is 2, while OWN.DAT has
  // 1.
  ASSERT_EQ(link(outside.file("precious").c_str(), "SECOND.DAT"), 0);
  ASSERT_EQ(symlink(outside.file("precious").c_str(), "SYMBOLIC.DAT"), 0);
  int handle = host::openOwnFile("own.dat");
  EXPECT_GE(handle, 0);
  if (handle >= 0) host::closeHandle(handle);
  for (const char* name : {"SECOND.DAT", "SYMBOLIC.DAT"}) {
    errno = 0;
    EXPECT_EQ(host::openOwnFile(name), -1) << name;
    // Either errno is accepted for either name, so callers should not tell the two kinds of link
    // apart by it.
    EXPECT_TRUE(errno == EMLINK || errno == ELOOP) << name << ": " << errno;
  }
}

}  // namespace

namespace {

// A FIFO at a name in the working directory is never waited for: every
// open for reading there refuses it at once, as it refuses anything but a
// regular file; elsewhere a directory is still the one thing refused.
TEST(WorkingDirectoryFiles, FifoIsRefusedWithoutWaiting) {
  TempDir dir;
  ChangeDirectory cwd(dir.path());
  // No process opens the other end, so an ordinary blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(mkfifo("PIPE.DAT", 0600), 0);
  errno = 0;
  EXPECT_EQ(host::openOwnFile("pipe.dat"), -1);
  // openOwnFile reports the FIFO with the errno it also uses for links, while the general opens
  // below say EINVAL.
  EXPECT_EQ(errno, EMLINK);
  errno = 0;
  EXPECT_EQ(host::openForReading("PIPE.DAT"), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(host::openStream("PIPE.DAT", "rb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  dir.write("PLAIN.DAT", "plain");
  FILE* plain = host::openStream("PLAIN.DAT", "rb");
  ASSERT_NE(plain, nullptr);
  // Zeroed and longer than the 5 bytes read, so the text is still terminated when it is turned
  // into a string below.
  char bytes[8] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, plain), 5u);
  std::fclose(plain);
  EXPECT_EQ(std::string(bytes), "plain");
}

// A numbered work file is never made through a link: one planted at the
// first name goes (what it names stays), and the name is taken.
TEST(NumberedFiles, LinkAtTheNameGoes) {
  TempDir dir, outside;
  outside.write("precious", "kept");
  ASSERT_EQ(symlink(outside.file("precious").c_str(), dir.file(".W.pkzip-0.tmp").c_str()), 0);
  std::string name;
  // The name is built as prefix, number, ".tmp" and handed back through the last argument. The
  // planted link does not push the number on to 1.
  int handle = host::createNumberedFile(dir.file(".W.pkzip-"), O_WRONLY, 0600, name);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(name, dir.file(".W.pkzip-0.tmp"));
  EXPECT_EQ(write(handle, "new", 3), 3);
  close(handle);
  EXPECT_EQ(outside.read("precious"), "kept");
  EXPECT_EQ(dir.read(".W.pkzip-0.tmp"), "new");
}

// A file set aside takes the first free numbered name, never another's.
TEST(SetAside, TakesTheFirstFreeNumberedName) {
  TempDir dir;
  ChangeDirectory cwd(dir.path());
  dir.write("ZIPLIST.NDX", "first");
  // The number replaces the last two letters of the extension: NDX becomes N01.
  EXPECT_EQ(host::setAsideFile("ZIPLIST.NDX"), "ZIPLIST.N01");
  dir.write("ZIPLIST.NDX", "second");
  dir.write("ZIPLIST.N02", "someone's");
  // N01 is held by the first file set aside and N02 by a stranger, so the search goes on to N03;
  // both must keep their contents.
  EXPECT_EQ(host::setAsideFile("ZIPLIST.NDX"), "ZIPLIST.N03");
  EXPECT_EQ(dir.read("ZIPLIST.N01"), "first");
  EXPECT_EQ(dir.read("ZIPLIST.N02"), "someone's");
  EXPECT_EQ(dir.read("ZIPLIST.N03"), "second");
  // An empty name reports that there was nothing to set aside.
  EXPECT_EQ(host::setAsideFile("GONE.DAT"), "");
}

}  // namespace
