#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/files.h"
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
  EXPECT_EQ(host::resolvePath("C:" + upper), dir.path() + "/Packet.QWK");
}

TEST(ResolvePath, PrefersExactMatchThenFirstInByteOrder) {
  TempDir dir;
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
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, 7, stream), 7u);
  EXPECT_STREQ(text, "board\r\n");
  std::fclose(stream);
  EXPECT_TRUE(host::fileExists(".\\Control.Dat"));
  EXPECT_FALSE(host::fileExists("control.new"));
}

}  // namespace
