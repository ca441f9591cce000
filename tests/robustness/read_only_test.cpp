// Read-only and missing files at each step of a run: the packet, the
// members the extraction needs, the work files the run creates, the backup
// and the run log. Each stops the run with its message and exit code 1, and
// nothing is lost: the packet and every read-only file stay as they were.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "robustness_fixture.h"

namespace robustness {
namespace {

struct Case {
  const char* name;
  // Changes the directory that holds PACKET.QWK, MSGSIEVE.CFG and the
  // generated packet's files (in "files"); returns the packet's members.
  std::function<std::vector<Member>(const TempDir& dir, std::vector<Member> members)> setUp;
  std::string errors;  // expected on standard error, and not on standard output
};

// A file of the given name left in the way, read-only.
std::vector<Member> readOnlyFile(const TempDir& dir, const std::string& name, std::vector<Member> members) {
  dir.write(name, "left from an earlier run\r\n");
  makeReadOnly(dir.file(name));
  return members;
}

std::vector<Member> without(const std::string& name, std::vector<Member> members) {
  std::erase_if(members, [&](const Member& m) { return m.name == name; });
  return members;
}

void setting(const TempDir& dir, const std::string& line) {
  dir.write("MSGSIEVE.CFG", dir.read("MSGSIEVE.CFG") + line + "\r\n");
}

const std::vector<Case>& cases() {
  using M = std::vector<Member>;
  static const std::vector<Case> all = {
      {"PacketReadOnly", [](const TempDir&, M m) { return m; },
       "\r\nPACKET.QWK is read-only: it could not be repacked - aborted\r\n"},
      {"PacketMissing",
       [](const TempDir& d, M m) {
         setting(d, "");  // keeps the directory as the other cases have it
         return m;
       },
       "\r\nNo files found matching \"PACKET.QWK\" - aborted\r\n"},
      {"MessagesDatMissingFromThePacket", [](const TempDir&, M m) { return without("MESSAGES.DAT", m); },
       "\r\nThe packet holds no MESSAGES.DAT - aborted\r\n"},
      {"ControlDatMissingFromThePacket", [](const TempDir&, M m) { return without("CONTROL.DAT", m); },
       "\r\nPKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = 4\r\n"},
      {"MessagesDatReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "MESSAGES.DAT", m); },
       "\r\nPKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = 6\r\n"},
      {"ControlDatReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "control.dat", m); },
       "\r\nPKUNZIP could not extract MESSAGES.DAT and CONTROL.DAT: Return code = 6\r\n"},
      {"IndexFileReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "001.NDX", m); },
       "\nUnable to create index file 001.NDX - aborted\r\n"},
      {"PersonalNdxReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "PERSONAL.NDX", m); },
       "\nUnable to create PERSONAL.NDX - aborted\r\n"},
      {"ZiplistNdxReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "ziplist.ndx", m); },
       "\nUnable to create ZIPLIST.NDX - aborted\r\n"},
      {"MessagesNewReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "MESSAGES.NEW", m); },
       "\r\nUnable to create new message file MESSAGES.NEW - aborted\r\n"},
      {"ZipLogReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "ZIP.LOG", m); },
       "Zip Log file could not be created: Permission denied\n"},
      {"BackupReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, BackupName, m); },
       "\r\nThe backup file PACKET.BAK is read-only: it could not be replaced - aborted\r\n"},
      {"LogDirectoryMissing",
       [](const TempDir& d, M m) {
         setting(d, "Logfile=NOWHERE/msgsieve.log");
         return m;
       },
       "Unable to create logfile (NOWHERE/msgsieve.log) - aborted\r\n"},
      {"LogReadOnly", [](const TempDir& d, M m) { return readOnlyFile(d, "msgsieve.log", m); },
       "Unable to create logfile (msgsieve.log) - aborted\r\n"},
  };
  return all;
}

// Names the case in test listings.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ReadOnlyOrMissing : public testing::TestWithParam<Case> {};

TEST_P(ReadOnlyOrMissing, StopsWithItsMessageAndLosesNothing) {
  const Case& c = GetParam();
  TempDir files;
  generatePacketFiles(files.path(), 12, 1995, 3);
  TempDir dir;
  dir.write("MSGSIEVE.CFG", testing_support::readFile(files.path() + "/MSGSIEVE.CFG"));
  std::vector<Member> members = c.setUp(dir, generatedMembers(files.path()));
  std::string name = c.name;
  if (name != "PacketMissing") writePacket(dir.file(PacketName), members);
  if (name == "PacketReadOnly") makeReadOnly(dir.file(PacketName));

  // What was there before the run, to be found unchanged after it.
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& entry : dir.list())
    if (entry != "MSGSIEVE.CFG") before.emplace_back(entry, dir.read(entry));

  RunResult result = testing_support::runProgram(sieveRun(dir.path()));
  EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
  EXPECT_NE(result.errors.find(c.errors), std::string::npos) << result.errors;
  EXPECT_EQ(result.console.find(c.errors), std::string::npos) << result.console;
  for (const auto& [entry, bytes] : before) EXPECT_EQ(dir.read(entry), bytes) << entry << " changed";
  if (name == "PacketReadOnly" || name == "BackupReadOnly") {
    // Found before anything was extracted.
    EXPECT_FALSE(dir.exists("MESSAGES.DAT"));
    EXPECT_FALSE(dir.exists("ZIP.LOG"));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ReadOnlyOrMissing, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robustness
