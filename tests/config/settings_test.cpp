// Each keyword's accepted and rejected values.
#include <string>

#include "config_fixture.h"

namespace {

using config_testing::ConfigTest;

// Feeds small configuration texts to the reader and checks either the settings they leave in
// Options or the console text and exit code they stop with. Most of the work is in the Cases
// table: the first test passes each row's text to the fixture's readConfig(), and whether the row
// has a check function decides which outcome is expected. The other two tests look at what lies
// around a value: the settings a file doesn't mention, and the lines before and after an error.
// The helper here turns the Logfile array into a string, so that rows compare its characters and
// not its address.
std::string logfile() { return Options.Logfile.data(); }

// Each row fills just one of holds and message and leaves the other null. holds is a plain
// function pointer, so its lambdas capture nothing and read the global Options after the file has
// been read.
struct ValueCase {
  std::string file;     // the configuration file
  bool (*holds)();      // for an accepted file: the settings it gives
  const char* message;  // for a rejected file: the console text (the error is on its last line)
};

// The longest path accepted: 80 characters pass, and the row that adds a "q" to make 81 is
// refused. It must stay above Cases, which copies it while being initialized.
const std::string Path80(80, 'p');

// Where the expected value is also the default, a row sets another value first, as in "Log=N"
// before "Log=append"; otherwise it would pass even if the line were ignored. Yes/no values go by
// their first letter in either case, so "Yellow" is yes and "true" is refused. Highlight takes the
// leading digits, so "12abc" gives 12, while "- 5" has none after its sign. An empty value differs
// by keyword: Logfile keeps the name it had, Packtype is cleared, Backup is an error. Spaces
// around a keyword are dropped, but a leading tab counts as part of it.
const ValueCase Cases[] = {
    {"Backup=N\n", [] { return !Options.Backup; }, nullptr},
    {"Backup=N\nbackup = yes\n", [] { return Options.Backup; }, nullptr},
    {"Backup=N\nBACKUP=   Yellow   \n", [] { return Options.Backup; }, nullptr},
    {"Backup=\n", nullptr, "Backup must be Y(es) or N(o)\r\n"},
    {"backup=true\n", nullptr, "Backup must be Y(es) or N(o)\r\n"},
    {"NDXFILES=no\n", [] { return !Options.Ndxfiles; }, nullptr},
    {"Ndxfiles=1\n", nullptr, "Ndxfiles must be Y(es) or N(o)\r\n"},
    {"Readdress=y\n", [] { return Options.Readdress; }, nullptr},
    {"readdress=\n", nullptr, "Readdress must be Y(es) or N(o)\r\n"},
    {"All2Conf=Yes\n", [] { return Options.All2Conf; }, nullptr},
    {"all2conf=maybe\n", nullptr, "All2Conf must be Y(es) or N(o)\r\n"},
    {"Log=None\n", [] { return Options.Log == LogNone; }, nullptr},
    {"Log=o\n", [] { return Options.Log == LogOverwrite; }, nullptr},
    {"Log=N\nLog=append\n", [] { return Options.Log == LogAppend; }, nullptr},
    {"Log=X\n", nullptr, "Log must be N(one), O(verwrite) or A(ppend)\r\n"},
    {"Log=\n", nullptr, "Log must be N(one), O(verwrite) or A(ppend)\r\n"},
    {"Duplicates=ignore\n", [] { return Options.Duplicates == DuplicatesIgnore; }, nullptr},
    {"Duplicates=I\nDuplicates=k\n", [] { return Options.Duplicates == DuplicatesKill; }, nullptr},
    {"Duplicates=delete\n", nullptr, "Duplicates must be I(gnore) or K(ill)\r\n"},
    {"Duplicates=\n", nullptr, "Duplicates must be I(gnore) or K(ill)\r\n"},
    {"Logfile=C:\\LOGS\\Run.Log\n", [] { return logfile() == "C:\\LOGS\\Run.Log"; }, nullptr},
    {"Logfile=  my run log.txt  \n", [] { return logfile() == "my run log.txt"; }, nullptr},
    {"Logfile=\n", [] { return logfile() == "msgsieve.log"; }, nullptr},
    {"Logfile=a.log\nLogfile=\n", [] { return logfile() == "a.log"; }, nullptr},
    {"Logfile=" + Path80 + "\n", [] { return logfile() == Path80; }, nullptr},
    {"Logfile=" + Path80 + "q\n", nullptr, "Invalid path specified for Logfile\r\n"},
    {"Highlight=0\n", [] { return Options.Highlight == 0; }, nullptr},
    {"Highlight=254\n", [] { return Options.Highlight == 254; }, nullptr},
    {"Highlight=12abc\n", [] { return Options.Highlight == 12; }, nullptr},
    {"Highlight=+7\n", [] { return Options.Highlight == 7; }, nullptr},
    {"Highlight=-0\n", [] { return Options.Highlight == 0; }, nullptr},
    {"Highlight=0042\n", [] { return Options.Highlight == 42; }, nullptr},
    {"Highlight=\t9\n", [] { return Options.Highlight == 9; }, nullptr},
    {"Highlight=- 5\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Highlight=255\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Highlight=-1\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Highlight=abc\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Highlight=\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Highlight=-\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    // 2^32 + 12 and 2^64 + 12 would wrap round to 12; -(2^32 - 1) to 1.
    {"Highlight=4294967308\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Highlight=18446744073709551628\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Highlight=-4294967295\n", nullptr, "Highlight must be a decimal value in the range 0 to 254\r\n"},
    {"Packtype=x\nPacktype=\n", [] { return Options.Packtype == '\0'; }, nullptr},
    {"Packtype=X\n", [] { return Options.Packtype == 'x'; }, nullptr},
    {"Packtype=n\n", [] { return Options.Packtype == 'n'; }, nullptr},
    {"Packtype=Fast\n", [] { return Options.Packtype == 'f'; }, nullptr},
    {"Packtype=s\n", [] { return Options.Packtype == 's'; }, nullptr},
    {"Packtype=0\n", [] { return Options.Packtype == '0'; }, nullptr},
    {"Packtype=z\n", nullptr, "Packtype must be x, n, f, s or 0 or blank\r\n"},
    {"Packtype=1\n", nullptr, "Packtype must be x, n, f, s or 0 or blank\r\n"},
    {"Stripmine=b\nStripmine=\n", [] { return Options.Stripmine == 0; }, nullptr},
    {"Stripmine=From\n", [] { return Options.Stripmine == StripmineFrom; }, nullptr},
    {"Stripmine=t\n", [] { return Options.Stripmine == StripmineTo; }, nullptr},
    {"Stripmine=Both\n", [] { return Options.Stripmine == (StripmineFrom | StripmineTo); }, nullptr},
    {"Stripmine=B\nStripmine=none\n", [] { return Options.Stripmine == 0; }, nullptr},
    {"Stripmine=all\n", nullptr, "Stripmine must be N(one), F(rom), T(o) or B(oth)\r\n"},
    {"Alias=\nAlias=Fred\n", [] { return Options.AliasCount == 1; }, nullptr},
    {"Twit=\n", [] { return Options.TwitCount == 0; }, nullptr},
    {"Keep=\nKeep=Date:\n", [] { return Options.KeepCount == 1; }, nullptr},
    {"Colour=red\n", nullptr, "Invalid parameter (Colour) in configuration file - aborted\r\n"},
    {"Backups=Y\n", nullptr, "Invalid parameter (Backups) in configuration file - aborted\r\n"},
    {"Back up = Y\n", nullptr, "Invalid parameter (Back up) in configuration file - aborted\r\n"},
    {"\tBackup=Y\n", nullptr, "Invalid parameter (\tBackup) in configuration file - aborted\r\n"},
    {"Backup=Y\nLog file=x\n", nullptr, "Invalid parameter (Log file) in configuration file - aborted\r\n"},
};

TEST_F(ConfigTest, EachKeywordAcceptsAndRejectsItsValues) {
  for (const ValueCase& c : Cases) {
    // Names the row's text in any failure, since all rows share the checks below.
    SCOPED_TRACE(c.file);
    auto result = readConfig(c.file);
    if (c.holds) {
      // -1 stands for a reader that came back without ending the run, as against the 1 of a
      // refused file.
      EXPECT_EQ(result.exitCode, -1);
      EXPECT_EQ(result.console, "");
      EXPECT_TRUE(c.holds());
    } else {
      EXPECT_EQ(result.exitCode, 1);
      // The place reported is worked out from the last line of the text, so a rejected row must
      // have its faulty line last and only valid lines before it.
      EXPECT_EQ(result.console, c.message + errorPlace(lastLine(c.file)));
    }
  }
}

TEST_F(ConfigTest, SettingsLeftOutKeepTheirDefaults) {
  // Sets two keywords only, so each check below other than Backup and Highlight shows a default.
  // Changing a default also means looking at the table rows that first set a different value.
  auto result = readConfig("Backup=N\nHighlight=12\n");
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_FALSE(Options.Backup);
  EXPECT_TRUE(Options.Ndxfiles);
  EXPECT_FALSE(Options.Readdress);
  EXPECT_FALSE(Options.All2Conf);
  EXPECT_EQ(Options.Log, LogAppend);
  EXPECT_EQ(Options.Duplicates, DuplicatesKill);
  EXPECT_EQ(Options.Stripmine, 0);
  EXPECT_EQ(Options.Highlight, 12);
  EXPECT_EQ(Options.Packtype, '\0');
  EXPECT_STREQ(Options.Logfile.data(), "msgsieve.log");
  EXPECT_EQ(Options.KeepCount, 0);
  EXPECT_EQ(Options.AliasCount, 0);
  EXPECT_EQ(Options.TwitCount, 0);
}

TEST_F(ConfigTest, ReadingStopsAtTheFirstError) {
  // The faulty line stands between two good ones. Backup=N has already taken effect and isn't
  // undone, while Ndxfiles=N is never applied, so Ndxfiles is still true.
  auto result = readConfig("Backup=N\nLog=X\nNdxfiles=N\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(Options.Backup);
  EXPECT_TRUE(Options.Ndxfiles);
}

}  // namespace
