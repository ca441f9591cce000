// The whole run, end to end: the built msgsieve on QWK packets made by
// Python's zipfile, read back with it as well.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace {

using testing_support::MessagesDat;
using testing_support::MessageSpec;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::controlDat;
using testing_support::padded;

// The banner ends in CR LF followed by a bare LF. Console texts are compared byte for byte here,
// so these uneven line ends are part of what is checked.
const std::string Banner = "MSGSIEVE V1.10\r\n\n";
// Printed once the configuration is read and holds no Keep setting. It comes before the search for
// a packet, so a run that finds none still shows it.
const std::string NoKeepReport = "NO internet header lines will be kept !!!\r\n\r\n";
const std::string Extracting = "Extracting:            MESSAGES.DAT and CONTROL.DAT\r\n";
const std::string CleaningUp = "Cleaning up:           Deleting work files.\r\n";
const std::string Done = "\r\nDone!\r\n";
const std::string PathTooLong = "\r\nPacket path too long - aborted\r\n";
// With these three off, a successful run leaves nothing in the directory beyond what the test put
// there, so a listing of it exposes a leftover work file.
const std::string QuietSettings = "Backup=N\r\nLog=N\r\nNdxfiles=N\r\n";

// The first element is the program and the rest are its arguments, so the vector must not be
// empty. The tool runs in "/" unless told otherwise, which means file arguments have to be
// absolute paths.
RunResult runTool(const std::vector<std::string>& arguments, const std::string& directory = "/") {
  testing_support::RunSpec spec;
  spec.program = arguments.front();
  spec.arguments.assign(arguments.begin() + 1, arguments.end());
  spec.directory = directory;
  return testing_support::runProgram(spec);
}

// Fields not set here keep the defaults of MessageSpec. Tests that need a damaged message change
// blockCount or bodyBlocks on the returned copy.
MessageSpec message(const std::string& from, const std::string& to, const std::vector<std::string>& lines) {
  MessageSpec m;
  m.from = from;
  m.to = to;
  m.lines = lines;
  return m;
}

// Three messages, the second one from a twit (with Twit=Bad Guy set).
MessagesDat sampleMessages() {
  MessagesDat dat;
  // BOB writes to JOHN DOE, the user name the log test reads back, so a run with index files and
  // log switched on has a personal message to report.
  dat.add(message("ALICE", "ALL", {"Hello all", "How are you?"}))
      .add(message("BAD GUY", "ALL", {"Noise"}))
      .add(message("BOB", "JOHN DOE", {"A note for you"}));
  return dat;
}

// The expected file is built anew rather than cut out of the sample. The texts for ALICE and BOB
// must therefore stay the same as in sampleMessages, or every test with Twit=Bad Guy fails.
std::string withoutTwit() {
  MessagesDat dat;
  dat.add(message("ALICE", "ALL", {"Hello all", "How are you?"})).add(message("BOB", "JOHN DOE", {"A note for you"}));
  return dat.bytes();
}

// GoogleTest makes a new fixture object for each test, so tests do not share the directory. The
// cases looped over inside one test do share it, and have to rebuild or remove what the case
// before them left.
class DriverTest : public ::testing::Test {
 protected:
  // A packet made by Python's zipfile with the members given.
  void makePacket(const std::string& path, const std::map<std::string, std::string>& members) {
    // The map hands the members over sorted by name, whatever order the caller listed them in, so
    // a test cannot choose the order inside the archive this way.
    std::vector<testing_support::ZipMember> zipped;
    for (const auto& [name, bytes] : members) zipped.push_back({name, bytes});
    testing_support::writeZip(dir.file(path), zipped);
  }

  void makeQwkPacket(const std::string& path, const std::string& messagesDat) {
    // The index put in here is nine bytes of plain text. A rebuilt 001.NDX for the sample messages
    // has 15 bytes, so its size alone tells the new one from this one.
    makePacket(path, {{"MESSAGES.DAT", messagesDat}, {"CONTROL.DAT", controlDat()}, {"001.NDX", "old index"}});
  }

  std::string member(const std::string& packet, const std::string& name) {
    // A missing member is reported as a failure and then read as an empty string, so the test goes
    // on to its comparison instead of dereferencing an empty optional.
    auto bytes = testing_support::zipMember(dir.file(packet), name);
    EXPECT_TRUE(bytes.has_value()) << name << " not in " << packet;
    return bytes.value_or("");
  }

  // The member names, sorted and upper-cased, one a line.
  std::string members(const std::string& packet) {
    std::vector<std::string> names = testing_support::zipMemberNames(dir.file(packet));
    std::sort(names.begin(), names.end());
    for (std::string& name : names)
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string lines;
    for (const std::string& name : names) lines += name + "\n";
    return lines;
  }

  // Call this after the packet is made, since writing the file sets a new time. touch takes the
  // text as local time. The ASSERT leaves this function alone, so the calling test goes on after a
  // failed touch.
  void stamp(const std::string& path, const std::string& when) {
    RunResult touched = runTool({"/usr/bin/touch", "-d", when, dir.file(path)});
    ASSERT_EQ(touched.exitCode, 0) << touched.errors;
  }

  // Names as DOS sees them: ASCII case does not matter.
  bool hasFile(const std::string& name) {
    auto upper = [](std::string text) {
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return text;
    };
    // The host's file system tells case apart, so the listing is compared entry by entry: asking
    // for zip.log finds ZIP.LOG as well.
    for (const auto& entry : dir.list())
      if (upper(entry) == upper(name)) return true;
    return false;
  }

