// The dry run, end to end: the run's steps up to the pass on copies in a
// scratch directory under $TMPDIR, a summary whose figures are those a real
// run's log shows, and nothing changed: not the packet, its backup, the
// journal, the working directory or the configured log, not a time stamp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "robustness/robustness_fixture.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/zip_python.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MessageSpec;
using testing_support::MessagesDat;
using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

const std::string DryBanner = "MSGSIEVE V1.10 (dry run)\r\n\n";
const std::string ColumnTitles = "Conference  Messages      Kept     Twits Duplicates Readdressed  Stripped\r\n";

// Everything a directory holds, and the directory itself: names, bytes,
// modes and modification times to the nanosecond.
std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  auto describe = [](const fs::path& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return std::string("gone");
    // Put together by appending: GCC 12 at -O3 warns of the chain of +.
    std::string text = std::to_string(status.st_mode);
    text.append(" ").append(std::to_string(status.st_mtim.tv_sec));
    text.append(".").append(std::to_string(status.st_mtim.tv_nsec));
    if (S_ISREG(status.st_mode)) text.append(" ").append(testing_support::readFile(path.string()));
    return text;
  };
  entries["."] = describe(directory);
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    entries[fs::relative(entry.path(), directory).string()] = describe(entry.path());
  return entries;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The figures of one conference (or the total): messages, kept, twits,
// duplicates, readdressed, stripped.
using Figures = std::array<unsigned, 6>;

// The summary's rows by their first column.
std::map<std::string, Figures> summaryRows(const std::string& console) {
  std::map<std::string, Figures> rows;
  std::size_t start = console.find(ColumnTitles);
  if (start == std::string::npos) return rows;
  for (const std::string& line : linesOf(console.substr(start + ColumnTitles.size()))) {
    std::istringstream in(line);
    std::string label;
    Figures figures;
    if (!(in >> label)) break;
    for (unsigned& figure : figures)
      if (!(in >> figure)) return rows;
    rows[label] = figures;
    if (label == "Total") break;
  }
  return rows;
}

// The same figures counted from a run log's lines: each message's
// conference line, then its twit, readdressing, Internet header and
// duplicate lines.
std::map<std::string, Figures> logRows(const std::string& log) {
  std::map<std::string, Figures> rows;
  Figures* current = nullptr;
  Figures total{};
  auto count = [&](int column) {
    ++(*current)[column];
    ++total[column];
  };
  for (const std::string& line : linesOf(log)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("^Conference Number: (\\d+)"))) {
      current = &rows[m[1].str()];
      count(0);
      count(1);
    } else if (!current) {
      continue;
    } else if (line.find("*****   Twit!   Message Deleted") == 0) {
      count(2);
      --(*current)[1];
      --total[1];
    } else if (line.find("*****   Duplicate of message number") == 0) {
      count(3);
      --(*current)[1];
      --total[1];
    } else if (line.find("*****   Readdressed to ") == 0) {
      count(4);
    } else if (line.find("***   Internet Headers Found") == 0) {
      count(5);
    } else if (line.find("***   Personal Message - Headers Not Stripped") == 0) {
      --(*current)[5];
      --total[5];
    }
  }
  rows["Total"] = total;
  return rows;
}

std::string masked(const std::string& log) {
  return std::regex_replace(log, std::regex(R"(MSGSIEVE run on \d+/\d+/\d+ at \d+:\d+:\d+)"), "MSGSIEVE run on ...");
}

RunResult sieve(const std::string& directory, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment) {
  RunSpec spec;
  spec.program = testing_support::msgsievePath();
  spec.arguments = arguments;
  spec.directory = directory;
  spec.environment = environment;
  spec.timeoutSeconds = 120;
  return testing_support::runProgram(spec);
}

constexpr char EarlierLog[] = "An earlier run's log.\r\n";
constexpr char Packet[] = "PACKET.QWK";

// A generated packet of 300 messages with every feature on but the alias
// readdressing (which the log does not show): twits, duplicates, headers
// stripped and kept, mail to ALL readdressed; an earlier backup, log and
// the configuration beside it.
void placeGeneratedPacket(const TempDir& dir) {
  TempDir files;
  robustness::generatePacketFiles(files.path(), 300, 1995, 3);
  robustness::writePacket(dir.file(Packet), robustness::generatedMembers(files.path()));
  dir.write("MSGSIEVE.CFG", testing_support::readFile(files.file("MSGSIEVE.CFG")) + "Readdress = N\r\n");
  dir.write("PACKET.BAK", "an earlier backup");
  dir.write("msgsieve.log", EarlierLog);
}

