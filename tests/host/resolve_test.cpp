/*
 * Checks how host::resolvePath turns a DOS path into the name of a real file whatever its case,
 * and how the file services use it. The first tests cover single lookups: separators, drive
 * letters, missing parts and the choice among several matches. The ResolverListing tests cover the
 * names the resolver remembers between calls: each makes one lookup so that the directory is read,
 * changes the directory, and looks again. They need a file system that tells case apart and are
 * skipped elsewhere.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "host/files.h"
#include "host/process.h"
#include "host_fixture.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::TempDir;

TEST(ResolvePath, FindsComponentsWhateverTheirCase) {
  TempDir dir;
  mkdir(dir.file("Work").c_str(), 0777);
  dir.write("Work/MESSAGES.DAT", "x");
  ChangeDirectory cwd(dir.path());
  struct Case {
    const char* dosPath;
    const char* expected;
  };
  // Parts that exist take their real spelling and parts that do not stay as written, so
  // "work/new.ndx" corrects only the directory. A drive alone is the current directory, a drive
  // with a backslash the root.
  const Case cases[] = {
      {"messages.dat", "messages.dat"},  // nothing here: kept as written
      {"work/messages.dat", "Work/MESSAGES.DAT"},
      {"WORK\\Messages.Dat", "Work/MESSAGES.DAT"},
      {"C:work\\messages.dat", "Work/MESSAGES.DAT"},
      {"c:\\", "/"},
      {"C:", "."},
      {"work/./messages.dat", "Work/./MESSAGES.DAT"},
      {"work/new.ndx", "Work/new.ndx"},
      {"missing/messages.dat", "missing/messages.dat"},
      {"work/messages.dat/more", "Work/MESSAGES.DAT/more"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::resolvePath(c.dosPath), c.expected) << c.dosPath;
}

TEST(ResolvePath, KeepsAbsolutePathsAbsolute) {
  TempDir dir;
  dir.write("Packet.QWK", "");
  std::string upper = dir.path() + "\\PACKET.qwk";
  EXPECT_EQ(host::resolvePath(upper), dir.path() + "/Packet.QWK");
  // The drive letter is dropped even before an absolute path.
  EXPECT_EQ(host::resolvePath("C:" + upper), dir.path() + "/Packet.QWK");
}

TEST(ResolvePath, PrefersExactMatchThenFirstInByteOrder) {
  TempDir dir;
  // The three names below differ only in case and would be one file where case is ignored.
  if (!host_testing::caseSensitive(dir)) GTEST_SKIP() << "file system ignores case";
  dir.write("mail.txt", "");
  dir.write("Mail.txt", "");
  dir.write("MAIL.TXT", "");
  ChangeDirectory cwd(dir.path());
  EXPECT_EQ(host::resolvePath("Mail.txt"), "Mail.txt");
  EXPECT_EQ(host::resolvePath("mail.txt"), "mail.txt");
  EXPECT_EQ(host::resolvePath("mAIL.txt"), "MAIL.TXT");  // "MAIL.TXT" < "Mail.txt" < "mail.txt"
}

TEST(ResolvePath, OpensThroughTheResolver) {
  TempDir dir;
  dir.write("CONTROL.DAT", "board\r\n");
  ChangeDirectory cwd(dir.path());
  FILE* stream = host::openStream("control.dat", "rb");
  ASSERT_NE(stream, nullptr);
  // Seven bytes are read into eight zeroed ones, so the last still ends the string. All seven, CR
  // included, show that "rb" translates nothing.
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, 7, stream), 7u);
  EXPECT_STREQ(text, "board\r\n");
  std::fclose(stream);
  EXPECT_TRUE(host::fileExists(".\\Control.Dat"));
  EXPECT_FALSE(host::fileExists("control.new"));
}

// ---- What the resolver keeps of a directory ----------------------------
// Every lookup below misses the exact name, so the answer comes from the
// names the resolver read and what it learnt since.

TEST(ResolverListing, FollowsWhatTheProcessCreatesRenamesAndRemoves) {
  TempDir dir;
  if (!host_testing::caseSensitive(dir)) GTEST_SKIP() << "file system ignores case";
  dir.write("Old.txt", "");
  ChangeDirectory cwd(dir.path());
  // This lookup has the directory read before the changes, so the later answers depend on the
  // listing being kept up to date.
  ASSERT_EQ(host::resolvePath("OLD.TXT"), "Old.txt");
  FILE* stream = host::openStream("New.txt", "wb");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  int handle = host::createFile("Made.Dat", 0);
  ASSERT_GE(handle, 0);
  host::closeHandle(handle);
  EXPECT_EQ(host::resolvePath("NEW.TXT"), "New.txt");
  EXPECT_EQ(host::resolvePath("made.dat"), "Made.Dat");

  // The old name is looked up whatever its case, while the new one is taken as written.
  ASSERT_EQ(host::renameFile("new.txt", "Renamed.txt"), 0);
  EXPECT_EQ(host::resolvePath("RENAMED.TXT"), "Renamed.txt");
  EXPECT_EQ(host::resolvePath("NEW.TXT"), "NEW.TXT");
  // The target must not be resolved to the existing Renamed.txt, or the file would be renamed to
  // itself and keep its old case.
  ASSERT_EQ(host::renameFile("renamed.txt", "RENAMED.txt"), 0);  // only the case changes
  EXPECT_EQ(host::resolvePath("renamed.TXT"), "RENAMED.txt");
  ASSERT_EQ(host::removeFile("old.txt"), 0);
  EXPECT_EQ(host::resolvePath("OLD.TXT"), "OLD.TXT");
  // The entry "case-probe" was left by caseSensitive.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"Made.Dat", "RENAMED.txt", "case-probe"}));
}

TEST(ResolverListing, OfTwinsTheFirstInByteOrderThatRemainsIsTaken) {
  TempDir dir;
  if (!host_testing::caseSensitive(dir)) GTEST_SKIP() << "file system ignores case";
  for (const char* twin : {"mail.txt", "Mail.txt", "MAIL.TXT"}) dir.write(twin, twin);
  ChangeDirectory cwd(dir.path());
  EXPECT_EQ(host::resolvePath("mAIL.txt"), "MAIL.TXT");
  // The listing must hold all the twins, not just the one it answers with: when MAIL.TXT goes,
  // Mail.txt takes its place, and then mail.txt.
  ASSERT_EQ(host::removeFile("MAIL.TXT"), 0);
  EXPECT_EQ(host::resolvePath("mAIL.txt"), "Mail.txt");
  ASSERT_EQ(host::renameFile("Mail.txt", "Letter.txt"), 0);
  EXPECT_EQ(host::resolvePath("mAIL.txt"), "mail.txt");
  EXPECT_EQ(host::resolvePath("LETTER.TXT"), "Letter.txt");
}

// A child may do anything in the directory; runProgram makes the resolver
// read it again.
TEST(ResolverListing, FindsWhatAChildMade) {
  TempDir dir;
  if (!host_testing::caseSensitive(dir)) GTEST_SKIP() << "file system ignores case";
  dir.write("Seen.txt", "");
  ChangeDirectory cwd(dir.path());
  ASSERT_EQ(host::resolvePath("SEEN.TXT"), "Seen.txt");
  // The child both adds a file and changes the case of a known one; a listing kept from before
  // would miss the first and give a stale name for the second.
  ASSERT_EQ(host::runProgram("/bin/sh", {"-c", "echo > Child.Txt; mv Seen.txt seen.TXT"}), 0);
  EXPECT_EQ(host::resolvePath("CHILD.TXT"), "Child.Txt");
  EXPECT_EQ(host::resolvePath("SEEN.TXT"), "seen.TXT");
}

// Files made or renamed by other means than the file services.
TEST(ResolverListing, ChangesMadeBehindItsBackAreFound) {
  TempDir dir;
  if (!host_testing::caseSensitive(dir)) GTEST_SKIP() << "file system ignores case";
  dir.write("Data.txt", "");
  ChangeDirectory cwd(dir.path());
  ASSERT_EQ(host::resolvePath("DATA.TXT"), "Data.txt");
  // A name it knew is gone: the directory is read again.
  ASSERT_EQ(std::rename("Data.txt", "data.TXT"), 0);
  EXPECT_EQ(host::resolvePath("DATA.TXT"), "data.TXT");
  // A name it handed out for a new file, created with that very name.
  EXPECT_EQ(host::resolvePath("NEW.DAT"), "NEW.DAT");
  // Written directly, without the file services. No known name has vanished here, so the only hint
  // is the name handed out just above.
  dir.write("NEW.DAT", "");
  EXPECT_EQ(host::resolvePath("new.dat"), "NEW.DAT");
}

// Directories are known by what they are, not by the names that reach them.
TEST(ResolverListing, AnotherDirectoryUnderAKnownNameIsReadAfresh) {
  TempDir first, second;
  if (!host_testing::caseSensitive(first)) GTEST_SKIP() << "file system ignores case";
  std::filesystem::create_directory(first.file("sub"));
  first.write("sub/Before.txt", "");
  second.write("Second.txt", "");
  {
    ChangeDirectory cwd(first.path());
    ASSERT_EQ(host::resolvePath("sub/BEFORE.TXT"), "sub/Before.txt");
    // Has the first directory itself read as the current one, before the change to the second at
    // the end.
    ASSERT_EQ(host::resolvePath("OTHER.TXT"), "OTHER.TXT");
    // The new "sub" has the same path but is another directory. The old listing would miss
    // After.txt and still offer Before.txt.
    std::filesystem::remove_all("sub");
    std::filesystem::create_directory("sub");
    first.write("sub/After.txt", "");
    EXPECT_EQ(host::resolvePath("sub/AFTER.TXT"), "sub/After.txt");
    EXPECT_EQ(host::resolvePath("sub/BEFORE.TXT"), "sub/BEFORE.TXT");
  }
  ChangeDirectory cwd(second.path());
  // The bare name again means the current directory, which is now a different one.
  EXPECT_EQ(host::resolvePath("SECOND.TXT"), "Second.txt");
}

}  // namespace