  // Covers arguments and environment. Tests that need a terminal or a file size limit fill a
  // RunSpec themselves and call runProgram.
  RunResult run(const std::vector<std::string>& arguments = {},
                const std::map<std::string, std::string>& environment = {}) {
    return testing_support::runMsgsieve(dir.path(), arguments, environment);
  }

  TempDir dir;
};

TEST_F(DriverTest, CompleteRunPrintsEveryLineAndReplacesMessagesDat) {
  // The setting says Bad Guy and the packet says BAD GUY, so the deletion checked below also shows
  // that twit names match whatever their case.
  dir.write("MSGSIEVE.CFG", QuietSettings + "Twit=Bad Guy\r\nKeep=From:\r\n");
  // No argument is given to the run, so the packet has to be found by the default pattern *.q*,
  // which takes in numbered extensions such as .qw1.
  makeQwkPacket("mybbs.qw1", sampleMessages().bytes());
  // Read before the run, because the packet is rewritten in place and this member must come
  // through with the same bytes.
  const std::string control = member("mybbs.qw1", "CONTROL.DAT");

  RunResult result = run();
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  // The whole console text is compared, so a line added, lost or moved fails here. The count is 0
  // because none of the sample messages begins with internet header lines.
  EXPECT_EQ(result.console, Banner +
                                "The following internet header lines will be kept:-\r\n"
                                "   \"From:\"\r\n\r\n"
                                "Processing packet:     MYBBS.QW1\r\n" +
                                Extracting +
                                "Processing messages:   0 message(s) had internet headers\r\n"
                                "Stripping old packet:  MYBBS.QW1\r\n"
                                "Packing:               MESSAGES.DAT\r\n" +
                                CleaningUp + Done);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(member("mybbs.qw1", "MESSAGES.DAT"), withoutTwit());
  EXPECT_EQ(member("mybbs.qw1", "CONTROL.DAT"), control);
  // 001.NDX was packed but is gone: with Ndxfiles=N the old index is dropped and no new one takes
  // its place. An index kept from before would no longer fit the messages left.
  EXPECT_EQ(members("mybbs.qw1"), "CONTROL.DAT\nMESSAGES.DAT\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", "mybbs.qw1"}));
}

// Into a pipe or a file the spinner is left out; a terminal watches it turn.
// Every other byte is the same, the blank that overwrites the spinner
// before an error message included.
TEST_F(DriverTest, SpinnerTurnsOnlyOnATerminal) {
  MessageSpec cutShort = message("ALICE", "ALL", {"Text"});
  cutShort.blockCount = 4;  // runs past the end of MESSAGES.DAT
  struct Case {
    const char* what;
    std::string messages;
    std::string spinner;
    int exitCode;
  };
  // A turn of the spinner is one character and a backspace, and it comes once for each message
  // begun. The sample gives three, the twit's message included; the damaged data gives two, since
  // the run ends in its second message.
  const Case cases[] = {
      {"complete run", sampleMessages().bytes(), "-\b\\\b|\b", 0},
      {"invalid data", MessagesDat().add(message("BOB", "ALL", {"Hi"})).add(cutShort).bytes(), "-\b\\\b", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Keyed by whether the run had a terminal: false holds the piped run, true the watched one.
    std::map<bool, RunResult> results;
    for (bool terminal : {false, true}) {
      // The first run changes the packet, and a failed one leaves work files behind. Both runs
      // must start from the same files for their output to be comparable.
      for (const auto& name : dir.list()) std::filesystem::remove_all(dir.file(name));
      dir.write("MSGSIEVE.CFG", QuietSettings + "Twit=Bad Guy\r\n");
      makeQwkPacket("mail.qwk", c.messages);
      testing_support::RunSpec spec;
      spec.program = testing_support::msgsievePath();
      spec.directory = dir.path();
      spec.terminal = terminal;
      results[terminal] = testing_support::runProgram(spec);
      EXPECT_EQ(results[terminal].exitCode, c.exitCode) << results[terminal].console << results[terminal].errors;
    }
    const RunResult& piped = results[false];
    const RunResult& watched = results[true];
    EXPECT_EQ(piped.console.find('\b'), std::string::npos) << piped.console;
    // The expected terminal text is the piped text with the spinner put in behind the progress
    // label, so a difference anywhere else on the console fails the comparison.
    std::string expected = piped.console;
    const std::string processing = "Processing messages:   ";
    std::size_t at = expected.find(processing);
    // The test has to stop here if the label is missing: npos plus the label's 23 characters wraps
    // round to 22, and the spinner would be inserted at a meaningless place.
    ASSERT_NE(at, std::string::npos) << piped.console;
    expected.insert(at + processing.size(), c.spinner);
    EXPECT_EQ(watched.console, expected);
    EXPECT_EQ(watched.errors, piped.errors);
  }
}

// A twit name saved by a UTF-8 editor matches the packet's code page 437
// name, case ignored for its umlauts too, and a UTF-8 message's name in
// UTF-8; a name code page 437 lacks a character of still names UTF-8
// messages.
TEST_F(DriverTest, Utf8TwitNameDeletesTheMessagesOfBothCharacterSets) {
  // C3 9C is the UTF-8 form of the capital U umlaut, set among small letters on purpose. The
  // second name consists of characters of three bytes each that have no place in code page 437.
  dir.write("MSGSIEVE.CFG", QuietSettings + "Twit = j\xC3\x9Crgen M\xC3\x9Cller\r\nTwit = \xE5\xB1\xB1\xE7\x94\xB0\r\n");
  MessagesDat dat;
  // In code page 437, 9A is the capital and 81 the small U umlaut; C3 BC is the small one in
  // UTF-8. The first three messages thus spell one name in three ways, and the single setting must
  // catch them all.
  dat.add(message("J\x9ARGEN M\x9ALLER", "ALL", {"Hallo"}))
      .add(message("J\x81RGEN M\x81LLER", "ALL", {"Hallo auch"}))
      .add(message("J\xC3\xBCrgen M\xC3\xBCller", "ALL", {"Hallo in UTF-8"}))
      .add(message("\xE5\xB1\xB1\xE7\x94\xB0", "ALL", {"Konnichiwa"}))
      .add(message("ALICE", "ALL", {"Hi"}));
  makeQwkPacket("mail.qwk", dat.bytes());
  RunResult result = run();
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  // Four of the five messages go. The result is compared with a file that never held them, so the
  // kept message must be unchanged too.
  MessagesDat kept;
  kept.add(message("ALICE", "ALL", {"Hi"}));
  EXPECT_EQ(member("mail.qwk", "MESSAGES.DAT"), kept.bytes());
}

TEST_F(DriverTest, HeaderTextWithoutCodePage437FormEndsTheRunBeforeAnythingIsWritten) {
  // Backup and log are left at their defaults, which are on. That gives the listing at the end its
  // force: a run that got further would have left a backup or a log file.
  dir.write("MSGSIEVE.CFG", "Keep = X-\xE2\x82\xAC:\r\n");
  makeQwkPacket("mail.qwk", sampleMessages().bytes());
  const std::string before = dir.read("mail.qwk");
  RunResult result = run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console, Banner);
  // The program names the file by its resolved path, hence canonical(): a temporary directory
  // reached through a link would otherwise not compare equal.
  EXPECT_EQ(result.errors, "Keep holds the character \xE2\x82\xAC (U+20AC), which code page 437 lacks - aborted\r\n"
                           "in " + std::filesystem::canonical(dir.path()).string() + "/MSGSIEVE.CFG, line 1\r\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", "mail.qwk"}));
  EXPECT_EQ(dir.read("mail.qwk"), before);
}

