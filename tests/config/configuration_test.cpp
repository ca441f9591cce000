// Finding and reading the configuration file, its lines and lists, and the
// report of the kept header lines.
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "config_fixture.h"
#include "host/console.h"
#include "host/textfile.h"

namespace {

using config_testing::ConfigTest;
using testing_support::runInProcess;

// Builds the console text expected for a refused line. The place line that follows it comes from
// errorPlace, so callers append that themselves.
std::string syntaxError(const std::string& line) {
  return "\r\n" + line + "\r\n*****   Syntax error in Configuration file - aborted   *****\r\n";
}

// Takes the whole field by its size, with no search for a terminator, so the padding blanks are
// part of the result. An expected value has to be padded to 25 characters as well.
std::string name(const NameField& field) { return std::string(field.data(), field.size()); }
// A list entry's code page 437 form, as the 25-byte fields hold it.
std::string name(const NameForms& forms) { return name(forms.cp437); }

// Reports on whatever Options holds at the moment, so a configuration has to be read first. The
// exit code is dropped and the console text alone returned.
std::string keepReport() { return runInProcess(reportKeepList).console; }

// Repeats a whole string, which the fill constructor of std::string cannot do: a UTF-8 letter such
// as the two bytes C3 9C has to be repeated as a unit.
std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST_F(ConfigTest, SyntaxErrorShowsTheLineWithoutCommentAndTrailingBlanks) {
  struct Case {
    const char* file;
    std::string shown;
  };
  // Leading blanks stay in the line shown, while trailing blanks and the comment go: the second
  // case is shown as "  Backup Y". A keyword of one letter before the equals sign, or none, is
  // refused here too; the next test has the shortest keyword that passes.
  const Case cases[] = {
      {"Backup Y\n", "Backup Y"},
      {"Backup=N\n  Backup Y  \t ; the comment\r\n", "  Backup Y"},
      {"B=Y\n", "B=Y"},
      {"   B  = Y\n", "   B  = Y"},
      {"=Backup\n", "=Backup"},
      {"==Y\n", "==Y"},
      {"\tBackup\n", "\tBackup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = readConfig(c.file);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, syntaxError(c.shown) + errorPlace(lastLine(c.file)));
  }
}

// Two characters before the equals sign are enough for the syntax check, so the line gets as far
// as the keyword lookup and fails there with another message. Nor is "Lo" taken as short for Log
// or Logfile.
TEST_F(ConfigTest, TwoCharacterKeywordIsNoSyntaxError) {
  auto result = readConfig("Lo=N\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, "Invalid parameter (Lo) in configuration file - aborted\r\n" + errorPlace(1));
}

// The equals sign within a comment must not make a setting of it. A semicolon ends the value even
// with no blank before it, as in "X-Mailer;", and the blank and tab before the one after "run.log"
// are dropped with it.
TEST_F(ConfigTest, CommentsAndBlankLinesArePassedOver) {
  auto result = readConfig(
      "; a whole-line comment = with an equals sign\r\n"
      "    ; spaces, then a comment\r\n"
      "\r\n"
      "   \t  \r\n"
      "Backup=N   ; no backup\r\n"
      "  Logfile = run.log\t ;the log\r\n"
      "Keep=X-Mailer;\r\n");
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.console, "");
  EXPECT_FALSE(Options.Backup);
  EXPECT_STREQ(Options.Logfile.data(), "run.log");
  ASSERT_EQ(Options.KeepCount, 1);
  EXPECT_STREQ(Options.KeepList[0].data(), "X-Mailer");
}

// Blanks around the value go, those inside it stay. The alias is 16 characters long and so gets
// nine blanks to fill its field, while a Keep entry is a terminated string without padding.
TEST_F(ConfigTest, ValueKeepsInnerSpacesAndCase) {
  auto result = readConfig("Alias =   Fred  Q.  Bloggs  \nKeep= Reply-To: \n");
  ASSERT_EQ(result.exitCode, -1);
  ASSERT_EQ(Options.AliasCount, 1);
  EXPECT_EQ(name(Options.AliasList[0]), "Fred  Q.  Bloggs         ");
  EXPECT_STREQ(Options.KeepList[0].data(), "Reply-To:");
}

TEST_F(ConfigTest, LineOfMoreThan255CharactersIsReadAsTwoLines) {
  // The first 255 characters make a Keep line, the rest a Twit line.
  std::string line = "Keep=" + std::string(250, 'k') + "Twit=" + std::string(40, 'b');
  // Guards the sums the test rests on: "Keep=" and 250 letters fill the first 255 characters
  // exactly, and "Twit=" and 40 letters make the other 45. With other lengths the split would fall
  // elsewhere and no Twit line would come of it.
  ASSERT_EQ(line.size(), 300u);
  auto result = readConfig(line + "\r\n");
  ASSERT_EQ(result.exitCode, -1) << result.console;
  ASSERT_EQ(Options.KeepCount, 1);
  // Each piece is then cut to the length of its own list's entries: the 250 letters to 16 here,
  // the 40 of the name to 25 below.
  EXPECT_STREQ(Options.KeepList[0].data(), "kkkkkkkkkkkkkkkk");
  ASSERT_EQ(Options.TwitCount, 1);
  EXPECT_EQ(name(Options.TwitList[0]), std::string(25, 'b'));

  // The second piece on its own is no setting, on the file's first line.
  result = readConfig("Keep=" + std::string(250, 'k') + "rest\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, syntaxError("rest") + errorPlace(1));
}

TEST_F(ConfigTest, NameListsHoldTwentyEntries) {
  for (const char* keyword : {"Alias", "Twit"}) {
    SCOPED_TRACE(keyword);
    std::string file;
    for (int i = 0; i < 20; ++i) file += std::string(keyword) + "=Name " + std::to_string(i) + "\n";
    auto result = readConfig(file);
    ASSERT_EQ(result.exitCode, -1);
    const auto& list = std::string(keyword) == "Alias" ? Options.AliasList : Options.TwitList;
    EXPECT_EQ(std::string(keyword) == "Alias" ? Options.AliasCount : Options.TwitCount, 20);
    EXPECT_EQ(name(list[0]), "Name 0                   ");
    EXPECT_EQ(name(list[19]), "Name 19                  ");

    result = readConfig(file + std::string(keyword) + "=\n" + keyword + "=One too many\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, std::string(keyword) + " list is full - Maximum of 20 entries\r\n" + errorPlace(22));
  }
}

// The lower-case keyword shows that the case of keywords does not matter. Entries 0 to 31 fill the
// list, and the line after them, number 33, is refused.
TEST_F(ConfigTest, KeepListHoldsThirtyTwoEntries) {
  std::string file;
  for (int i = 0; i < 32; ++i) file += "keep=Line" + std::to_string(i) + ":\n";
  auto result = readConfig(file);
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_EQ(Options.KeepCount, 32);
  EXPECT_STREQ(Options.KeepList[31].data(), "Line31:");

  result = readConfig(file + "Keep=Line32:\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, "Keep list is full - Maximum of 32 entries\r\n" + errorPlace(33));
}

// Names are cut at 25 characters and Keep texts at 16. The Twit name has 21 characters, so it is
// kept whole and gets four blanks.
TEST_F(ConfigTest, LongEntriesAreCut) {
  auto result = readConfig(
      "Alias=" + std::string(25, 'a') + "BEYOND\n"
      "Twit=twenty-five exactly..\n"
      "Keep=X-Original-Message-ID:\n");
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_EQ(name(Options.AliasList[0]), std::string(25, 'a'));
  EXPECT_EQ(name(Options.TwitList[0]), "twenty-five exactly..    ");
  EXPECT_STREQ(Options.KeepList[0].data(), "X-Original-Messa");
}

// The byte F6 cannot occur in UTF-8, so the file is taken as code page 437 and nothing is
// converted. The six bytes of the name are followed by 19 blanks.
TEST_F(ConfigTest, EntryBytesAreKeptAsWritten) {
  auto result = readConfig("Twit=J\xF6rg \xAF\n");
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_EQ(name(Options.TwitList[0]), "J\xF6rg \xAF" + std::string(19, ' '));
}

// A file saved by a UTF-8 editor: names and header texts become the code
// page 437 bytes of the packet, cut to their lengths afterwards; other
// values and files in code page 437 stay as written.
TEST_F(ConfigTest, Utf8NamesAndHeaderTextsBecomeCodePage437) {
  const std::string Uuml = "\xC3\x9C", eacute = "\xC3\xA9";  // Ü, é in UTF-8
  struct Case {
    const char* what;
    std::string file;
    std::string twit, alias, keep, logfile;
  };
  // In the limits case 25 letters take 50 bytes in UTF-8 but 25 after conversion, so just the X is
  // cut; a cut made before conversion would keep 12 letters and half of another. String literals
  // are split where the next letter is a hexadecimal digit, as in "\x9A" "berschrift:", since the
  // escape would otherwise take that letter in.
  const Case cases[] = {
      {"names and header text",
       "Twit = J" + Uuml + "RGEN M" + Uuml + "LLER\r\nAlias=Ren" + eacute + "\r\nKeep=" + Uuml + "berschrift:\r\n",
       "J\x9ARGEN M\x9ALLER", "Ren\x82", "\x9A" "berschrift:", "msgsieve.log"},
      {"byte order mark", "\xEF\xBB\xBFTwit=J" + Uuml + "RGEN\r\n", "J\x9ARGEN", "", "", "msgsieve.log"},
      {"byte order mark on ASCII", "\xEF\xBB\xBFKeep=From:\r\n", "", "", "From:", "msgsieve.log"},
      {"limits after conversion", "Twit=" + repeated(Uuml, 25) + "X\r\nKeep=" + repeated(eacute, 16) + "abc\r\n",
       std::string(25, '\x9A'), "", std::string(16, '\x82'), "msgsieve.log"},
      {"Logfile stays a host path", "Logfile=J" + Uuml + "rgen.log\r\nTwit=" + Uuml + "\r\n", "\x9A", "", "",
       "J" + Uuml + "rgen.log"},
      {"code page 437 file", "Twit=J\x9ARGEN\r\nKeep=\xAF" "From:\r\n", "J\x9ARGEN", "", "\xAF" "From:",
       "msgsieve.log"},
      {"character only in a comment", "; \xE2\x82\xAC\r\nTwit=Bob\r\n", "Bob", "", "", "msgsieve.log"},
  };
  // An empty text stays empty, as it stands for a list without entries in the checks below. The
  // text may not be longer than 25 bytes, or the unsigned subtraction would wrap round to a huge
  // count.
  auto padded = [](const std::string& text) { return text.empty() ? text : text + std::string(25 - text.size(), ' '); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = readConfig(c.file);
    ASSERT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(Options.TwitCount > 0 ? name(Options.TwitList[0]) : "", padded(c.twit));
    EXPECT_EQ(Options.AliasCount > 0 ? name(Options.AliasList[0]) : "", padded(c.alias));
    EXPECT_EQ(Options.KeepCount > 0 ? std::string(Options.KeepList[0].data()) : "", c.keep);
    EXPECT_EQ(std::string(Options.Logfile.data()), c.logfile);
  }
}

// Every name is kept in UTF-8 as well, whole, for UTF-8 messages and the
// whole names of HEADERS.DAT: as typed in a UTF-8 file, converted from a
// code page 437 one. A name whose characters code page 437 lacks has only
// its UTF-8 form.
TEST_F(ConfigTest, NamesAreKeptInBothCharacterSets) {
  struct Case {
    const char* what;
    std::string file;
    bool inCp437;
    std::string cp437, utf8;
  };
  // The long name shows the two forms part: its code page 437 form ends after 25 characters, at
  // "dens", while the UTF-8 form keeps all 30. The last two names are accepted without an error
  // although code page 437 cannot hold them.
  const Case cases[] = {
      {"ASCII", "Twit=Loud Mouth\r\n", true, "Loud Mouth", "Loud Mouth"},
      {"UTF-8 file", "Twit=J\xC3\xBCrgen M\xC3\xBCller\r\n", true, "J\x81rgen M\x81" "ller", "J\xC3\xBCrgen M\xC3\xBCller"},
      {"code page 437 file", "Twit=J\x81rgen M\x81" "ller\r\n", true, "J\x81rgen M\x81" "ller", "J\xC3\xBCrgen M\xC3\xBCller"},
      {"longer than a field, whole in UTF-8", "Twit=Hans-J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC" "denscheid\r\n", true,
       "Hans-J\x81rgen M\x81ller-L\x81" "dens", "Hans-J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC" "denscheid"},
      {"euro sign", "Twit=J\xC3\xBCrgen \xE2\x82\xAC" "uro\r\n", false, "", "J\xC3\xBCrgen \xE2\x82\xAC" "uro"},
      {"Japanese", "Twit=\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E\r\n", false, "",
       "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E"},
  };
  auto padded = [](std::string text) {
    text.resize(25, ' ');
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = readConfig(c.file);
    ASSERT_EQ(result.exitCode, -1) << result.console;
    ASSERT_EQ(Options.TwitCount, 1);
    EXPECT_EQ(Options.TwitList[0].inCp437, c.inCp437);
    // Without a code page 437 form the field's content is left open, so the test makes no claim
    // about it.
    if (c.inCp437) {
      EXPECT_EQ(name(Options.TwitList[0]), padded(c.cp437));
    }
    EXPECT_EQ(Options.TwitList[0].utf8, c.utf8);
  }
}

TEST_F(ConfigTest, HeaderTextThatCodePage437LacksEndsTheRun) {
  auto result = readConfig("Alias=\xE2\x98\xBA\r\nKeep=X-\xF0\x9F\x98\x80:\r\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console,
            "Keep holds the character \xF0\x9F\x98\x80 (U+1F600), which code page 437 lacks - aborted\r\n" + errorPlace(2));
}

// Every error names the file it is in, wherever that was found, and the
// line, counted as the file's lines (a line read in two pieces counts
// once); a file read without error sets no place for later failures.
TEST_F(ConfigTest, ErrorIsFollowedByTheFileAndTheLine) {
  const std::string program = userDir.file("bin/msgsieve.EXE");
  const std::string system = userDir.file("etc");
  // Read as a Keep line and a Twit line.
  const std::string longLine = "Keep=" + std::string(250, 'k') + "Twit=Bob\n";
  struct Case {
    const char* what;
    std::string file;  // where the file lies
    std::string content;
    int line;
  };
  const Case cases[] = {
      {"current directory, any case", dir.file("msgsieve.cfg"), "Backup=N\n\n; note\nColour=red\n", 4},
      {"per-user", userDir.file("config/msgsieve/MSGSIEVE.CFG"), "Log=N\nLog=X\n", 2},
      {"beside the program", userDir.file("bin/MSGSIEVE.CFG"), "Twit\n", 1},
      {"system directory", system + "/msgsieve/MSGSIEVE.CFG", longLine + longLine + "Highlight=999\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All the places are emptied before each case, because a file left by an earlier case in a
    // place searched sooner would be read instead of this one.
    for (const auto& name : dir.list()) std::filesystem::remove_all(dir.file(name));
    for (const char* made : {"config", "bin", "etc"}) std::filesystem::remove_all(userDir.file(made));
    std::filesystem::create_directories(std::filesystem::path(c.file).parent_path());
    testing_support::writeFile(c.file, c.content);
    auto result = readFrom(program, system);
    EXPECT_EQ(result.exitCode, 1);
    // The messages differ from case to case, so just the end is compared. The line break in front
    // makes sure that the place starts a line of its own.
    EXPECT_TRUE(result.console.ends_with("\r\n" + errorPlaceOf(c.file, c.line))) << result.console;
  }

  // The file named on the command line, by a relative path.
  std::filesystem::create_directory(dir.file("sub"));
  dir.write("sub/my.cfg", "Backup=N\nBackup=Maybe\n");
  // readConfigurationFile is called directly here, without readFrom, which resets the options for
  // the other reads.
  resetOptions();
  auto named = runInProcess([] { readConfigurationFile("sub/my.cfg"); });
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_EQ(named.console, "Backup must be Y(es) or N(o)\r\n" + errorPlaceOf(dir.file("sub/my.cfg"), 2));

  // After a file read whole, a failure has no place of the file.
  ASSERT_EQ(readConfig("Backup=N\n").exitCode, -1);
  EXPECT_EQ(runInProcess([] { host::abortRun("Later - aborted\r\n"); }).console, "Later - aborted\r\n");
}

TEST_F(ConfigTest, MissingFileGivesDefaultsAndReportsFromAndSubject) {
  auto result = readFrom(config_testing::NowherePath);
  // A missing file is no failure: the line is printed and the run goes on. The two Keep entries
  // below are defaults for this case alone; a file that is found but has no Keep line leaves the
  // list empty.
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.console,
            "Configuration file (" + userDir.file("config/msgsieve/MSGSIEVE.CFG") + ") not found - using defaults\r\n");
  EXPECT_TRUE(Options.Backup);
  EXPECT_EQ(Options.Log, LogAppend);
  EXPECT_EQ(Options.Highlight, 175);
  EXPECT_STREQ(Options.Logfile.data(), "msgsieve.log");
  ASSERT_EQ(Options.KeepCount, 2);
  EXPECT_STREQ(Options.KeepList[0].data(), "From:");
  EXPECT_STREQ(Options.KeepList[1].data(), "Subject:");
  EXPECT_EQ(keepReport(),
            "The following internet header lines will be kept:-\r\n"
            "   \"From:\"\r\n"
            "   \"Subject:\"\r\n"
            "\r\n");
}

// The not-found line names the place a user is meant to put the file, as
// the file system spells it: the program's name, upper-cased, with "CFG",
// in the per-user directory.
TEST_F(ConfigTest, NotFoundMessageNamesThePerUserPlace) {
  // This directory exists in mixed case, so the cases that fall back to HOME must show "MsgSieve",
  // where the /xdg cases expect the plain lower-case name.
  std::filesystem::create_directories(userDir.file("Home/.config/MsgSieve"));
  struct Case {
    const char* programPath;
    std::optional<std::string> configHome;  // XDG_CONFIG_HOME; nullopt: unset
    std::string shown;
  };
  const std::string home = userDir.file("Home");
  // The file's name comes from the program's, with either kind of slash as separator and any
  // extension replaced: sieve.bin gives SIEVE.CFG. A slash at the end of XDG_CONFIG_HOME is not
  // doubled. When the variable is unset, empty or a relative path, the directory is .config in
  // HOME.
  const Case cases[] = {
      {"/usr/Local/bin/msgsieve.exe", "/xdg/Place", "/xdg/Place/msgsieve/MSGSIEVE.CFG"},
      {"D:\\QWK\\MSGSIEVE.EXE", "/xdg/Place/", "/xdg/Place/msgsieve/MSGSIEVE.CFG"},
      {"/opt/sieve.bin", "/xdg", "/xdg/msgsieve/SIEVE.CFG"},
      {"/opt/msgsieve.EXE", std::nullopt, home + "/.config/MsgSieve/MSGSIEVE.CFG"},
      {"/opt/msgsieve.EXE", "", home + "/.config/MsgSieve/MSGSIEVE.CFG"},
      {"/opt/msgsieve.EXE", "relative/config", home + "/.config/MsgSieve/MSGSIEVE.CFG"},
  };
  testing_support::SetEnvironment homeIs("HOME", home);
  for (const Case& c : cases) {
    // The inner parentheses are needed: programPath and " / " are both plain character pointers,
    // which cannot be added, so the std::string has to be formed first.
    SCOPED_TRACE(c.programPath + (" / " + c.configHome.value_or("unset")));
    testing_support::SetEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
    auto result = readFrom(c.programPath);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.console, "Configuration file (" + c.shown + ") not found - using defaults\r\n");
  }
}

// The current directory, the per-user directory, beside the program, the
// system directory: the first that holds the file wins, whatever the case
// of the names in it.
TEST_F(ConfigTest, FirstOfTheFourPlacesWins) {
  const std::string configHome = userDir.file("config");
  const std::string program = userDir.file("bin/msgsieve.EXE");
  const std::string system = userDir.file("etc");
  struct Place {
    const char* what;
    std::string file;
  };
  // Listed in the order of the search, which the loops below rely on. The spellings differ in case
  // on purpose, in the directory name too.
  const Place places[] = {
      {"current", dir.file("msgsieve.cfg")},
      {"user", configHome + "/MsgSieve/Msgsieve.Cfg"},
      {"beside", userDir.file("bin/MSGSIEVE.cfg")},
      {"system", system + "/msgsieve/MSGSIEVE.CFG"},
  };
  for (std::size_t first = 0; first < std::size(places); ++first) {
    SCOPED_TRACE(places[first].what);
    for (const auto& name : dir.list()) std::filesystem::remove_all(dir.file(name));
    for (const char* made : {"config", "bin", "etc"}) std::filesystem::remove_all(userDir.file(made));
    // Writes the file to this place and to those after it, leaving the earlier ones empty: the
    // first round has four files, the last just the system directory's. Each file sets a log name
    // of its own, so Logfile tells which one was read.
    for (std::size_t i = first; i < std::size(places); ++i) {
      std::filesystem::create_directories(std::filesystem::path(places[i].file).parent_path());
      testing_support::writeFile(places[i].file, std::string("Logfile=") + places[i].what + ".log\r\n");
    }
    auto result = readFrom(program, system);
    ASSERT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(std::string(Options.Logfile.data()), std::string(places[first].what) + ".log");
  }
}

// Without XDG_CONFIG_HOME, the per-user directory is ~/.config.
TEST_F(ConfigTest, PerUserPlaceDefaultsToDotConfigInHome) {
  const std::string home = userDir.file("home");
  std::filesystem::create_directories(home + "/.config/msgsieve");
  testing_support::writeFile(home + "/.config/msgsieve/MSGSIEVE.CFG", "Logfile=home.log\r\n");
  testing_support::SetEnvironment homeIs("HOME", home);
  // The fixture points XDG_CONFIG_HOME at a directory of its own, so it has to be unset here for
  // HOME to count.
  testing_support::SetEnvironment configHome("XDG_CONFIG_HOME", std::nullopt);
  auto result = readFrom(config_testing::NowherePath);
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_STREQ(Options.Logfile.data(), "home.log");
}

// Once a file is found, the default entries From: and Subject: do not apply, and the report has a
// separate text for the empty list.
TEST_F(ConfigTest, FileWithoutKeepLinesKeepsNoHeaderLines) {
  auto result = readConfig("Backup=N\n");
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_EQ(Options.KeepCount, 0);
  EXPECT_EQ(keepReport(), "NO internet header lines will be kept !!!\r\n\r\n");
}

// Entries are reported in the file's order and as typed, so "from:" keeps its lower case.
TEST_F(ConfigTest, ReportListsKeepEntriesInOrder) {
  ASSERT_EQ(readConfig("Keep=Subject:\nKeep=from:\nKeep=Newsgroups:\n").exitCode, -1);
  EXPECT_EQ(keepReport(),
            "The following internet header lines will be kept:-\r\n"
            "   \"Subject:\"\r\n"
            "   \"from:\"\r\n"
            "   \"Newsgroups:\"\r\n"
            "\r\n");
}

// An empty file still counts as found: there is no line about a missing file, and the default Keep
// entries are not set.
TEST_F(ConfigTest, EmptyFileIsFoundAndSetsNothing) {
  auto result = readConfig("");
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(Options.KeepCount, 0);
}

// GNU's rule: the configuration of the prefixes /usr and / lies in /etc,
// every other prefix has its own.
TEST(SystemConfiguration, DirectoryFollowsThePrefix) {
  // The rule for /usr holds for that prefix itself and not for those below it, so /usr/local has
  // its own etc. For the root, the result has a single slash.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr", "/etc"},
      {"/", "/etc"},
      {"/usr/local", "/usr/local/etc"},
      {"/home/me/.local", "/home/me/.local/etc"},
      {"/opt/msgsieve", "/opt/msgsieve/etc"},
  };
  for (auto [prefix, directory] : cases) EXPECT_EQ(systemDirectoryOf(prefix), directory) << prefix;
}

// A program directory with a configuration file in it, named as given.
class ConfigLocationTest : public ConfigTest {
 protected:
  // The base class's SetUp has to be called by hand, since this one overrides it and the options
  // would otherwise not be reset. The directory must be there before writeBeside puts a file in
  // it.
  void SetUp() override {
    ConfigTest::SetUp();
    std::filesystem::create_directory(beside.file("Dir"));
  }
  void writeBeside(const std::string& fileName, const std::string& content) {
    beside.write("Dir/" + fileName, content);
  }
  // No program is put at this path; the tests use it for its directory and its name.
  std::string programPath() const { return beside.file("Dir/msgsieve.EXE"); }

  // Apart from the current directory, so that a file put here can be found through the program's
  // path alone.
  testing_support::TempDir beside;
};

TEST_F(ConfigLocationTest, CurrentDirectoryComesFirst) {
  dir.write("MSGSIEVE.CFG", "Backup=N\n");
  writeBeside("MSGSIEVE.CFG", "Ndxfiles=N\n");
  auto result = readFrom(programPath());
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.console, "");
  EXPECT_FALSE(Options.Backup);
  // The second file would turn this setting off. That it is still on shows that the search ends at
  // the first file and the two are not merged.
  EXPECT_TRUE(Options.Ndxfiles);
}

TEST_F(ConfigLocationTest, FileBesideTheProgramIsFoundInAnyCase) {
  // The full name is upper-cased, directories included; it still names the
  // lower-case file in the mixed-case directory.
  for (const char* fileName : {"MSGSIEVE.CFG", "msgsieve.cfg"}) {
    SCOPED_TRACE(fileName);
    // The directory is made anew for each spelling, or the upper-case file of the first round
    // would still be there to be found in the second.
    std::filesystem::remove_all(beside.file("Dir"));
    std::filesystem::create_directory(beside.file("Dir"));
    writeBeside(fileName, "Ndxfiles=N\n");
    auto result = readFrom(programPath());
    ASSERT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.console, "");
    EXPECT_FALSE(Options.Ndxfiles);
  }
}

TEST_F(ConfigLocationTest, LowerCaseFileInCurrentDirectoryIsFound) {
  dir.write("msgsieve.cfg", "Readdress=Y\n");
  auto result = readFrom(programPath());
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_TRUE(Options.Readdress);
}

// The drive and directory do not exist here, so the file can be found only by its bare name. That
// needs the backslash taken as a separator; otherwise the name looked for would be the whole path.
TEST_F(ConfigLocationTest, BackslashPathFindsBareNameInCurrentDirectory) {
  dir.write("MSGSIEVE.CFG", "All2Conf=Y\n");
  auto result = readFrom("C:\\QWK\\MSGSIEVE.EXE");
  ASSERT_EQ(result.exitCode, -1);
  EXPECT_TRUE(Options.All2Conf);
}

}  // namespace
