// Every line that ends a run with an error goes to standard error, byte for
// byte (CR LF and the blank lines around it included), and not to standard
// output, which keeps the progress lines before it; the exit code is 1.
// One case per failure of the run, end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MessageSpec;
using testing_support::MessagesDat;
using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

// Runs the msgsieve program once for each entry of a table of failures and compares exit code,
// standard error and standard output with what the entry expects. The test first lays down a good
// packet and a plain configuration, then lets the entry's setUp spoil one thing in the directory
// or in the Call, so an entry states only its difference from a working run. The Call is then
// turned into a RunSpec and run. Expected texts may hold the mark {dir}, filled in only at the end
// because the table is built before a working directory exists.
constexpr char Packet[] = "PACKET.QWK";
const std::string MoreInformation = "The file ZIP.LOG may give more information\r\n";

// Two messages in different conferences. The second one's conference 2 is what makes a run write
// 002.NDX, on which the case IndexFileCannotBeCreated depends.
std::string goodMessages() {
  MessageSpec first, second;
  first.lines = {"Hello"};
  second.from = "OTHER";
  second.conference = 2;
  second.lines = {"Hi"};
  return MessagesDat().add(first).add(second).bytes();
}

// An empty text leaves that member out of the packet altogether, so a member of zero length cannot
// be made this way; MessagesDatEmpty passes "short" for that reason. Cases call this again to
// replace the good packet that the test wrote first.
void writePacket(const TempDir& dir, const std::string& messages, const std::string& control,
                 const std::vector<testing_support::ZipMember>& more = {}) {
  std::vector<testing_support::ZipMember> members;
  if (!messages.empty()) members.push_back({"MESSAGES.DAT", messages});
  if (!control.empty()) members.push_back({"CONTROL.DAT", control});
  members.insert(members.end(), more.begin(), more.end());
  testing_support::writeZip(dir.file(Packet), members);
}

// Puts a file with mode 0400 where the run wants to write its own. The contents go in before the
// permissions change, since afterwards the file could not be opened for writing.
void readOnly(const TempDir& dir, const std::string& name) {
  dir.write(name, "left in the way");
  fs::permissions(dir.file(name), fs::perms::owner_read, fs::perm_options::replace);
}

// What a case changes in the directory (a good packet and "Log=N" to begin
// with) and in the call.
struct Call {
  // The defaults describe an ordinary run on the good packet; a case that needs no arguments or
  // another packet name assigns a whole new list.
  std::vector<std::string> arguments = {Packet};
  std::map<std::string, std::string> environment;
  // Handed to the RunSpec as it is; WriteFails is the one case that sets it.
  long fileSizeLimit = -1;
  bool useCopy = false;  // a copy of msgsieve that finds no archiver of its own
};

// A stand-in for the archiver in the working directory, which
// MSGSIEVE_LIBEXEC names.
void standIn(const TempDir& dir, Call& call, const char* tool, const std::string& lines) {
  // The lines become the body of a shell script, so each must end in a newline, and the exit code
  // of the last command is what msgsieve sees unless the script exits earlier.
  dir.write(tool, "#!/bin/sh\n" + lines);
  fs::permissions(dir.file(tool), fs::perms::owner_all);
  call.environment["MSGSIEVE_LIBEXEC"] = dir.path();
}

// A pkunzip that runs the real one, then does what the case needs.
void pkunzipThen(const TempDir& dir, Call& call, const std::string& commands) {
  // "$@" hands on the arguments unchanged. A failure of the real pkunzip ends the script with its
  // own code, so the commands run only on members that were extracted, and they name those members
  // relative to the directory the script is run in.
  standIn(dir, call, "pkunzip", "'" + testing_support::helperDir() + "/pkunzip' \"$@\" || exit $?\n" + commands);
}

// A case is a name, which also becomes part of the test's name, a change to the directory or the
// Call, and the exact bytes expected on standard error.
struct Case {
  const char* name;
  std::function<void(const TempDir&, Call&)> setUp;
  std::string errors;
};