// Without XDG_CONFIG_HOME the per-user place is ~/.config/msgsieve/; the
// not-found line names it as it is spelled there.
TEST_F(DriverTest, ConfigurationIsFoundInTheHomeDirectory) {
  TempDir home;
  const std::map<std::string, std::string> environment = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", ""}};
  makeQwkPacket("mail.qwk", sampleMessages().bytes());
  RunResult result = testing_support::runMsgsieve(dir.path(), {}, environment);
  // A configuration found nowhere is reported on the console but does not end the run, which goes
  // on with the defaults. Contrast --config, where a missing file is an error.
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_NE(result.console.find("Configuration file (" + home.path() + "/.config/msgsieve/MSGSIEVE.CFG) not found"),
            std::string::npos)
      << result.console;

  // The run with default settings left a backup and a log. They have to go before the second run,
  // whose final listing allows the packet alone.
  for (const auto& name : dir.list()) std::filesystem::remove(dir.file(name));
  std::filesystem::create_directories(home.file(".config/msgsieve"));
  // The file is stored in small letters while the not-found line above spells it in capitals, so
  // this also checks that the lookup ignores case.
  home.write(".config/msgsieve/msgsieve.cfg", QuietSettings + "Twit=Bad Guy\r\n");
  makeQwkPacket("mail.qwk", sampleMessages().bytes());
  result = testing_support::runMsgsieve(dir.path(), {}, environment);
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_EQ(result.console.find("not found"), std::string::npos) << result.console;
  EXPECT_EQ(member("mail.qwk", "MESSAGES.DAT"), withoutTwit());
  // No backup and no log: the quiet settings can have come from the home directory's file alone.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"mail.qwk"});
}

TEST_F(DriverTest, DefaultSettingsBackUpIndexAndLogTheRun) {
  // The file exists but sets nothing, which tests the defaults without the not-found line on the
  // console.
  dir.write("MSGSIEVE.CFG", "; every setting at its default\r\n");
  makeQwkPacket("mybbs.qwk", sampleMessages().bytes());
  // DOS stamps count seconds in steps of two. An even second such as 04 comes through unchanged
  // and can be looked for in the log as it stands.
  stamp("mybbs.qwk", "1995-03-07 08:05:04");
  const std::string original = dir.read("mybbs.qwk");

  RunResult result = run();
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_NE(result.console.find("Making backup file:    MYBBS.BAK\r\n"
                                "Stripping old packet:  MYBBS.QWK\r\n"
                                "Packing:               MESSAGES.DAT and *.NDX\r\n" +
                                CleaningUp + Done),
            std::string::npos)
      << result.console;
  EXPECT_EQ(dir.read("MYBBS.BAK"), original);
  EXPECT_EQ(members("mybbs.qwk"), "001.NDX\nCONTROL.DAT\nMESSAGES.DAT\nPERSONAL.NDX\n");
  // Without a twit or header lines there is nothing to remove, so the repacked messages must equal
  // the original byte for byte.
  EXPECT_EQ(member("mybbs.qwk", "MESSAGES.DAT"), sampleMessages().bytes());
  // A QWK index holds five bytes for each message, so the three sample messages give 3 * 5 = 15.
  EXPECT_EQ(member("mybbs.qwk", "001.NDX").size(), 15u);

  const std::string log = dir.read("msgsieve.log");
  EXPECT_NE(log.find("**     Processing \"MYBBS.QWK\"\r\n**     Packet created on 1995/03/07 at 08:05:04\r\n**\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("**     User Name = " + padded("JOHN DOE") + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nFrom: " + padded("BOB")), std::string::npos) << log;
  const std::string end = "\r\n*****     Normal End     *****\r\n\r\n";
  // Must hold before the substr below: with a shorter log the unsigned subtraction would wrap and
  // substr would throw instead of failing the check.
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

TEST_F(DriverTest, NoMatchingPacketEndsTheRun) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  dir.write("notes.txt", "not a packet");
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  };
  // Without arguments the message names the default pattern; several patterns are joined by a
  // blank. A directory that does not exist is treated like one without a match.
  const Case cases[] = {
      {{}, "*.q*"}, {{"*.zip", "*.arj"}, "*.zip *.arj"}, {{"nowhere/*.q*"}, "nowhere/*.q*"}};
  for (const auto& c : cases) {
    RunResult result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, Banner + NoKeepReport);
    EXPECT_EQ(result.errors, "\r\nNo files found matching \"" + c.shown + "\" - aborted\r\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", "notes.txt"}));
  }
}

