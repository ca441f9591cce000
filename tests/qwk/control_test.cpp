#include "qwk/control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "host/memory.h"
#include "support/in_process.h"
#include "support/packet_texts.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::padded;
using testing_support::runInProcess;
using testing_support::TempDir;

// The console text is compared whole, so the line ends before and after each message are part of
// what is checked.
constexpr const char* OpenFailed = "\nUnable to open CONTROL.DAT - aborted\r\n";
constexpr const char* InvalidData = "Invalid data in CONTROL.DAT - aborted\r\n";
constexpr const char* NoMemory = "\nInsufficient memory for conference name list - aborted\r\n\n";

// The last line gets a line end too; a test that wants an unterminated last line appends it to the
// result.
std::string joinLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + lineEnd;
  return text;
}

// Six lines of board data, the user's name on line 7.
std::vector<std::string> controlLines(const std::string& userName) {
  return {"My BBS", "Town", "555-1234", "Sysop Name", "00000,MYBBS", "01-01-1995,12:00:00", userName};
}

// Takes the whole field by its size, not up to a terminator, so the filling blanks take part in
// the comparisons.
std::string userName() { return std::string(UserName.data(), UserName.size()); }

// The order of the members matters: cd is built from the path of dir, so dir has to come first,
// and being destroyed in reverse order, cd goes while the directory object still exists.
class ControlFile : public testing::Test {
 protected:
  // Both settings are global to the process. Resetting them here also covers a test that an ASSERT
  // left early, which would otherwise hand its table or its failing memory requests to the next
  // test.
  void TearDown() override {
    releaseConferenceTable();
    host::failRequestsAfter(-1);
  }
  TempDir dir;
  ChangeDirectory cd{dir.path()};
};

TEST_F(ControlFile, UserNameIsLineSevenCutAndFilledTo25) {
  struct Case {
    std::string file;
    std::string expected;
  };
  // Cut at 25 this gives "Abcdefghij Klmnopqrst Uvw": 10 + 1 + 10 + 1 letters and blanks, then
  // three of the last word.
  const std::string thirty = "Abcdefghij Klmnopqrst Uvwxyz12";
  const Case cases[] = {
      {joinLines(controlLines("Joe User")), padded("Joe User", 25)},
      {joinLines(controlLines(thirty)), thirty.substr(0, 25)},
      {joinLines(controlLines("joe user")), padded("joe user", 25)},
      {joinLines(controlLines("Exactly Twenty-Five Chars")), "Exactly Twenty-Five Chars"},
      {joinLines(controlLines("")), std::string(25, ' ')},
      {joinLines(controlLines("  Joe\tUser  ")), padded("  Joe\tUser  ", 25)},
      {joinLines(controlLines("Joe User"), "\r\n"), padded("Joe User", 25)},
      // A last line without a line end keeps its last letter.
      {joinLines({"1", "2", "3", "4", "5", "6"}) + "Joe User", padded("Joe User", 25)},
      {joinLines(controlLines("Joe User")) + "more\nlines\n", padded("Joe User", 25)},
  };
  for (const auto& c : cases) {
    dir.write("CONTROL.DAT", c.file);
    // Several cases expect the same name, so the field is spoiled first: a reader that wrote
    // nothing, or did not fill up with blanks, would leave '#' behind and fail.
    UserName.fill('#');
    auto result = runInProcess([] { readUserName(); });
    EXPECT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(userName(), c.expected);
  }
}

