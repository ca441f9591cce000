// Packets that are no proper QWK packet, or no proper ZIP archive, end to
// end: the run ends with exit code 0 or with a message and exit code 1,
// never a crash or a hang, never a write outside the current directory, and
// the packet is never left broken.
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
  // Writes PACKET.QWK (the generated packet's members are given).
  std::function<void(const std::string& packet, std::vector<Member> members)> make;
  int exitCode;  // -1: 0 or 1 will do
};

std::string packetBytes(std::vector<Member> members) {
  TempDir dir;
  writePacket(dir.file(PacketName), members);
  return dir.read(PacketName);
}

// The generated packet with one byte of every 97 of its archive changed
// from offset `from` on.
std::string damaged(const std::vector<Member>& members, std::size_t from) {
  std::string bytes = packetBytes(members);
  for (std::size_t i = from; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  return bytes;
}

std::vector<Member> replaced(std::vector<Member> members, const std::string& name, const std::string& bytes) {
  for (Member& m : members)
    if (m.name == name) m.bytes = bytes;
  return members;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case>& cases() {
  using M = std::vector<Member>;
  auto write = [](const std::string& packet, const std::string& bytes) { testing_support::writeFile(packet, bytes); };
  static const std::vector<Case> all = {
      {"Empty", [=](const std::string& p, M) { write(p, ""); }, 1},
      {"NoArchive", [=](const std::string& p, M) { write(p, noise(5000)); }, 1},
      {"CutInHalf",
       [=](const std::string& p, M m) {
         std::string bytes = packetBytes(m);
         write(p, bytes.substr(0, bytes.size() / 2));
       },
       1},
      {"DamagedData", [=](const std::string& p, M m) { write(p, damaged(m, 200)); }, 1},
      {"NamesLeadingOutside",
       [](const std::string& p, M m) {
         for (Member& member : m) member.name = (member.name == "MESSAGES.DAT" ? "../" : "/tmp/") + member.name;
         writePacket(p, m);
       },
       -1},
      {"MessagesDatOfNoise",
       [](const std::string& p, M m) { writePacket(p, replaced(m, "MESSAGES.DAT", noise(40'000))); }, -1},
      {"MessagesDatEmpty", [](const std::string& p, M m) { writePacket(p, replaced(m, "MESSAGES.DAT", "")); }, 1},
      {"ControlDatOfNoise", [](const std::string& p, M m) { writePacket(p, replaced(m, "CONTROL.DAT", noise(3000))); },
       -1},
      {"ControlDatEmpty", [](const std::string& p, M m) { writePacket(p, replaced(m, "CONTROL.DAT", "")); }, 1},
      {"EveryMemberTwice",
       [](const std::string& p, M m) {
         M twice = m;
         twice.insert(twice.end(), m.begin(), m.end());
         writePacket(p, twice);
       },
       -1},
  };
  return all;
}

class BadPacket : public testing::TestWithParam<Case> {};

TEST_P(BadPacket, EndsCleanlyAndLeavesNoBrokenPacket) {
  TempDir files;
  generatePacketFiles(files.path(), 30, 5, 3);
  // The run works in a directory of its own, so that anything written
  // beside it shows.
  TempDir outer;
  std::string work = outer.file("work");
  fs::create_directory(work);
  std::string packet = work + "/" + PacketName;
  GetParam().make(packet, generatedMembers(files.path()));
  testing_support::writeFile(work + "/MSGSIEVE.CFG", testing_support::readFile(files.path() + "/MSGSIEVE.CFG"));
  Reference reference{testing_support::readFile(packet), {}, {}, {}};

  RunResult result = testing_support::runProgram(sieveRun(work));
  if (GetParam().exitCode >= 0) {
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.console << result.errors;
  } else {
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.exitCode << result.errors;
  }
  if (result.exitCode == 1) {
    EXPECT_TRUE(reportsFailure(result)) << result.console;
  }
  EXPECT_EQ(outer.list(), std::vector<std::string>{"work"}) << "a file was written outside the current directory";

  if (result.exitCode == 0) {
    EXPECT_TRUE(isValidZip(packet));
  } else {
    TempDir view;  // checkNothingLost looks at a TempDir
    fs::copy_file(packet, view.file(PacketName));
    if (fs::exists(work + "/" + BackupName)) fs::copy_file(work + "/" + BackupName, view.file(BackupName));
    checkNothingLost(view, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, BadPacket, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robustness