TEST_F(DriverTest, NewestMatchIsChosenByDateThenTime) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  struct Case {
    std::string a, b;  // stamps of a.qwk and b.qwk
    std::string chosen;
  };
  // In the third case both times fall into one two-second DOS step, 0 / 2 and 1 / 2 both being 0.
  // b.qwk is therefore not newer, although the host's clock says so.
  const Case cases[] = {
      {"2020-01-02 08:00:00", "2020-01-01 23:00:00", "A.QWK"},  // the date decides before the time
      {"2020-01-01 08:00:00", "2020-01-01 09:00:00", "B.QWK"},
      {"2020-01-01 10:00:00", "2020-01-01 10:00:01", "A.QWK"},  // the same DOS stamp: reported first
      {"2019-12-31 10:00:00", "2020-01-01 10:00:00", "B.QWK"},
  };
  for (const auto& c : cases) {
    // Both packets are made again for each case, because the chosen one was rewritten by the run
    // before. The stamps follow, since making a packet resets its time.
    makeQwkPacket("a.qwk", sampleMessages().bytes());
    makeQwkPacket("b.qwk", sampleMessages().bytes());
    stamp("a.qwk", c.a);
    stamp("b.qwk", c.b);
    RunResult result = run();
    EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
    EXPECT_NE(result.console.find("Processing packet:     " + c.chosen + "\r\n"), std::string::npos)
        << c.a << " / " << c.b << "\n"
        << result.console;
  }
}

TEST_F(DriverTest, SpecificationKeepsItsDirectoryOrDrive) {
  dir.write("MSGSIEVE.CFG", QuietSettings + "Twit=Bad Guy\r\n");
  std::filesystem::create_directories(dir.file("Sub/Deeper"));
  struct Case {
    std::string spec;
    std::string packet;  // where it lies
    std::string shown;   // as the console shows it
  };
  // The lookup ignores case, takes a backslash as a slash and passes over the drive letter. The
  // display keeps the separators and the drive as typed and turns the rest to capitals.
  const Case cases[] = {
      {"sub/*.qwk", "Sub/pack.qwk", "SUB/PACK.QWK"},
      {"sub\\*.qwk", "Sub/pack.qwk", "SUB\\PACK.QWK"},
      {"Sub/Deeper\\p*.q*", "Sub/Deeper/pack.qwk", "SUB/DEEPER\\PACK.QWK"},
      {"c:*.qwk", "pack.qwk", "C:PACK.QWK"},
      {"C:sub/*.qwk", "Sub/pack.qwk", "C:SUB/PACK.QWK"},
  };
  for (const auto& c : cases) {
    makeQwkPacket(c.packet, sampleMessages().bytes());
    RunResult result = run({c.spec});
    EXPECT_EQ(result.exitCode, 0) << c.spec << "\n" << result.console << result.errors;
    EXPECT_NE(result.console.find("Processing packet:     " + c.shown + "\r\n"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("Stripping old packet:  " + c.shown + "\r\n"), std::string::npos) << result.console;
    EXPECT_EQ(member(c.packet, "MESSAGES.DAT"), withoutTwit()) << c.spec;
    // Two of the later cases use the same packet again, and the listing after the loop expects no
    // packet at all.
    std::filesystem::remove(dir.file(c.packet));
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", "Sub"}));
}

// The DOS limit of 81 characters does not hold: a packet deep in a home
// directory is ordinary. Only what passes PATH_MAX is refused.
TEST_F(DriverTest, PacketPathsUpToTheHostsLimitAreTaken) {
  // Backup and log stay on, because the backup's path is as long as the packet's and the log
  // writes the path out: those places must cope with the length as well.
  dir.write("MSGSIEVE.CFG", "Twit=Bad Guy\r\n");
  const std::string deep = std::string(90, 'd') + "/" + std::string(90, 'e') + "/Mail";
  std::filesystem::create_directories(dir.file(deep));
  const std::string packet = deep + "/packet12.qwk";
  // 90 + 1 + 90 + 5 for the directory and 13 for the slash and file name make 199, well past the
  // DOS limit and well short of PATH_MAX.
  ASSERT_EQ(packet.size(), 199u);
  makeQwkPacket(packet, sampleMessages().bytes());
  const std::string before = dir.read(packet);

  RunResult result = run({deep + "/*.qwk"});
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  std::string shown = packet;
  for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(result.console.find("Processing packet:     " + shown + "\r\n"), std::string::npos) << result.console;
  EXPECT_EQ(member(packet, "MESSAGES.DAT"), withoutTwit());
  EXPECT_EQ(dir.read(deep + "/PACKET12.BAK"), before);
  EXPECT_NE(dir.read("msgsieve.log").find("Processing \"" + shown + "\""), std::string::npos);

  // PATH_MAX counts the terminating null, so a specification of exactly this many characters is
  // already one too long.
  const std::string tooLong(PATH_MAX, '?');
  result = run({tooLong});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, PathTooLong);
  // The run before deleted its work files, so a zip.log here would mean the refusal came too late,
  // after the archiver was started.
  EXPECT_FALSE(hasFile("zip.log"));
}

TEST_F(DriverTest, MessagesDatOfOnlyThePacketHeaderBlockGivesOneBlock) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  // The packet header block is complete but no message follows. That is valid input, unlike the
  // file shorter than one block which FailuresLeaveThePacketUnchanged expects to be refused.
  makeQwkPacket("one.qwk", testing_support::packetHeaderBlock());
  RunResult result = run();
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_NE(result.console.find("Processing messages:   0 message(s) had internet headers\r\n"), std::string::npos)
      << result.console;
  EXPECT_EQ(member("one.qwk", "MESSAGES.DAT"), testing_support::packetHeaderBlock());
}

