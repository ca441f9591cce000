#include "run/archiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/options.h"
#include "run/work_files.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/run_program.h"
#include "tools/zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace zip_fixture;
using testing_support::ChangeDirectory;
using testing_support::MessagesDat;
using testing_support::MsgsieveCopy;
using testing_support::MessageSpec;
using testing_support::readMessages;
using testing_support::runInProcess;
using testing_support::runMsgsieve;

// The console's last line when the extract run fails. The reason goes to the error output, so
// tests compare the end of the console with this and the errors separately.
const std::string ExtractLine = "Extracting:            MESSAGES.DAT and CONTROL.DAT\r\n";
const std::string MoreInformation = "The file ZIP.LOG may give more information\r\n";
const std::string Finish = "Cleaning up:           Deleting work files.\r\n\r\nDone!\r\n";

// The reader's name, JOHN READER, is what makes a message personal, so it must match the To field
// in messagesDat. The 1 before the first conference is the number of conferences less one: 1
// stands for the two that follow, Main and Other.
const std::string ControlDat =
    "A BOARD\r\nTOWN\r\n555-1234\r\nTHE SYSOP\r\n00000,ABOARD\r\n01-01-1995,10:00:00\r\nJOHN READER\r\n\r\n"
    "0\r\n0\r\n1\r\n1\r\nMain\r\n2\r\nOther\r\n";

// Three messages: one to all in conference 1, one from a twit and one to
// the user in conference 2.
std::string messagesDat() {
  // Dropping the twit's message leaves two of the three, so a cleaned packet holds toAll at index
  // 0 and toUser at index 1. The end-to-end test relies on that order.
  MessageSpec toAll;
  toAll.number = "1";
  toAll.lines = {"Hello everybody"};
  MessageSpec fromTwit;
  fromTwit.number = "2";
  fromTwit.from = "LOUD MOUTH";
  fromTwit.conference = 2;
  fromTwit.lines = {"Noise"};
  MessageSpec toUser;
  toUser.number = "3";
  toUser.to = "JOHN READER";
  toUser.from = "A FRIEND";
  toUser.subject = "For you";
  toUser.conference = 2;
  toUser.lines = {"Personal words", "second line"};
  return MessagesDat().add(toAll).add(fromTwit).add(toUser).bytes();
}

// The index files are deliberately out of date, so a repack that kept them would show: 001.NDX has
// 10 bytes where one message needs 5, 099.NDX belongs to a conference without messages, and
// 002.NDX is absent though conference 2 has mail.
std::vector<Member> packetMembers() {
  return {{"MESSAGES.DAT", messagesDat()},
          {"CONTROL.DAT", ControlDat},
          {"PERSONAL.NDX", std::string(5, 'p'), false},
          {"001.NDX", std::string(10, '1')},
          {"099.NDX", std::string(5, '9')},
          {"DOOR.ID", "DOOR = TEST\r\n"}};
}

// The packet as three different writers make it.
enum class Writer { Python, InfoZip, OwnPkzip };