// The whole name in both character sets: line 7 is taken for UTF-8 when it
// is well-formed UTF-8 beyond ASCII, else for code page 437.
TEST_F(ControlFile, UserNameIsKeptInBothCharacterSets) {
  // With inCp437 false the name has no code page 437 form, and the cp437 member of the case is not
  // compared.
  struct Case {
    std::string line;
    bool inCp437;
    std::string cp437, utf8;
  };
  // The name has 30 characters: its code page 437 form is cut after "DENS" of the last word to
  // make 25, while the UTF-8 form keeps them all. The literal is split before "DENSCHEID" because
  // D is a hex digit and would otherwise be read as part of the \x9A escape.
  const std::string longName = "HANS-J\x9ARGEN M\x9ALLER-L\x9A" "DENSCHEID";
  const Case cases[] = {
      {"JOHN DOE  ", true, padded("JOHN DOE", 25), "JOHN DOE"},
      {"J\x9ARGEN M\x9ALLER", true, padded("J\x9ARGEN M\x9ALLER", 25), "J\xC3\x9CRGEN M\xC3\x9CLLER"},
      {"J\xC3\x9CRGEN M\xC3\x9CLLER", true, padded("J\x9ARGEN M\x9ALLER", 25), "J\xC3\x9CRGEN M\xC3\x9CLLER"},
      {longName, true, longName.substr(0, 25), "HANS-J\xC3\x9CRGEN M\xC3\x9CLLER-L\xC3\x9C" "DENSCHEID"},
      {"\xE5\xB1\xB1\xE7\x94\xB0", false, "", "\xE5\xB1\xB1\xE7\x94\xB0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    dir.write("CONTROL.DAT", joinLines(controlLines(c.line)));
    auto result = runInProcess([] { readUserName(); });
    ASSERT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(UserNameForms.inCp437, c.inCp437);
    if (c.inCp437) {
      EXPECT_EQ(std::string(UserNameForms.cp437.data(), 25), c.cp437);
    }
    EXPECT_EQ(UserNameForms.utf8, c.utf8);
    // The field the pass writes into a readdressed message stays the line's bytes.
    EXPECT_EQ(userName(), padded(c.line, 25).substr(0, 25));
  }
}

TEST_F(ControlFile, UserNameNeedsSevenLines) {
  std::vector<std::string> six = controlLines("Joe User");
  six.pop_back();
  // Some tests write the name in lower case and others in upper case, so the readers have to find
  // the file under either spelling.
  dir.write("control.dat", joinLines(six));
  auto result = runInProcess([] { readUserName(); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, InvalidData);

  // Ctrl-Z ends a DOS text file: the seventh line behind it is not there.
  dir.write("control.dat", joinLines(six) + "\x1A" + "Joe User\n");
  result = runInProcess([] { readUserName(); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, InvalidData);
}

// Nothing is written to the directory here. Each reader opens the file itself, so both have to
// report the failure on their own.
TEST_F(ControlFile, MissingFileCannotBeOpened) {
  auto result = runInProcess([] { readUserName(); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, OpenFailed);
  result = runInProcess([] { readConferenceTable(); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, OpenFailed);
}

TEST_F(ControlFile, UserNameLogLineShowsAll25Characters) {
  dir.write("control.dat", joinLines(controlLines("joe user")));
  // Options is global. The copy is put back before the ASSERT below, which would leave the test at
  // once on a failure.
  RunOptions saved = Options;
  Options.Log = LogOverwrite;
  std::snprintf(Options.Logfile.data(), Options.Logfile.size(), "%s", "test.log");
  // The log has to be open before the name is read, as the line looked for is written during that
  // read.
  auto result = runInProcess([] {
    openRunLog();
    readUserName();
  });
  // Closed before the file is read back, so that the whole line has reached it. The name there is
  // "joe user" and 17 blanks, 25 characters together.
  closeRunLog();
  Options = saved;
  ASSERT_EQ(result.exitCode, -1) << result.console;
  std::string log = dir.read("test.log");
  EXPECT_NE(log.find("**     User Name = joe user                 \r\n"), std::string::npos) << log;
}

// CONTROL.DAT with the conference count on line 11 and the lines after it.
std::string controlWithConferences(const std::string& countLine, const std::vector<std::string>& after) {
  std::vector<std::string> lines = controlLines("Joe User");
  lines.insert(lines.end(), {"0", "", "0"});
  lines.push_back(countLine);
  lines.insert(lines.end(), after.begin(), after.end());
  return joinLines(lines);
}

struct Lookup {
  std::uint16_t number;
  std::optional<std::string> name;  // unpadded; nullopt: no name
};

void expectLookups(const std::vector<Lookup>& lookups) {
  for (const auto& lookup : lookups) {
    // The pointer leads to a blank-filled field of ConferenceNameLength characters, which is why
    // the length is given when the string is made.
    const char* name = findConferenceName(lookup.number);
    if (!lookup.name) {
      EXPECT_EQ(name, nullptr) << lookup.number;
    } else if (name == nullptr) {
      // A string must not be made from a null pointer, so a missing name is reported here and the
      // loop goes on with the next lookup.
      ADD_FAILURE() << "no name for " << lookup.number;
    } else {
      EXPECT_EQ(std::string(name, ConferenceNameLength), padded(*lookup.name, ConferenceNameLength))
          << lookup.number;
    }
  }
}

TEST_F(ControlFile, ConferenceTableReadsNPlusOnePairs) {
  struct Case {
    const char* what;
    std::string countLine;
    std::vector<std::string> after;
    std::vector<Lookup> lookups;
  };
  const Case cases[] = {
      {"N = 0 reads one pair", "0", {"0", "Main Board"}, {{0, "Main Board"}, {1, std::nullopt}}},
      {"N = 2 reads three pairs, nothing after",
       "2",
       {"0", "Main Board", "7", "Sysop", "300", "Chat", "not a number", "x", "9", "Unread"},
       {{0, "Main Board"}, {7, "Sysop"}, {300, "Chat"}, {9, std::nullopt}}},
      {"N = -1 is an empty table", "-1", {}, {{0, std::nullopt}, {1, std::nullopt}}},
      {"blanks, sign and trailing text around N", "  +1 conferences", {"1", "One", "2", "Two"},
       {{1, "One"}, {2, "Two"}}},
      {"a long name keeps 22 less trailing blanks", "0", {"5", "General Chat          and more"},
       {{5, "General Chat"}}},
      {"a 30 character name keeps its first 22", "1", {"4", "Four", "5", "Abcdefghijklmnopqrstuvwxyz1234"},
       {{4, "Four"}, {5, "Abcdefghijklmnopqrstuv"}}},
      {"an empty name is 22 spaces", "0", {"5", ""}, {{5, ""}}},
      {"trailing tabs and control characters go", "0", {"5", "Tabbed\t\x01 \t"}, {{5, "Tabbed"}}},
      {"leading blanks of a name stay", "0", {"5", "  Indented"}, {{5, "  Indented"}}},
      {"bytes above 127 are no blanks", "0", {"5", "Caf\x82"}, {{5, "Caf\x82"}}},
      {"duplicate numbers give the first", "1", {"3", "First", "3", "Second"}, {{3, "First"}}},
      {"number lines: blanks before, text after", "1", {"  42xyz", "Answer", "65535", "Top"},
       {{42, "Answer"}, {65535, "Top"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("CONTROL.DAT", controlWithConferences(c.countLine, c.after));
    auto result = runInProcess([] { readConferenceTable(); });
    EXPECT_EQ(result.exitCode, -1) << result.console;
    expectLookups(c.lookups);
    // Without this a name from one case could answer a lookup of the next that expects none.
    releaseConferenceTable();
  }
}

TEST_F(ControlFile, ConferenceTableFromCrLfFile) {
  std::string text = controlWithConferences("1", {"1", "Local  ", "2", "Net"});
  std::string crlf;
  // Turns each LF into CR LF, so that the count and number lines end in CR as well, and "Local  "
  // has its blanks in front of one.
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  dir.write("control.dat", crlf);
  auto result = runInProcess([] { readConferenceTable(); });
  EXPECT_EQ(result.exitCode, -1) << result.console;
  expectLookups({{1, "Local"}, {2, "Net"}});
}

// Whatever is wrong, a short file or a bad number, ends the run with the same message. The number
// of twenty 9s is too large even for 64 bits, so it must be refused and not wrap round to some
// valid conference number.
TEST_F(ControlFile, BadConferenceDataIsInvalid) {
  struct Case {
    const char* what;
    std::string file;
  };
  // Ten lines, the last one before the conference count.
  std::vector<std::string> ten = controlLines("Joe User");
  ten.insert(ten.end(), {"0", "", "0"});
  const Case cases[] = {
      {"file ends before line 11", joinLines(ten)},
      {"ends before a pair", controlWithConferences("2", {"0", "Main", "1", "Second"})},
      {"ends inside a pair", controlWithConferences("1", {"0", "Main", "1"})},
      {"N below -1", controlWithConferences("-2", {"0", "Main"})},
      {"N above 65535", controlWithConferences("65536", {"0", "Main"})},
      {"N not a number", controlWithConferences("abc", {"0", "Main"})},
      {"N empty", controlWithConferences("", {"0", "Main"})},
      {"conference number above 65535", controlWithConferences("0", {"70000", "Main"})},
      {"conference number of many digits", controlWithConferences("0", {"99999999999999999999", "Main"})},
      {"conference number not a number", controlWithConferences("0", {"abc", "Main"})},
      {"conference number negative", controlWithConferences("0", {"-5", "Main"})},
      {"conference number line empty", controlWithConferences("0", {"", "Main"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("control.dat", c.file);
    auto result = runInProcess([] { readConferenceTable(); });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, InvalidData);
    releaseConferenceTable();
  }
}

// With 2 bytes for the number and 22 for the name, 2730 entries take 65520 bytes, so the entry of
// index 2730 would lie across the 65536 boundary; it is looked up for that reason. The highest
// number is 20 * 2999 = 59980, within 16 bits, and the number after it must find nothing.
TEST_F(ControlFile, ConferenceTableBeyondOneDosBlock) {
  std::vector<std::string> after;
  for (int i = 0; i < 3000; ++i) {
    after.push_back(std::to_string(i * 20));
    after.push_back("Conference " + std::to_string(i));
  }
  dir.write("control.dat", controlWithConferences("2999", after));
  auto result = runInProcess([] { readConferenceTable(); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  expectLookups({{0, "Conference 0"}, {20 * 2730, "Conference 2730"}, {20 * 2999, "Conference 2999"},
                 {20 * 2999 + 1, std::nullopt}});
}

TEST_F(ControlFile, NoMemoryForConferenceTable) {
  dir.write("control.dat", controlWithConferences("1", {"1", "One", "2", "Two"}));
  // With 0 the very first request fails; -1 puts things back to normal straight after the run,
  // before anything is checked.
  host::failRequestsAfter(0);
  auto result = runInProcess([] { readConferenceTable(); });
  host::failRequestsAfter(-1);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, NoMemory);
  // A lookup has to work without a table too, and finds no name.
  expectLookups({{1, std::nullopt}});
}

TEST_F(ControlFile, ReleasedTableHasNoNames) {
  dir.write("control.dat", controlWithConferences("0", {"1", "One"}));
  auto result = runInProcess([] { readConferenceTable(); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  expectLookups({{1, "One"}});
  releaseConferenceTable();
  expectLookups({{1, std::nullopt}});
  releaseConferenceTable();  // a second release does nothing
}

}  // namespace