// Replaces the whole configuration, the "Log=N" of the test included; a case that still wants that
// line has to write it again, as WriteFails does.
void settings(const TempDir& dir, const std::string& lines) { dir.write("MSGSIEVE.CFG", lines); }

// The line after an error of the configuration that settings wrote.
std::string InConfiguration(int line) { return "in {dir}/MSGSIEVE.CFG, line " + std::to_string(line) + "\r\n"; }

const std::vector<Case>& cases() {
  // Built at the first call and kept from then on. The entries copy MoreInformation into their
  // texts, so that string has to be constructed before anything calls this function.
  static const std::vector<Case> all = {
      // The run driver.
      {"NoPacket", [](const TempDir&, Call& c) { c.arguments = {"*.ZZZ"}; },
       "\r\nNo files found matching \"*.ZZZ\" - aborted\r\n"},
      {"PathTooLong", [](const TempDir&, Call& c) { c.arguments = {std::string(PATH_MAX, 'x')}; },
       "\r\nPacket path too long - aborted\r\n"},
      {"MessagesDatCannotBeOpened", [](const TempDir& d, Call& c) { pkunzipThen(d, c, "rm -f MESSAGES.DAT\n"); },
       "\r\nUnable to open MESSAGES.DAT - aborted\r\n"},
      {"MessagesNewCannotBeCreated", [](const TempDir& d, Call&) { readOnly(d, "MESSAGES.NEW"); },
       "\r\nUnable to create new message file MESSAGES.NEW - aborted\r\n"},
      {"MessagesDatEmpty", [](const TempDir& d, Call&) { writePacket(d, "short", testing_support::controlDat()); },
       "\r\nMESSAGES.DAT is empty - aborted\r\n"},
      {"RenameFails", [](const TempDir& d, Call& c) { pkunzipThen(d, c, "chmod 444 MESSAGES.DAT\n"); },
       "Rename failed: File exists\n"},
      {"PacketWithoutMessagesDat", [](const TempDir& d, Call&) { writePacket(d, "", testing_support::controlDat()); },
       "\r\nThe packet holds no MESSAGES.DAT - aborted\r\n"},
      {"DirectoryInUse", [](const TempDir&, Call&) {}, "\r\nAnother MSGSIEVE run is using this directory - aborted\r\n"},
      {"MailOfAnotherRunsPacket",
       [](const TempDir& d, Call&) {
         // The journal names a packet that does not exist, while a MESSAGES.DAT lies in the
         // working directory. The expected text shows the run refusing to go on over that mail.
         d.write("MSGSIEVE.JNL", "MSGSIEVE journal 1\nstage stripped\nndxfiles Y\npacket /elsewhere/OTHER.QWK\n");
         d.write("MESSAGES.DAT", std::string(512, 'm'));
       },
       "\r\nMESSAGES.DAT holds the messages of an interrupted run on /elsewhere/OTHER.QWK, which no longer holds "
       "them: move MESSAGES.DAT away - aborted\r\n"},
      // The archiver runs.
      {"ZipLogCannotBeCreated", [](const TempDir& d, Call&) { readOnly(d, "ZIP.LOG"); },
       "Zip Log file could not be created: Permission denied\n"},
      {"PkunzipNowhere",
       [](const TempDir&, Call& c) {
         // Both settings are needed: the copy has no archiver of its own to fall back on, and this
         // PATH leads to none either.
         c.environment["PATH"] = "/nonexistent";
         c.useCopy = true;
       },
       "\r\nPKUNZIP execution failed: No such file or directory\n"},
      {"ExtractionFails", [](const TempDir& d, Call&) { writePacket(d, goodMessages(), ""); },
       "\r\nPKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = 4\r\n"
       "pkunzip: control.dat: no such member\n" + MoreInformation},
      {"ReplaceRunFails",
       [](const TempDir& d, Call& c) { standIn(d, c, "pkzip", "echo 'pkzip: PACKET.QWK: cannot write' >&2\nexit 7\n"); },
       "\r\nPKZIP could not replace MESSAGES.DAT: Return code = 7\r\npkzip: PACKET.QWK: cannot write\n" +
           MoreInformation},
      // Found before anything is extracted.
      {"PacketReadOnly",
       [](const TempDir& d, Call&) { fs::permissions(d.file(Packet), fs::perms::owner_read, fs::perm_options::replace); },
       "\r\nPACKET.QWK is read-only: it could not be repacked - aborted\r\n"},
      {"BackupReadOnly", [](const TempDir& d, Call&) { readOnly(d, "PACKET.BAK"); },
       "\r\nThe backup file PACKET.BAK is read-only: it could not be replaced - aborted\r\n"},
      // The configuration, each error followed by its place ({dir}: the
      // working directory).
      {"SyntaxError", [](const TempDir& d, Call&) { settings(d, "Log\r\n"); },
       "\r\nLog\r\n*****   Syntax error in Configuration file - aborted   *****\r\n" + InConfiguration(1)},
      {"InvalidParameter", [](const TempDir& d, Call&) { settings(d, "Log=N\r\nColour=Red\r\n"); },
       "Invalid parameter (Colour) in configuration file - aborted\r\n" + InConfiguration(2)},
      {"FlagRejected", [](const TempDir& d, Call&) { settings(d, "Backup=Q\r\n"); },
       "Backup must be Y(es) or N(o)\r\n" + InConfiguration(1)},
      {"HighlightRejected", [](const TempDir& d, Call&) { settings(d, "Highlight=255\r\n"); },
       "Highlight must be a decimal value in the range 0 to 254\r\n" + InConfiguration(1)},
      {"ListFull",
       [](const TempDir& d, Call&) {
         std::string lines;
         for (int i = 0; i < 21; ++i) lines += "Twit=Name " + std::to_string(i) + "\r\n";
         settings(d, lines);
       },
       "Twit list is full - Maximum of 20 entries\r\n" + InConfiguration(21)},
      {"CharacterWithoutCodePage437Form", [](const TempDir& d, Call&) { settings(d, "Keep=\xE2\x82\xAC:\r\n"); },
       "Keep holds the character \xE2\x82\xAC (U+20AC), which code page 437 lacks - aborted\r\n" +
           InConfiguration(1)},
      {"NamedConfigurationMissing", [](const TempDir&, Call& c) { c.arguments = {"--config", "/nonexistent/x.cfg"}; },
       "\r\nConfiguration file (/nonexistent/x.cfg) not found - aborted\r\n"},
      // The run log.
      {"LogCannotBeCreated", [](const TempDir& d, Call&) { settings(d, "Logfile=nowhere/x.log\r\n"); },
       "Unable to create logfile (nowhere/x.log) - aborted\r\n"},
      // CONTROL.DAT.
      {"ControlDatCannotBeOpened", [](const TempDir& d, Call& c) { pkunzipThen(d, c, "rm -f CONTROL.DAT\n"); },
       "\nUnable to open CONTROL.DAT - aborted\r\n"},
      {"ControlDatTooShort", [](const TempDir& d, Call&) { writePacket(d, goodMessages(), "A BOARD\r\nTOWN\r\n"); },
       "Invalid data in CONTROL.DAT - aborted\r\n"},
      // The index files.
      {"PersonalNdxCannotBeCreated", [](const TempDir& d, Call&) { readOnly(d, "PERSONAL.NDX"); },
       "\nUnable to create PERSONAL.NDX - aborted\r\n"},
      {"ZiplistNdxCannotBeCreated", [](const TempDir& d, Call&) { readOnly(d, "ZIPLIST.NDX"); },
       "\nUnable to create ZIPLIST.NDX - aborted\r\n"},
      {"IndexFileCannotBeCreated", [](const TempDir& d, Call&) { readOnly(d, "002.NDX"); },
       "\nUnable to create index file 002.NDX - aborted\r\n"},
      // The message pass.
      {"WriteFails",
       [](const TempDir& d, Call& c) {
         // Messages of one block grow to two: MESSAGES.NEW outgrows the
         // limit that MESSAGES.DAT keeps within.
         MessagesDat growing;
         // With the 128-byte blocks of a QWK packet, the leading block and 100 messages of one
         // block take 101 * 128 = 12928 bytes, below the limit of 16384. At two blocks each they
         // would take 201 * 128 = 25728, so the write fails partway through MESSAGES.NEW.
         for (int i = 0; i < 100; ++i) {
           MessageSpec m;
           m.blockCount = 1;
           m.bodyBlocks = 0;
           growing.add(m);
         }
         writePacket(d, growing.bytes(), testing_support::controlDat());
         settings(d, "Log=N\r\nDuplicates=I\r\n");
         c.fileSizeLimit = 16384;
       },
       "I/O error on Write - is your disk full?\r\n"},
      {"InvalidMessageData",
       [](const TempDir& d, Call&) {
         MessageSpec cut;
         cut.lines = {"Text"};
         // The header claims nine blocks for a single short line of text, so the message would
         // reach beyond the end of the file.
         cut.blockCount = 9;
         writePacket(d, MessagesDat().add(cut).bytes(), testing_support::controlDat());
       },
       " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n"},
      // HEADERS.DAT.
      {"HeadersDatLineTooLong",
       [](const TempDir& d, Call&) {
         // "X: " and 70000 characters make a line of 70003 bytes, above the 65536 that the message
         // names.
         writePacket(d, goodMessages(), testing_support::controlDat(),
                     {{"HEADERS.DAT", "[80]\r\nX: " + std::string(70000, 'x') + "\r\n"}});
       },
       "\r\nHEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n"},
  };
  return all;
}