// Returns void because ASSERT_EQ needs it. A failed assertion leaves only this function, and the
// calling test goes on without a usable packet.
void writePacket(const std::string& directory, const std::string& packet, Writer writer) {
  auto members = packetMembers();
  if (writer == Writer::Python) return writeZip(directory, packet, members);
  TempDir files;
  std::vector<std::string> arguments;
  for (auto& m : members) {
    files.write(m.name, m.bytes);
    arguments.push_back(m.name);
  }
  // The archiver runs inside the directory of the loose files, so that members are stored under
  // bare names. A relative archive path would be resolved there instead of against the test's own
  // directory.
  std::string archive = fs::absolute(fs::path(directory) / packet).string();
  RunResult made;
  if (writer == Writer::InfoZip) {
    // Options and archive name go in front of the member names already collected, since zip takes
    // the first name as the archive.
    arguments.insert(arguments.begin(), {"-q", "-X", archive});
    made = runCommand("/usr/bin/zip", files.path(), arguments);
  } else {
    arguments.insert(arguments.begin(), archive);
    made = runTool("pkzip", files.path(), arguments);
  }
  ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// The execute bit is what lets the program start the script in place of an archiver; a file
// written without it could not be run.
void writeScript(const std::string& path, const std::string& body) {
  testing_support::writeFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

// The size test must come first: with a text of 2 characters and an end of 3, the subtraction
// would wrap round to a huge position and compare would throw.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Takes a copy, so the caller's list keeps its order. Tests use it where the order of members in
// the archive does not matter.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ArchiverRuns, CleanAndRepackAPacketEndToEnd) {
  struct Case {
    const char* name;
    Writer writer;
    std::string configuration;
    std::string argument;
    std::string packetDirectory;
    std::vector<std::string> members;
  };
  // Already in sorted order, as it is compared with sorted(). 099.NDX is missing because no
  // message belongs to conference 99, and 002.NDX is new, made for the message to the user.
  const std::vector<std::string> withIndexes{"001.NDX",     "002.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT",
                                             "PERSONAL.NDX"};
  const Case cases[] = {
      {"python", Writer::Python, "", "", "", withIndexes},
      {"info-zip, maximum compression", Writer::InfoZip, "Packtype=x\r\n", "", "", withIndexes},
      {"own pkzip, no indexes", Writer::OwnPkzip, "Ndxfiles=N\r\nPacktype=0\r\n", "", "",
       {"CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT"}},
      {"packet in another directory", Writer::Python, "", "sub/*.qwk", "sub", withIndexes},
  };
  for (auto& c : cases) {
    TempDir dir;
    std::string where = c.packetDirectory.empty() ? dir.path() : dir.file(c.packetDirectory);
    fs::create_directories(where);
    writePacket(where, "PACKET.QWK", c.writer);
    std::string packet = where + "/PACKET.QWK";
    // The stamp is set after the packet is written, as writing would change it, and read back so
    // that the comparison after the run uses the value the file system really stored.
    setStamp(packet, 72);
    auto stampBefore = stampOf(packet);
    auto original = testing_support::readFile(packet);
    dir.write("MSGSIEVE.CFG", "Log=None\r\nTwit=LOUD MOUTH\r\n" + c.configuration);

    // With no argument the vector is empty, not a vector holding an empty string, so the program
    // has to find the packet itself. The pattern case also shows that *.qwk in lower case finds
    // PACKET.QWK.
    auto result = runMsgsieve(dir.path(), c.argument.empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{c.argument});
    ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.console << result.errors;
    EXPECT_TRUE(endsWith(result.console, Finish)) << c.name;

    EXPECT_EQ(sorted(memberNames(where, "PACKET.QWK")), c.members) << c.name;
    EXPECT_EQ(memberBytes(where, "PACKET.QWK", "CONTROL.DAT"), ControlDat);
    EXPECT_EQ(memberBytes(where, "PACKET.QWK", "DOOR.ID"), "DOOR = TEST\r\n");
    auto messages = readMessages(memberBytes(where, "PACKET.QWK", "MESSAGES.DAT"));
    // Must stop the test on a wrong count, since messages[1] is read next. The To field is
    // compared over 11 characters, the length of JOHN READER, which leaves out its padding.
    ASSERT_EQ(messages.size(), 2u) << c.name;
    EXPECT_EQ(messages[1].to().substr(0, 11), "JOHN READER");
    if (c.members == withIndexes) {
      EXPECT_EQ(memberBytes(where, "PACKET.QWK", "001.NDX").size(), 5u);
      EXPECT_EQ(memberBytes(where, "PACKET.QWK", "PERSONAL.NDX").size(), 5u);
    }
    EXPECT_EQ(stampOf(packet), stampBefore) << c.name << ": the packet keeps its date";

    // No work file is left; the backup holds the packet as it came.
    std::vector<std::string> left{"MSGSIEVE.CFG", "PACKET.BAK", "PACKET.QWK"};
    // With the packet in sub, the starting directory shows only that directory and the
    // configuration. The backup is then looked for beside the packet, not where the program was
    // started.
    if (!c.packetDirectory.empty()) left = {"MSGSIEVE.CFG", "sub"};
    EXPECT_EQ(dir.list(), left) << c.name;
    EXPECT_EQ(testing_support::readFile(where + "/PACKET.BAK"), original) << c.name;
  }
}

TEST(ArchiverRuns, NoPkunzipAnywhereEndsTheRunAndLeavesAnEmptyZipLog) {
  TempDir dir, emptyPath;
  // The copy has helper and program directories of its own, so with PATH pointing at an empty
  // directory no installed pkunzip can be found. The old text in ZIP.LOG shows that the log is
  // emptied even though no archiver starts.
  MsgsieveCopy copy;
  dir.write("PACKET.QWK", "not even a zip");
  dir.write("ZIP.LOG", "left by an earlier run");
  auto result = runMsgsieve(dir.path(), {}, {{"PATH", emptyPath.path()}}, copy.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(endsWith(result.console, ExtractLine)) << result.console;
  EXPECT_EQ(result.errors, "\r\nPKUNZIP execution failed: No such file or directory\n");
  EXPECT_EQ(dir.read("ZIP.LOG"), "");
}

TEST(ArchiverRuns, ReadOnlyZipLogCannotBeCreated) {
  TempDir dir;
  writePacket(dir.path(), "PACKET.QWK", Writer::Python);
  // The lower-case name shows that an existing log is found whatever its case; otherwise a new
  // ZIP.LOG could be created beside it and the run would go on. The test needs an ordinary user,
  // as root may write to a read-only file.
  dir.write("zip.log", "");
  fs::permissions(dir.file("zip.log"), fs::perms::owner_read, fs::perm_options::replace);
  auto result = runMsgsieve(dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(endsWith(result.console, ExtractLine)) << result.console;
  EXPECT_EQ(result.errors, "Zip Log file could not be created: Permission denied\n");
  EXPECT_FALSE(dir.exists("MESSAGES.DAT"));
}

// Each stand-in names itself in ZIP.LOG and fails, so the run stops there.
// A program in the current directory is the user's file, not ours: a
// pkunzip planted there, or a PKUNZIP.EXE left from DOS days, is not run.
TEST(ArchiverRuns, OnlyOurOwnHelpersAreRunInTheirOrder) {
  struct Case {
    const char* name;
    // "cwd/NAME", "libexec/NAME" (MSGSIEVE_LIBEXEC), "helpers/NAME" (the
    // program's ../libexec/msgsieve), "beside/NAME" (the program's own
    // directory), "a/NAME" or "b/NAME" (on PATH); "-" after the name: not
    // executable
    std::vector<std::string> files;
    std::string chosen;  // empty: none is run
    std::string path = "a:b";
    bool namesLibexec = false;  // MSGSIEVE_LIBEXEC names libexec
  };
  const Case cases[] = {
      {"not a pkunzip in the current directory", {"cwd/pkunzip", "helpers/pkunzip"}, "helpers/pkunzip"},
      {"nor a PKUNZIP.EXE there", {"cwd/PKUNZIP.EXE", "a/pkunzip"}, "a/pkunzip"},
      {"MSGSIEVE_LIBEXEC first", {"libexec/pkunzip", "cwd/pkunzip", "helpers/pkunzip"}, "libexec/pkunzip", "a:b", true},
      {"then the helpers' directory", {"helpers/PkUnZip", "beside/pkunzip", "a/pkunzip"}, "helpers/PkUnZip"},
      {"then beside the program", {"beside/pkunzip", "a/pkunzip"}, "beside/pkunzip"},
      {"one that cannot be run is passed over", {"helpers/pkunzip-", "beside/pkunzip"}, "beside/pkunzip"},
      {"PATH in its order", {"b/pkunzip", "a/pkunzip"}, "a/pkunzip"},
      {"the current directory where PATH names it", {"cwd/pkunzip", "b/pkunzip"}, "cwd/pkunzip", "a:.:b"},
#if !defined(__CYGWIN__) && !defined(_WIN32)
      {"no .EXE where it cannot be a program", {"a/PKUNZIP.EXE", "b/pkunzip.com"}, ""},
#endif
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, a, b, libexec;
    MsgsieveCopy copy;
    dir.write("PACKET.QWK", "packet");
    auto place = [&](const std::string& file) {
      std::string where = file.substr(0, file.find('/'));
      std::string base = where == "cwd"       ? dir.path()
                         : where == "libexec" ? libexec.path()
                         : where == "helpers" ? copy.helperDir()
                         : where == "beside"  ? copy.binDir()
                         : where == "a"       ? a.path()
                                              : b.path();
      return base + file.substr(file.find('/'));
    };
    for (auto file : c.files) {
      bool executable = file.back() != '-';
      if (!executable) file.pop_back();
      writeScript(place(file), "echo " + file + " \"$@\"\nexit 12\n");
      if (!executable) fs::permissions(place(file), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    // The case's PATH, its entries a and b the directories of those names.
    std::string path;
    for (std::size_t start = 0; start <= c.path.size();) {
      std::size_t end = std::min(c.path.find(':', start), c.path.size());
      const std::string entry = c.path.substr(start, end - start);
      path += (path.empty() ? "" : ":") + (entry == "a" ? a.path() : entry == "b" ? b.path() : entry);
      start = end + 1;
    }
    std::map<std::string, std::string> environment{{"PATH", path}};
    if (c.namesLibexec) environment["MSGSIEVE_LIBEXEC"] = libexec.path();
    auto result = runMsgsieve(dir.path(), {}, environment, copy.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(endsWith(result.console, ExtractLine)) << result.console;
    if (c.chosen.empty()) {
      EXPECT_EQ(result.errors, "\r\nPKUNZIP execution failed: No such file or directory\n");
      EXPECT_EQ(dir.read("ZIP.LOG"), "");
      continue;
    }
    EXPECT_EQ(result.errors,
              "\r\nPKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = 12\r\n" + MoreInformation);
    EXPECT_EQ(dir.read("ZIP.LOG"), c.chosen + " -o -- PACKET.QWK messages.dat control.dat\n");
  }
}

// After an archiver's return code, its own last error lines from ZIP.LOG
// (those that begin with its name, at most three, as they are), on
// standard error and at the end of the run log.
TEST(ArchiverRuns, FailedRunIsFollowedByTheArchiversOwnErrorLines) {
  struct Case {
    const char* name;
    std::string packet;      // the packet's bytes; empty: the usual packet
    const char* tool;        // the stand-in's name, in MSGSIEVE_LIBEXEC; nullptr: none
    std::string standIn;     // its shell lines
    std::string returnLine;  // the line for its return code
    std::string reasons;
  };
  const std::string extraction = "PKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = ";
  const Case cases[] = {
      {"not a ZIP archive", "a download cut short", nullptr, "", extraction + "3\r\n",
       "pkunzip: PACKET.QWK: not a ZIP archive\n"},
      {"the last three of its own lines", "", "pkunzip",
       "echo 'Inflating: MESSAGES.DAT'\necho 'pkunzip: one' >&2\necho 'pkunzip: two'\n"
       "echo 'pkzip: not its own' >&2\necho 'pkunzip: three' >&2\nprintf 'pkunzip: four\\r\\n'\n"
       "printf 'pkunzip: five'\nexit 9\n",
       extraction + "9\r\n", "pkunzip: three\npkunzip: four\r\npkunzip: five\n"},
      {"the replacing run", "", "pkzip",
       "echo 'Deleting: MESSAGES.DAT'\necho 'pkzip: PACKET.QWK: cannot write' >&2\nexit 6\n",
       "PKZIP could not replace MESSAGES.DAT: Return code = 6\r\n", "pkzip: PACKET.QWK: cannot write\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, libexec;
    if (c.packet.empty())
      writePacket(dir.path(), "PACKET.QWK", Writer::Python);
    else
      dir.write("PACKET.QWK", c.packet);
    dir.write("MSGSIEVE.CFG", "Log=O\r\nBackup=N\r\n");
    if (c.tool) writeScript(libexec.file(c.tool), c.standIn);
    auto result = runMsgsieve(dir.path(), {}, {{"MSGSIEVE_LIBEXEC", libexec.path()}});
    EXPECT_EQ(result.exitCode, 1);
    const std::string errors = "\r\n" + c.returnLine + c.reasons + MoreInformation;
    EXPECT_EQ(result.errors, errors);
    std::string inLog;
    for (std::size_t i = 0; i < errors.size(); ++i)
      inLog += errors[i] == '\n' && (i == 0 || errors[i - 1] != '\r') ? std::string("\r\n") : std::string(1, errors[i]);
    EXPECT_TRUE(endsWith(dir.read("msgsieve.log"), "\r\n" + inLog)) << dir.read("msgsieve.log");
  }
}

// Without TZ the archivers would read the system's zone file again for
// every stamp they convert: they get TZ naming it. A TZ of the user's own
// reaches them as it is.
TEST(ArchiverRuns, ArchiversGetTheSystemsZoneInTzWhenItIsUnset) {
  struct Case {
    const char* tz;  // "" for unset
    const char* seen;
  };
  const Case cases[] = {{"", ":/etc/localtime"}, {"America/New_York", "America/New_York"}, {":UTC", ":UTC"}};
  for (const Case& c : cases) {
    TempDir dir, libexec;
    writePacket(dir.path(), "PACKET.QWK", Writer::Python);
    writeScript(libexec.file("pkunzip"), "printf '%s' \"${TZ-unset}\" > TZ.SEEN\nexit 12\n");
    auto result = runMsgsieve(dir.path(), {}, {{"TZ", c.tz}, {"MSGSIEVE_LIBEXEC", libexec.path()}});
    EXPECT_EQ(result.exitCode, 1) << c.tz << result.console;
    EXPECT_EQ(dir.read("TZ.SEEN"), c.seen) << c.tz;
  }
}

// The helpers' directory is found from where the program file really is:
// the one beside a symbolic link to it is not looked at.
TEST(ArchiverRuns, HelpersAreFoundBesideTheProgramAsResolvedThroughALink) {
  TempDir dir, linkTree;
  MsgsieveCopy copy;
  dir.write("PACKET.QWK", "packet");
  writeScript(copy.helperDir() + "/pkunzip", "echo resolved \"$@\"\nexit 12\n");
  fs::create_directories(linkTree.file("bin"));
  fs::create_directories(linkTree.file("libexec/msgsieve"));
  // Uses another word and another exit code than the real helper, so a run that looked beside the
  // link would be visible in ZIP.LOG.
  writeScript(linkTree.file("libexec/msgsieve/pkunzip"), "echo link \"$@\"\nexit 13\n");
  fs::create_symlink(copy.path(), linkTree.file("bin/msgsieve"));
  auto result = runMsgsieve(dir.path(), {}, {}, linkTree.file("bin/msgsieve"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(dir.read("ZIP.LOG"), "resolved -o -- PACKET.QWK messages.dat control.dat\n");
}

// The handle the run holds the packet by has no fixed number.
std::string withHandleShown(std::string log) {
  std::size_t at = log.find("--archive-fd=");
  if (at == std::string::npos) return log;
  std::size_t digits = at + std::string("--archive-fd=").size();
  std::size_t end = log.find_first_not_of("0123456789", digits);
  return log.replace(digits, end - digits, "N");
}

// The strip and the pack are one pkzip run, after both console lines; its
// failure is the pack run's, and the packet stays as it was.
TEST(ArchiverRuns, ReplaceRunFollowsPacktypeAndNdxfilesAndItsFailureLeavesThePacket) {
  struct Case {
    std::string configuration;
    std::string consoleLines;
    std::string arguments;
  };
  const std::string strip = "Stripping old packet:  PACKET.QWK\r\n";
  const std::string leftOut = "-x *.ndx -x messages.dat --archive-fd=N --leased -- PACKET.QWK messages.dat";
  const Case cases[] = {
      {"", strip + "Packing:               MESSAGES.DAT and *.NDX\r\n", "-k -j " + leftOut + " @ziplist.ndx"},
      {"Packtype=x\r\nNdxfiles=N\r\n", strip + "Packing:               MESSAGES.DAT\r\n", "-k -j -ex " + leftOut},
      {"Packtype=S\r\n", strip + "Packing:               MESSAGES.DAT and *.NDX\r\n",
       "-k -j -es " + leftOut + " @ziplist.ndx"},
  };
  for (auto& c : cases) {
    TempDir dir, fake;
    MsgsieveCopy copy;
    writePacket(dir.path(), "PACKET.QWK", Writer::Python);
    auto original = dir.read("PACKET.QWK");
    dir.write("MSGSIEVE.CFG", "Log=None\r\nBackup=N\r\n" + c.configuration);
    writeScript(fake.file("pkzip"), "echo pkzip \"$@\"\nexit 12\n");
    auto result =
        runMsgsieve(dir.path(), {}, {{"PATH", fake.path() + ":" + testing_support::helperDir()}}, copy.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(endsWith(result.console, c.consoleLines)) << result.console;
    EXPECT_EQ(result.errors, "\r\nPKZIP could not replace MESSAGES.DAT: Return code = 12\r\n" + MoreInformation);
    EXPECT_EQ(withHandleShown(dir.read("ZIP.LOG")),
              "Inflating: MESSAGES.DAT\nInflating: CONTROL.DAT\npkzip " + c.arguments + "\n");
    EXPECT_EQ(dir.read("PACKET.QWK"), original);
    EXPECT_TRUE(dir.exists("MESSAGES.DAT"));
  }
}

// The archivers get "--" before the packet's name: a packet whose name
// begins with "-" (given after "--", or with its directory) goes through
// all three runs as a packet.
TEST(ArchiverRuns, PacketNamedLikeAnOptionIsAPacket) {
  struct Case {
    const char* packet;
    std::vector<std::string> arguments;
    std::string shown;
  };
  // Both -o and -h would read as switches if passed bare. The console shows the name in upper
  // case, while the file keeps its own case, as the directory listing below checks.
  const Case cases[] = {
      {"-d.qwk", {"--", "-d.qwk"}, "-D.QWK"}, {"-o", {"--", "-o"}, "-O"}, {"-h", {"./-h"}, "./-H"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.packet);
    TempDir dir;
    writePacket(dir.path(), c.packet, Writer::Python);
    dir.write("MSGSIEVE.CFG", "Log=None\r\nBackup=N\r\nTwit=Loud Mouth\r\n");
    auto result = runMsgsieve(dir.path(), c.arguments);
    ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
    EXPECT_NE(result.console.find("Processing packet:     " + c.shown + "\r\n"), std::string::npos) << result.console;
    EXPECT_TRUE(endsWith(result.console, Finish)) << result.console;
    // The ./ keeps the name from beginning with a dash when the packet is read back.
    EXPECT_EQ(readMessages(memberBytes(dir.path(), std::string("./") + c.packet, "MESSAGES.DAT")).size(), 2u);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{c.packet, "MSGSIEVE.CFG"}));
  }
}

// The clean-up removes what the journal names: after a complete pass,
// MESSAGES.DAT and the index files that ZIPLIST.NDX lists, each recorded.
class DeleteWorkFiles : public testing::Test {
 protected:
  // Options are shared by the whole process, so they are reset before and after each test. 001.ND
  // is a decoy: it would vanish if a name were cut one character short.
  void SetUp() override {
    resetOptions();
    for (auto name : {"ZIP.LOG", "MESSAGES.DAT", "CONTROL.DAT", "PERSONAL.NDX", "001.NDX", "002.NDX", "001.ND"})
      dir.write(name, "x");
  }
  void TearDown() override { resetOptions(); }
  // The files left once the pass's files are recorded and deleted.
  std::vector<std::string> afterDeleting(bool ndxfiles) {
    // The work file functions use names relative to the current directory, so this object has to
    // live until the call has finished. Exit code -1 means that the function returned without
    // ending the run.
    ChangeDirectory into(dir.path());
    EXPECT_EQ(runInProcess([ndxfiles] { deleteWorkFiles(recordWorkFiles(ndxfiles, {})); }).exitCode, -1);
    return dir.list();
  }
  TempDir dir;
};

TEST_F(DeleteWorkFiles, DeletesEveryFileZipListNames) {
  // ZIPLIST.NDX and ZIP.LOG go along with the files listed. CONTROL.DAT stays, as it is neither in
  // the list nor recorded here.
  dir.write("ZIPLIST.NDX", "PERSONAL.NDX\r\n001.NDX\r\n002.NDX\r\n");
  EXPECT_EQ(afterDeleting(true), (std::vector<std::string>{"001.ND", "CONTROL.DAT"}));
}

// The last name counts whole even without a line end after it.
TEST_F(DeleteWorkFiles, LastLineWithoutLineEndNamesTheWholeFile) {
  // If the reader dropped the last character along with a line end it expected, 001.ND would be
  // deleted and 001.NDX left. 002.NDX stays because the list does not name it.
  dir.write("ZIPLIST.NDX", "PERSONAL.NDX\r\n001.NDX");
  EXPECT_EQ(afterDeleting(true), (std::vector<std::string>{"001.ND", "002.NDX", "CONTROL.DAT"}));
}

TEST_F(DeleteWorkFiles, WithoutNdxfilesZipListIsNotRead) {
  dir.write("ZIPLIST.NDX", "PERSONAL.NDX\r\n");
  // Only ZIP.LOG and MESSAGES.DAT go. Even PERSONAL.NDX, which the list names, is left.
  EXPECT_EQ(afterDeleting(false),
            (std::vector<std::string>{"001.ND", "001.NDX", "002.NDX", "CONTROL.DAT", "PERSONAL.NDX", "ZIPLIST.NDX"}));
}

// A ZIPLIST.NDX that names anything but an index file of the run stops the
// run before anything is recorded or deleted.
TEST_F(DeleteWorkFiles, ZipListNamingOtherFilesStopsTheRun) {
  // Each list opens with a valid name, so one good line must not be enough. The second or third is
  // a path, a file that is no index, a number with a zero too many, a repeated name, or 65536, one
  // above the largest 16-bit number.
  const char* lists[] = {"PERSONAL.NDX\r\n../outside\r\n", "PERSONAL.NDX\r\n/etc/passwd\r\n",
                         "PERSONAL.NDX\r\nCONTROL.DAT\r\n", "PERSONAL.NDX\r\n0001.NDX\r\n",
                         "PERSONAL.NDX\r\n001.NDX\r\n001.NDX\r\n", "PERSONAL.NDX\r\n65536.NDX\r\n"};
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    dir.write("ZIPLIST.NDX", list);
    ChangeDirectory into(dir.path());
    auto result = runInProcess([] { deleteWorkFiles(recordWorkFiles(true, {})); });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.console.find("ZIPLIST.NDX names "), std::string::npos) << result.console;
    // 001.NDX is there from SetUp and must outlast every list, including the one that names it
    // twice.
    EXPECT_TRUE(dir.exists("001.NDX"));
    EXPECT_TRUE(dir.exists("ZIPLIST.NDX"));
  }
}

// What a pass cut short made: ZIPLIST.NDX unrecorded, its index files
// removed only where they have the form the run gives them.
TEST_F(DeleteWorkFiles, ListOfAPassCutShortTakesOnlyIndexFileNames) {
  // Here the bad lines are skipped instead of stopping the run: PERSONAL.NDX and 001.NDX go, while
  // 001.ND stays although it is listed. CONTROL.DAT goes too, unlike after a complete pass, and
  // 002.NDX stays because it is not listed.
  dir.write("ZIPLIST.NDX", "PERSONAL.NDX\r\n001.NDX\r\n001.ND\r\nCONTROL.DAT\r\n../x\r\n");
  ChangeDirectory into(dir.path());
  EXPECT_EQ(runInProcess([] { deleteWorkFiles(filesMadeBeforePass(true, {})); }).exitCode, -1);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"001.ND", "002.NDX"}));
}

}  // namespace

namespace {

// Just before the archiver reads it, ZIPLIST.NDX is not the list the run
// recorded (something put another file there): that file is kept under
// another name, said so, and the run's own list is written again from its
// records; the run goes on.
TEST_F(DeleteWorkFiles, ZipListNotTheRunsOwnIsSetAsideAndWrittenAgain) {
  const std::string list = "PERSONAL.NDX\r\n001.NDX\r\n002.NDX\r\n";
  dir.write("ZIPLIST.NDX", list);
  ChangeDirectory into(dir.path());
  for (const char* planted : {"PERSONAL.NDX\r\n../outside\r\n", "PERSONAL.NDX\r\n001.NDX\r\n", ""}) {
    SCOPED_TRACE(planted);
    WorkFiles files;
    ASSERT_EQ(runInProcess([&files] { files = recordWorkFiles(true, {}); }).exitCode, -1);
    dir.write("ZIPLIST.NDX", planted);
    auto result = runInProcess([&files] { checkZipList(files); });
    EXPECT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(result.console, "ZIPLIST.NDX is not the list of index files this run made; it is kept as ZIPLIST.N01\r\n");
    EXPECT_EQ(dir.read("ZIPLIST.N01"), planted);
    EXPECT_EQ(dir.read("ZIPLIST.NDX"), list);
    std::filesystem::remove(dir.file("ZIPLIST.N01"));
  }
}

}  // namespace