TEST_F(DriverTest, CountLineCountsMessagesWithInternetHeaders) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  MessagesDat dat;
  // The first message has two header lines, the third one and the second none. The expected count
  // is 2 because messages are counted, not the three lines.
  dat.add(message("GATEWAY", "ALL", {"From: someone@example.com", "Path: news!example", "", "Text"}))
      .add(message("ALICE", "ALL", {"Plain text"}))
      .add(message("GATEWAY", "ALL", {"Received: from somewhere by somehost", "", "More text"}));
  makeQwkPacket("mail.qwk", dat.bytes());
  RunResult result = run();
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_NE(result.console.find("Processing messages:   2 message(s) had internet headers\r\n"), std::string::npos)
      << result.console;
}

// Failures before the packet is touched leave it as it was and the work
// files in place. The message goes to standard error; the console's open
// progress line is ended on its own stream. (Each case starts without the
// work files of the one before: they hold that packet's mail.)
TEST_F(DriverTest, FailuresLeaveThePacketUnchanged) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  MessageSpec truncated = message("ALICE", "ALL", {"Text"});
  truncated.blockCount = 4;
  MessagesDat manyShort;
  // Blocks are 128 bytes. With the packet header the input is 101 blocks, 12928 bytes, and can be
  // extracted under the limit of 16384. The output of 201 blocks, 25728 bytes, runs into it, so
  // the failure falls on MESSAGES.NEW.
  for (int i = 0; i < 100; ++i) {
    MessageSpec m = message("SENDER " + std::to_string(i), "ALL", {});
    m.blockCount = 1;  // each one grows to two blocks
    m.bodyBlocks = 0;
    manyShort.add(m);
  }
  struct Case {
    const char* what;
    std::string messagesDat;
    long fileSizeLimit;
    std::string consoleEnd;
    std::string errors;
  };
  const std::string openLine = "Processing messages:   \r\n";
  // One hundred bytes are less than a single block of 128, which the program reports as empty. The
  // truncated message announces four blocks where its short text fills fewer.
  const Case cases[] = {
      {"empty", std::string(100, 'x'), -1, openLine, "\r\nMESSAGES.DAT is empty - aborted\r\n"},
      {"truncated", MessagesDat().add(truncated).bytes(), -1, openLine,
       " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n"},
      // The last buffer fails at the close, after the count line.
      {"disk full", manyShort.bytes(), 16384, "Processing messages:   0 message(s) had internet headers\r\n",
       "I/O error on Write - is your disk full?\r\n"},
  };
  for (const auto& c : cases) {
    for (const auto& name : dir.list())
      if (name != "MSGSIEVE.CFG") std::filesystem::remove_all(dir.file(name));
    makeQwkPacket("fail.qwk", c.messagesDat);
    const std::string before = dir.read("fail.qwk");
    // The size limit goes through RunSpec, since run() has no argument for it.
    testing_support::RunSpec spec;
    spec.program = testing_support::msgsievePath();
    spec.directory = dir.path();
    spec.fileSizeLimit = c.fileSizeLimit;
    RunResult result = testing_support::runProgram(spec);
    EXPECT_EQ(result.exitCode, 1) << c.what << "\n" << result.console << result.errors;
    EXPECT_TRUE(result.console.ends_with(c.consoleEnd)) << c.what << "\n" << result.console;
    EXPECT_EQ(result.errors, c.errors) << c.what;
    EXPECT_EQ(dir.read("fail.qwk"), before) << c.what;
    // messages.new is expected even for the empty input: the new file is created before the first
    // block is read. Names are compared without case, as extraction may spell them in capitals.
    for (const char* work : {"messages.dat", "control.dat", "zip.log", "messages.new"})
      EXPECT_TRUE(hasFile(work)) << c.what << ": " << work;
  }
}