// Names the case in test listings.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The text of the message without its line ends and blanks: what must not
// show on standard output.
std::string words(std::string text) {
  // For example, " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n" becomes "Invalid data in
  // MESSAGES.DAT - aborted".
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

class ErrorStream : public testing::TestWithParam<Case> {};

TEST_P(ErrorStream, FailureLineIsOnStandardErrorAlone) {
  const Case& c = GetParam();
  TempDir dir;
  // The good packet and configuration must be in place before setUp runs, because setUp overwrites
  // them or changes their permissions.
  writePacket(dir, goodMessages(), testing_support::controlDat());
  settings(dir, "Log=N\r\n");
  Call call;
  c.setUp(dir, call);
  // Declared at this level so that the copy still exists while the program runs.
  testing_support::MsgsieveCopy copy;
  RunSpec spec;
  spec.program = call.useCopy ? copy.path() : testing_support::msgsievePath();
  spec.arguments = call.arguments;
  spec.directory = dir.path();
  spec.environment = call.environment;
  spec.fileSizeLimit = call.fileSizeLimit;

  int lock = -1;
  // The lock is taken here and not in the case's setUp because the descriptor has to stay open
  // during the run: a flock lasts only as long as its open file. The case is recognised by its
  // name, so renaming it in the table means changing it here too.
  if (std::string(c.name) == "DirectoryInUse") {
    lock = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // LOCK_NB makes a lock that is already held fail the test at once instead of hanging it. A
    // failed open is caught here as well, since flock rejects the handle -1.
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  }
  RunResult result = testing_support::runProgram(spec);
  if (lock >= 0) close(lock);

  EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
  std::string errors = c.errors;
  // The path is made canonical, with symbolic links resolved, to match the form in which the run
  // reports its configuration file. Only the first {dir} is replaced; no expected text holds more
  // than one.
  if (std::size_t at = errors.find("{dir}"); at != std::string::npos)
    errors.replace(at, 5, fs::canonical(dir.path()).string());
  EXPECT_EQ(result.errors, errors);
  EXPECT_EQ(result.console.find(words(errors)), std::string::npos) << result.console;
  // Searching backwards from position 0 can match only at the very start, so this demands that the
  // banner comes first, even when the run fails on its configuration.
  EXPECT_EQ(result.console.rfind("MSGSIEVE V1.10\r\n\n", 0), 0u) << result.console;
  // Standard output on its own ends in a whole line.
  EXPECT_TRUE(result.console.ends_with("\n")) << result.console;
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds the name of each new case.
INSTANTIATE_TEST_SUITE_P(Failures, ErrorStream, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