TEST(DryRun, ChangesNothingAndCountsWhatARunsLogShows) {
  TempDir dir, scratchParent, logDir;
  placeGeneratedPacket(dir);
  const auto before = snapshot(dir.path());
  const std::string dryLog = logDir.file("dry.log");

  RunResult dry = sieve(dir.path(), {"--dry-run", "--log=" + dryLog, Packet}, {{"TMPDIR", scratchParent.path()}});
  ASSERT_EQ(dry.exitCode, 0) << dry.console << dry.errors;
  EXPECT_EQ(dry.errors, "");
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(scratchParent.path())) << "the scratch directory is left";

  // A real run on a copy: its console up to the count line is the dry
  // run's, its log the dry run's log, its log's figures the summary's.
  TempDir copy;
  // With their times: the log shows the packet's stamp.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string target = copy.file(entry.path().filename().string());
    fs::copy(entry.path(), target);
    fs::last_write_time(target, fs::last_write_time(entry.path()));
  }
  RunResult real = sieve(copy.path(), {Packet}, {});
  ASSERT_EQ(real.exitCode, 0) << real.console << real.errors;
  const std::string banner = "MSGSIEVE V1.10\r\n\n";
  const std::string countLine = " message(s) had internet headers\r\n";
  ASSERT_TRUE(dry.console.starts_with(DryBanner)) << dry.console;
  ASSERT_NE(dry.console.find(countLine), std::string::npos) << dry.console;
  ASSERT_NE(real.console.find(countLine), std::string::npos) << real.console;
  auto untilCount = [&](const std::string& console, std::size_t start) {
    return console.substr(start, console.find(countLine) + countLine.size() - start);
  };
  EXPECT_EQ(untilCount(dry.console, DryBanner.size()), untilCount(real.console, banner.size()));
  const std::string realLog = copy.read("msgsieve.log").substr(std::string(EarlierLog).size());
  EXPECT_EQ(masked(testing_support::readFile(dryLog)), masked(realLog));

  const auto rows = summaryRows(dry.console);
  const auto expected = logRows(realLog);
  EXPECT_EQ(rows, expected) << dry.console;
  ASSERT_EQ(rows.count("Total"), 1u);
  for (int column : {2, 3, 4, 5}) EXPECT_GT(rows.at("Total")[column], 0u) << "column " << column << " is not tried";
  EXPECT_NE(dry.console.find("and with the packet:\r\n  make the backup file PACKET.BAK\r\n"
                             "  repack PACKET.QWK with the new MESSAGES.DAT and *.NDX\r\n"),
            std::string::npos)
      << dry.console;
}

// Without --log the dry run writes no log at all, and its summary is the
// whole of what follows the pass, byte for byte: readdressing to an alias
// counts too, a message once under each figure that applies to it.
TEST(DryRun, SummaryOfASmallPacket) {
  auto message = [](std::uint16_t conference, const std::string& from, const std::string& to,
                    const std::vector<std::string>& lines) {
    MessageSpec m;
    m.conference = conference;
    m.from = from;
    m.to = to;
    m.lines = lines;
    return m;
  };
  const std::vector<std::string> gatewayed = {"From: dave@example.org", "Path: news!example", "", "Text"};
  MessagesDat dat;
  dat.add(message(1, "ALICE", "ALL", {"Hello"}))                  // readdressed to the conference
      .add(message(1, "BAD GUY", "ALICE", {"Noise"}))             // twit
      .add(message(2, "BOB", "THE NIGHT OWL", {"For the owl"}))  // readdressed to the user
      .add(message(2, "GATEWAY", "ALL", gatewayed))               // readdressed, stripped
      .add(message(2, "GATEWAY", "ALL", gatewayed));              // the same again: a duplicate
  TempDir dir, scratchParent;
  testing_support::writeZip(dir.file(Packet), {{"MESSAGES.DAT", dat.bytes()},
                                               {"CONTROL.DAT", testing_support::controlDat()}});
  dir.write("MSGSIEVE.CFG",
            "Backup=N\r\nNdxfiles=N\r\nAll2Conf=Y\r\nReaddress=Y\r\nAlias=The Night Owl\r\nTwit=Bad Guy\r\n"
            "Keep=From:\r\n");
  const auto before = snapshot(dir.path());
  RunResult dry = sieve(dir.path(), {"-n"}, {{"TMPDIR", scratchParent.path()}});
  ASSERT_EQ(dry.exitCode, 0) << dry.console << dry.errors;
  EXPECT_TRUE(dry.console.ends_with(
      "Processing messages:   2 message(s) had internet headers\r\n"
      "\r\n"
      "Dry run: nothing was changed. What a run would do with the messages:\r\n" +
      ColumnTitles +
      "         1         2         1         1          0           1         0\r\n"
      "         2         3         2         0          1           3         2\r\n"
      "     Total         5         3         1          1           4         2\r\n"
      "and with the packet:\r\n"
      "  repack PACKET.QWK with the new MESSAGES.DAT\r\n"))
      << dry.console;
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(scratchParent.path()));
}