// A pkunzip stand-in leaves the work files that the driver then cannot use.
TEST_F(DriverTest, UnusableWorkFilesEndTheRun) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  makeQwkPacket("odd.qwk", sampleMessages().bytes());
  const std::string before = dir.read("odd.qwk");
  TempDir fake, source;
  testing_support::MsgsieveCopy copy;
  source.write("messages.dat", sampleMessages().bytes());
  source.write("control.dat", controlDat());
  struct Case {
    const char* what;
    std::string extraction;  // shell commands in the current directory
    std::string consoleEnd;
    std::string errors;
  };
  // Ends with a line break so that a case can append further shell commands to it.
  const std::string copyBoth = "cp '" + source.file("messages.dat") + "' '" + source.file("control.dat") + "' .\n";
  // In the last case the host would let a read-only file be deleted, since that depends on the
  // directory's permissions. The expected failure means the program itself respects the read-only
  // mark, as DOS does.
  const Case cases[] = {
      {"no MESSAGES.DAT", "cp '" + source.file("control.dat") + "' .\n",
       "Extracting:            MESSAGES.DAT and CONTROL.DAT\r\n", "\r\nUnable to open MESSAGES.DAT - aborted\r\n"},
      {"read-only MESSAGES.NEW", copyBoth + "echo x > messages.new\nchmod 444 messages.new\n",
       "Extracting:            MESSAGES.DAT and CONTROL.DAT\r\n",
       "\r\nUnable to create new message file MESSAGES.NEW - aborted\r\n"},
      {"MESSAGES.DAT that cannot be deleted", copyBoth + "chmod 444 messages.dat\n",
       "Processing messages:   0 message(s) had internet headers\r\n", "Rename failed: File exists\n"},
  };
  for (const auto& c : cases) {
    for (const auto& name : dir.list())
      if (name != "MSGSIEVE.CFG" && name != "odd.qwk") std::filesystem::remove(dir.file(name));
    fake.write("pkunzip", "#!/bin/sh\n" + c.extraction);
    // The script needs the execute permission, or the search along PATH would pass over it.
    std::filesystem::permissions(fake.file("pkunzip"), std::filesystem::perms::owner_all);
    RunResult result = testing_support::runMsgsieve(
        dir.path(), {}, {{"PATH", fake.path() + ":" + testing_support::helperDir() + ":/usr/bin:/bin"}}, copy.path());
    EXPECT_EQ(result.exitCode, 1) << c.what << "\n" << result.console;
    // Guards the substr below, whose start would wrap round if the console text were shorter than
    // the expected end.
    ASSERT_GE(result.console.size(), c.consoleEnd.size()) << c.what;
    EXPECT_EQ(result.console.substr(result.console.size() - c.consoleEnd.size()), c.consoleEnd) << c.what;
    EXPECT_EQ(result.errors, c.errors) << c.what;
    EXPECT_EQ(dir.read("odd.qwk"), before) << c.what;
  }
}

// ---- The packet as this host holds it ----------------------------------

std::string upper(std::string text) {
  // toupper is undefined for negative values, so a char above 127 has to pass through unsigned
  // char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

unsigned modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
  // stat fails, the zeroed structure gives 0 besides the reported failure.
  return status.st_mode & 07777;
}

// Two packets whose names differ only in case: the newer is the one shown
// and the one cleaned; the older is not touched.
TEST_F(DriverTest, OfCaseTwinsTheChosenOneIsCleaned) {
  dir.write("MSGSIEVE.CFG", "Twit=Bad Guy\r\nNdxfiles=N\r\n");
  MessagesDat old;
  old.add(message("CAROL", "ALL", {"Last week's news"}));
  makeQwkPacket("MYBBS.QWK", old.bytes());
  makeQwkPacket("mybbs.qwk", sampleMessages().bytes());
  stamp("MYBBS.QWK", "2020-01-01 10:00:00");
  stamp("mybbs.qwk", "2021-06-01 10:00:00");
  const std::string older = dir.read("MYBBS.QWK"), newer = dir.read("mybbs.qwk");

  RunResult result = run();
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  // Both names look the same in capitals, so this line cannot tell the twins apart. The date in
  // the log and the contents of the two files decide which was taken.
  EXPECT_NE(result.console.find("Processing packet:     MYBBS.QWK\r\n"), std::string::npos) << result.console;
  EXPECT_NE(dir.read("msgsieve.log").find("Packet created on 2021/06/01 at 10:00:00"), std::string::npos);
  // The untouched file bears exactly the name shown on the console. Opening the packet by its
  // displayed name instead of its real one would change this file.
  EXPECT_EQ(dir.read("MYBBS.QWK"), older);
  EXPECT_EQ(member("mybbs.qwk", "MESSAGES.DAT"), withoutTwit());
  EXPECT_EQ(dir.read("MYBBS.BAK"), newer);
}

