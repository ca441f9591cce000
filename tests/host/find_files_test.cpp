/*
 * Checks how files are found by DOS-style patterns, from the bare matcher up to the directory
 * search. wildcardMatch is tried on pairs of strings alone, while findFiles and listDirectory run
 * against real temporary directories. findFiles takes a directory part and a pattern in one string
 * and returns matches in sorted order with DOS-packed stamps. An empty result can mean no match or
 * a failed read, and the optional error argument tells them apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "host/file_kinds.h"
#include "host/files.h"
#include "host_fixture.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::TempDir;

TEST(WildcardMatch, MatchesAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.q*", "mybbs.qwk", true},
      {"*.q*", "MYBBS.QW1", true},
      {"*.q*", "mybbs.q", true},
      {"*.q*", "noextension", false},
      {"*.q*", "mybbs.zip", false},
      {"*.Q*", "my.bbs.qwk", true},
      {"*", "noextension", true},
      {"*", "mybbs.qwk", true},
      {"*.*", "noextension", true},
      {"*.*", "mybbs.qwk", true},
      {"MYBBS.*", "mybbs", true},
      {"*.", "readme", true},
      {"*.", "readme.txt", false},
      {"mybbs.qw?", "MYBBS.QWK", true},
      {"mybbs.qw?", "mybbs.qw", true},  // a trailing "?" may stand for nothing
      {"mybbs.qw?", "mybbs.qwkk", false},
      {"a?c", "abc", true},
      {"a?c", "abbc", false},
      {"a?c", "a.c", false},
      {"?????.qwk", "ab.qwk", true},
      {"m*s.dat", "MESSAGES.DAT", true},
      {"m*s.dat", "MESSAGES.DAX", false},
      {"control.dat", "CONTROL.DAT", true},
      {"control.dat", "CONTROL.DA", false},
      {"", "x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(FindFiles, ReportsRegularVisibleFilesInByteOrderWithStamps) {
  TempDir dir;
  dir.write("zeta.qwk", "");
  dir.write("Alpha.QWK", "");
  dir.write("beta.qw1", "");
  dir.write(".hidden.qwk", "");
  dir.write("notes.txt", "");
  mkdir(dir.file("folder.qwk").c_str(), 0777);
  ASSERT_TRUE(host_testing::setModificationTime(dir.file("beta.qw1"), 1995, 3, 7, 8, 5, 4));
  ChangeDirectory cwd(dir.path());
  std::vector<host::FoundFile> found = host::findFiles("*.q*");
  ASSERT_EQ(found.size(), 3u);
  // Byte order puts capitals before small letters, so Alpha comes first because of its "A", not
  // through a caseless sort.
  EXPECT_EQ(found[0].name, "Alpha.QWK");
  EXPECT_EQ(found[1].name, "beta.qw1");
  EXPECT_EQ(found[2].name, "zeta.qwk");
  // DOS packs the date as years since 1980, month and day: 1995 gives 15, so the value is 7680 +
  // 96 + 7 = 7783.
  EXPECT_EQ(found[1].date, (15 << 9) | (3 << 5) | 7);
  // Seconds are stored in units of two, so 4 becomes 2 and the time is 16384 + 160 + 2 = 16546. An
  // odd second could not be represented.
  EXPECT_EQ(found[1].time, (8 << 11) | (5 << 5) | 2);
}

TEST(FindFiles, ResolvesTheDirectoryPart) {
  TempDir dir;
  mkdir(dir.file("Mail").c_str(), 0777);
  dir.write("Mail/MYBBS.QWK", "");
  dir.write("other.qwk", "");
  ChangeDirectory cwd(dir.path());
  // Each spelling leads to the same directory: a backslash, the wrong case, a drive prefix without
  // a root, and an absolute path with a part in the wrong case.
  const std::string specs[] = {"mail\\*.qwk", "MAIL/*.QWK", "C:mail/mybbs.qwk", dir.path() + "/MAIL/*"};
  for (const std::string& spec : specs) {
    std::vector<host::FoundFile> found = host::findFiles(spec);
    ASSERT_EQ(found.size(), 1u) << spec;
    EXPECT_EQ(found[0].name, "MYBBS.QWK");
  }
  // After the drive prefix the search is in the current directory and does not descend, so it
  // finds other.qwk but not the packet in Mail.
  EXPECT_EQ(host::findFiles("C:*.qwk").size(), 1u);
  EXPECT_TRUE(host::findFiles("nowhere/*.qwk").empty());
  EXPECT_TRUE(host::findFiles("mail/").empty());
}

}  // namespace

namespace {

// What each entry of a directory is, no link followed.
TEST(ListDirectory, GivesEachEntryItsKind) {
  testing_support::TempDir dir;
  dir.write("FILE.DAT", "");
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.file("PIPE").c_str(), 0600), 0);
  // The link points at a regular file, so following it would yield Regular instead of
  // SymbolicLink.
  ASSERT_EQ(symlink("FILE.DAT", dir.file("LINK").c_str()), 0);
  std::vector<host::DirectoryEntry> entries;
  ASSERT_EQ(host::listDirectory(dir.path(), entries), 0);
  std::map<std::string, host::FileKind> kinds;
  // Collecting into a map makes the order of entries irrelevant, and comparing whole maps also
  // proves that "." and ".." are not reported.
  for (const host::DirectoryEntry& entry : entries) kinds[entry.name] = entry.kind;
  const std::map<std::string, host::FileKind> expected{{"FILE.DAT", host::FileKind::Regular},
                                                        {"SUB", host::FileKind::Directory},
                                                        {"PIPE", host::FileKind::Fifo},
                                                        {"LINK", host::FileKind::SymbolicLink}};
  EXPECT_EQ(kinds, expected);
  EXPECT_STREQ(host::describeKind(host::FileKind::Fifo), "a FIFO");
  EXPECT_EQ(host::listDirectory(dir.file("NONE"), entries), -1);
}

// A directory that is not there holds no files; one that is there but
// cannot be read says why.
TEST(FindFiles, SaysWhyADirectoryCannotBeRead) {
  testing_support::TempDir dir;
  // Starts at a value that is neither success nor an errno, so the 0 below must have been written
  // by the call.
  int error = -1;
  EXPECT_TRUE(host::findFiles(dir.file("nowhere/*.qwk"), &error).empty());
  EXPECT_EQ(error, 0);
  // Mode 0300 lets the owner enter the directory and create files in it but not list it.
  mkdir(dir.file("closed").c_str(), 0300);
  if (geteuid() != 0) {
    EXPECT_TRUE(host::findFiles(dir.file("closed/*.qwk"), &error).empty());
    EXPECT_EQ(error, EACCES);
    return;
  }
  // The superuser reads every directory: the search is made by a child
  // that has become nobody, whom the directory's bits keep out.
  chmod(dir.path().c_str(), 0755);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int childError = -1;
    bool none = host::findFiles(dir.file("closed/*.qwk"), &childError).empty();
    // _exit skips destructors, so the child does not clean up the temporary directory that the
    // parent still owns. The verdict travels in the exit status because a failed expectation in
    // the child would not reach the parent's test result.
    _exit(none && childError == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody; 1: the search did not say EACCES";
}

}  // namespace