// A failure ends the dry run as it ends a run on the same input, with the
// same message and exit code; the scratch directory goes all the same, and
// so it does when the run is ended by a signal.
TEST(DryRun, FailsAsARunWouldAndLeavesNoScratch) {
  MessageSpec truncated;
  truncated.lines = {"Text"};
  truncated.blockCount = 4;
  struct Case {
    const char* what;
    std::string messages;    // MESSAGES.DAT of the packet
    std::string pkunzip;     // a stand-in in the working directory, or none
    int exitCode;            // of the dry run
    std::string errors;      // of the dry run
  };
  const std::string realPkunzip = testing_support::helperDir() + "/pkunzip";
  const Case cases[] = {
      {"bad data", MessagesDat().add(truncated).bytes(), "", 1, " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n"},
      {"failed extraction", MessagesDat().bytes(), "exit 9\n", 1,
       "\r\nPKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = 9\r\n"
       "The file ZIP.LOG may give more information\r\n"},
      // The archiver from the working directory, as a run there would take
      // it (MSGSIEVE_LIBEXEC=. in both).
      {"ended by SIGTERM", MessagesDat().bytes(), "kill -TERM $PPID\nsleep 1\n", 128 + SIGTERM,
       "\r\nInterrupted - nothing was changed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, scratchParent;
    testing_support::writeZip(dir.file(Packet),
                              {{"MESSAGES.DAT", c.messages}, {"CONTROL.DAT", testing_support::controlDat()}});
    dir.write("MSGSIEVE.CFG", "Log=A\r\n");
    dir.write("msgsieve.log", EarlierLog);
    if (!c.pkunzip.empty()) {
      dir.write("pkunzip", "#!/bin/sh\n" + c.pkunzip);
      fs::permissions(dir.file("pkunzip"), fs::perms::owner_all);
    }
    const auto before = snapshot(dir.path());
    RunResult dry =
        sieve(dir.path(), {"--dry-run"}, {{"TMPDIR", scratchParent.path()}, {"MSGSIEVE_LIBEXEC", "."}});
    EXPECT_EQ(dry.exitCode, c.exitCode) << dry.console << dry.errors;
    EXPECT_EQ(dry.errors, c.errors);
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_TRUE(fs::is_empty(scratchParent.path())) << "the scratch directory is left";
    if (c.exitCode != 1) continue;
    RunResult real = sieve(dir.path(), {}, {{"MSGSIEVE_LIBEXEC", "."}});
    EXPECT_EQ(real.exitCode, dry.exitCode);
    EXPECT_EQ(real.errors, dry.errors);
  }
}

// A dry run takes no lock that a run could meet: a run started while a dry
// run is under way (here by the dry run's own pkunzip, from the working
// directory, which MSGSIEVE_LIBEXEC names) goes ahead. A directory that another run holds stops the dry
// run as it stops a run.
TEST(DryRun, TakesNoLockAndMeetsAnotherRunsAsARunWould) {
  TempDir dir, scratchParent, record;
  placeGeneratedPacket(dir);
  const std::string nested = record.file("nested");
  dir.write("pkunzip", "#!/bin/sh\n"
                       "if [ -z \"$NESTED\" ]; then (cd '" + dir.path() + "' && NESTED=1 '" +
                           testing_support::msgsievePath() + "' >/dev/null 2>&1; echo $? > '" + nested +
                           "'); fi\n"
                       "exec '" + testing_support::helperDir() + "/pkunzip' \"$@\"\n");
  fs::permissions(dir.file("pkunzip"), fs::perms::owner_all);
  RunResult dry = sieve(dir.path(), {"-n"}, {{"TMPDIR", scratchParent.path()}, {"MSGSIEVE_LIBEXEC", dir.path()}});
  EXPECT_EQ(dry.exitCode, 0) << dry.console << dry.errors;
  ASSERT_TRUE(fs::exists(nested));
  EXPECT_EQ(testing_support::readFile(nested), "0\n") << "the run inside the dry run was refused";

  int handle = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(flock(handle, LOCK_EX | LOCK_NB), 0);
  RunResult refused = sieve(dir.path(), {"-n"}, {{"TMPDIR", scratchParent.path()}});
  close(handle);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.console, DryBanner);
  EXPECT_EQ(refused.errors, "\r\nAnother MSGSIEVE run is using this directory - aborted\r\n");
}

// What an interrupted run left is for a run to finish: the dry run says so
// and leaves the journal and the work files as they are.
TEST(DryRun, InterruptedRunIsLeftForARunToFinish) {
  TempDir dir, scratchParent;
  placeGeneratedPacket(dir);
  // A pkzip that fails the replace run.
  dir.write("pkzip", "#!/bin/sh\nexit 4\n");
  fs::permissions(dir.file("pkzip"), fs::perms::owner_all);
  RunResult cut = sieve(dir.path(), {}, {{"MSGSIEVE_LIBEXEC", dir.path()}});
  ASSERT_EQ(cut.exitCode, 1) << cut.console << cut.errors;
  fs::remove(dir.file("pkzip"));
  const auto before = snapshot(dir.path());
  RunResult dry = sieve(dir.path(), {"--dry"}, {{"TMPDIR", scratchParent.path()}});
  EXPECT_EQ(dry.exitCode, 0) << dry.console << dry.errors;
  EXPECT_TRUE(dry.console.ends_with(
      "Finishing an interrupted run: repacking from its work files\r\n"
      "\r\nDry run: nothing was changed. A run would finish the interrupted run from its work files.\r\n"))
      << dry.console;
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(scratchParent.path()));
}

}  // namespace