// A packet linked into the mail directory is cleaned where it lies; the
// link stays, the backup is made beside it.
TEST_F(DriverTest, PacketGivenAsALinkIsCleanedThroughIt) {
  std::filesystem::create_directories(dir.file("downloads"));
  std::filesystem::create_directories(dir.file("mail"));
  dir.write("mail/MSGSIEVE.CFG", "Twit=Bad Guy\r\n");
  makeQwkPacket("downloads/board.qwk", sampleMessages().bytes());
  const std::string original = dir.read("downloads/board.qwk");
  // A relative link target is resolved from the link's own directory, mail, so the path has to
  // climb out of it first.
  std::filesystem::create_symlink("../downloads/board.qwk", dir.file("mail/BOARD.QWK"));

  RunResult result = testing_support::runMsgsieve(dir.file("mail"));
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("mail/BOARD.QWK")));
  // The text of the link is compared as well as its existence: a run that put a new file in its
  // place, or linked anew by absolute path, fails.
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("mail/BOARD.QWK")), "../downloads/board.qwk");
  EXPECT_EQ(member("downloads/board.qwk", "MESSAGES.DAT"), withoutTwit());
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("mail/BOARD.BAK")));
  EXPECT_EQ(dir.read("mail/BOARD.BAK"), original);
  // The directory of the real file must hold nothing new either: no backup and no temporary file
  // from the repacking.
  std::vector<std::string> downloads;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("downloads")))
    downloads.push_back(entry.path().filename().string());
  EXPECT_EQ(downloads, std::vector<std::string>{"board.qwk"});

  // A link that leads nowhere is no packet.
  std::filesystem::create_symlink("../downloads/gone.qwk", dir.file("mail/GONE.QWK"));
  // The dangling link is named outright, so the search does meet it and must pass it over as if
  // nothing were there.
  result = testing_support::runMsgsieve(dir.file("mail"), {"GONE.QWK"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "\r\nNo files found matching \"GONE.QWK\" - aborted\r\n");
}

// Stand-ins for the archivers in the current directory (which
// MSGSIEVE_LIBEXEC names for the run) that write down the modes of every
// file there, then run the real one.
void writeModeRecorders(const TempDir& dir, const std::string& record) {
  for (const char* tool : {"pkunzip", "pkzip"}) {
    // The real tool runs first, and its failure code is passed on without a record. Each line then
    // reads tool, first argument, file, mode. The record file is kept outside this directory so
    // that it does not list itself.
    dir.write(tool, "#!/bin/sh\n'" + testing_support::helperDir() + "/" + tool + "' \"$@\" || exit $?\n" +
                        "for f in *; do echo \"" + tool + " $1 $f $(stat -c %a \"$f\")\"; done >> '" + record +
                        "'\n");
    std::filesystem::permissions(dir.file(tool), std::filesystem::perms::owner_all);
  }
}

// A private packet stays private: its backup and every work file made from
// its mail are no more readable than the packet itself.
TEST_F(DriverTest, WorkFilesAndBackupAreNoMoreOpenThanThePacket) {
  dir.write("MSGSIEVE.CFG", "Twit=Bad Guy\r\n");
  makeQwkPacket("mybbs.qwk", sampleMessages().bytes());
  std::filesystem::permissions(dir.file("mybbs.qwk"), std::filesystem::perms(0600));
  TempDir records;
  writeModeRecorders(dir, records.file("modes"));
  // Under 022 a file created without care comes out as 644, so a mode of 600 must be the program's
  // own doing. The mask belongs to the whole test process and is put back before the ASSERT, which
  // could leave the function.
  const mode_t previous = umask(022);
  RunResult result = run({}, {{"MSGSIEVE_LIBEXEC", dir.path()}});
  umask(previous);
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;

  const std::string modes = records.read("modes");
  // Each file must turn up at least once; otherwise the mode check below would pass for a file
  // that was never recorded. The blanks on both sides make it match a whole name.
  for (const char* file : {"MESSAGES.DAT", "CONTROL.DAT", "ZIP.LOG", "PERSONAL.NDX", "001.NDX", "ZIPLIST.NDX",
                           "MYBBS.BAK"}) {
    EXPECT_NE(modes.find(std::string(" ") + file + " "), std::string::npos) << file << " not seen\n" << modes;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = modes.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = modes.substr(start, end - start);
    bool tool = line.find(" pkunzip ") != std::string::npos || line.find(" pkzip ") != std::string::npos ||
                line.find(" MSGSIEVE.CFG ") != std::string::npos || line.find(" msgsieve.log ") != std::string::npos;
    if (!tool) {
      // The mode is the last field, so it is taken from behind the last blank.
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "600") << line;
    }
  }
  EXPECT_EQ(modeOf(dir.file("mybbs.qwk")), 0600u);
  EXPECT_EQ(modeOf(dir.file("MYBBS.BAK")), 0600u);
  EXPECT_EQ(member("mybbs.qwk", "MESSAGES.DAT"), withoutTwit());
}

// An unquoted *.QWK reaches the program as many names: the newest of them
// all is cleaned; of equal stamps the first named.
TEST_F(DriverTest, SeveralArgumentsAreAllSearched) {
  dir.write("MSGSIEVE.CFG", QuietSettings + "Twit=Bad Guy\r\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string a, b, c;  // stamps
    std::string chosen;
  };
  // In the second case b.qwk is the newest but not named, and c.qwk wins the tie with a.qwk by
  // being named first. In the third, a pattern without a match does no harm as long as another
  // finds something.
  const Case cases[] = {
      {{"a.qwk", "b.qwk", "c.qwk"}, "2020-01-01 10:00", "2022-01-01 10:00", "2021-01-01 10:00", "b.qwk"},
      {{"C.QWK", "A.QWK"}, "2020-01-01 10:00", "2022-01-01 10:00", "2020-01-01 10:00", "c.qwk"},
      {{"nothing.*", "?.QWK"}, "2020-01-01 10:00", "2019-01-01 10:00", "2019-01-01 10:00", "a.qwk"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"a.qwk", "b.qwk", "c.qwk"}) makeQwkPacket(name, sampleMessages().bytes());
    stamp("a.qwk", c.a);
    stamp("b.qwk", c.b);
    stamp("c.qwk", c.c);
    // Taken after the stamps and before the run, so that the packets not chosen can be compared
    // byte for byte.
    std::map<std::string, std::string> before;
    for (const char* name : {"a.qwk", "b.qwk", "c.qwk"}) before[name] = dir.read(name);
    RunResult result = run(c.arguments);
    ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
    EXPECT_NE(result.console.find("Processing packet:     " + upper(c.chosen) + "\r\n"), std::string::npos)
        << result.console;
    for (const auto& [name, bytes] : before) {
      if (name == c.chosen)
        EXPECT_EQ(member(name, "MESSAGES.DAT"), withoutTwit()) << name;
      else
        EXPECT_EQ(dir.read(name), bytes) << name;
    }
  }
}

// The console points at ZIP.LOG after a failed archiver run; the archiver's
// own error line is there, and after the return code.
TEST_F(DriverTest, ArchiversErrorLineIsInZipLogAndAfterTheReturnCode) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  // CONTROL.DAT is left out so that pkunzip itself fails, while the packet remains a readable
  // archive.
  makePacket("mybbs.qwk", {{"MESSAGES.DAT", sampleMessages().bytes()}});
  RunResult result = run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.errors.ends_with("Return code = 4\r\npkunzip: control.dat: no such member\n"
                                      "The file ZIP.LOG may give more information\r\n"))
      << result.errors;
  EXPECT_NE(dir.read("ZIP.LOG").find("pkunzip: control.dat: no such member\n"), std::string::npos)
      << dir.read("ZIP.LOG");
}

// A directory where a work file goes is refused before anything is made,
// the directory and the packet whole (and pkunzip would refuse to put a
// file there).
TEST_F(DriverTest, DirectoryUnderAWorkFilesNameEndsTheRunAndStays) {
  dir.write("MSGSIEVE.CFG", QuietSettings);
  makeQwkPacket("mybbs.qwk", sampleMessages().bytes());
  const std::string before = dir.read("mybbs.qwk");
  struct Case {
    const char* directory;
    bool holdsFile;
  };
  // One directory is empty and one holds a file. An attempt to clear the name by deleting would
  // succeed on the empty one, so both kinds are needed to show that neither is removed.
  for (const Case& c : {Case{"messages.dat", false}, Case{"Control.Dat", true}}) {
    for (const auto& name : dir.list())
      if (name != "MSGSIEVE.CFG" && name != "mybbs.qwk") std::filesystem::remove_all(dir.file(name));
    std::filesystem::create_directory(dir.file(c.directory));
    if (c.holdsFile) dir.write(std::string(c.directory) + "/mail", "kept");
    RunResult result = run();
    EXPECT_EQ(result.exitCode, 1) << c.directory << "\n" << result.console;
    // The message spells the directory as it is on disk, Control.Dat included, so the user can
    // find it.
    EXPECT_EQ(result.errors, "\r\n" + std::string(c.directory) + " is a directory, not a plain file: move it away - aborted\r\n")
        << c.directory;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(c.directory))) << c.directory;
    if (c.holdsFile) {
      EXPECT_EQ(dir.read(std::string(c.directory) + "/mail"), "kept");
    }
    EXPECT_EQ(dir.read("mybbs.qwk"), before) << c.directory;
    EXPECT_FALSE(dir.exists("ZIP.LOG"));
  }
}

// A console whose reader has gone does not end the run.
TEST_F(DriverTest, ReaderThatGoesAwayDoesNotStopTheRun) {
  dir.write("MSGSIEVE.CFG", "Twit=Bad Guy\r\n");
  // The read end is closed before the program starts, so its first write already meets a broken
  // pipe. Python gives its child the default handling of SIGPIPE, under which an unprepared
  // program would be killed.
  const std::string script =
      "import os, subprocess, sys\n"
      "if sys.argv[1] == 'closed':\n"
      "    r, w = os.pipe()\n"
      "    os.close(r)\n"
      "    sys.exit(subprocess.run([sys.argv[2]], stdout=w).returncode)\n"
      "";
  struct Case {
    const char* what;
    std::vector<std::string> command;
  };
  // A pipeline returns the status of head, so the shell writes that of msgsieve to a file. $0 is
  // the program path given after the script.
  const Case cases[] = {
      {"a pipe closed before the run", {"/usr/bin/python3", "-c", script, "closed", testing_support::msgsievePath()}},
      {"msgsieve | head -c 1",
       {"/bin/sh", "-c", "{ \"$0\"; echo $? > status; } | head -c 1 > /dev/null", testing_support::msgsievePath()}},
  };
  for (const auto& c : cases) {
    makeQwkPacket("mybbs.qwk", sampleMessages().bytes());
    // Clears a status left by an earlier run; remove() does not mind a missing file.
    std::filesystem::remove(dir.file("status"));
    RunResult result = runTool(c.command, dir.path());
    EXPECT_EQ(result.exitCode, 0) << c.what << "\n" << result.errors;
    // The Python case passes the exit code on directly and writes no status file, so this check
    // applies to the shell case.
    if (dir.exists("status")) {
      EXPECT_EQ(dir.read("status"), "0\n") << c.what;
    }
    EXPECT_EQ(member("mybbs.qwk", "MESSAGES.DAT"), withoutTwit()) << c.what;
    // The work files are deleted at the very end of a run, so their absence shows that it went all
    // the way through after the console was lost.
    for (const char* work : {"ZIP.LOG", "MESSAGES.DAT", "MESSAGES.NEW", "ZIPLIST.NDX", "PERSONAL.NDX"})
      EXPECT_FALSE(hasFile(work)) << c.what << ": " << work;
  }
}

}  // namespace
