// What the tests of interrupted runs and the board's next packet share: a
// board's packets and what a complete run makes of them, stand-ins for the
// archivers in the run's directory, the journal's stage, the files a
// complete run leaves.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "robustness_fixture.h"

namespace robustness {

// A board's packet and what a complete run makes of it.
struct BoardPacket {
  std::vector<Member> members;
  std::string configuration;
  std::string original;  // the packet's bytes
  std::string cleanedMessages;
  std::vector<std::string> cleanedNames;
};

inline BoardPacket boardPacket(unsigned seed, const std::string& settings = "") {
  TempDir files;
  generatePacketFiles(files.path(), 30, seed, 3);
  BoardPacket packet{generatedMembers(files.path()), testing_support::readFile(files.path() + "/MSGSIEVE.CFG") + settings,
                     "", "", {}};
  TempDir dir;
  writePacket(dir.file(PacketName), packet.members);
  dir.write("MSGSIEVE.CFG", packet.configuration);
  packet.original = dir.read(PacketName);
  RunResult run = testing_support::runProgram(sieveRun(dir.path()));
  EXPECT_EQ(run.exitCode, 0) << run.console << run.errors;
  packet.cleanedMessages = memberBytes(dir.file(PacketName), "MESSAGES.DAT");
  packet.cleanedNames = memberNames(dir.file(PacketName));
  return packet;
}

// The first packet and the board's next one, cleaned with the settings.
struct Board {
  BoardPacket first, next;
};

inline const Board& board(bool backup) {
  static const Board withBackup{boardPacket(1995), boardPacket(2024)};
  static const Board withoutBackup{boardPacket(1995, "Backup=N\r\n"), boardPacket(2024, "Backup=N\r\n")};
  return backup ? withBackup : withoutBackup;
}

inline void place(const TempDir& dir, const BoardPacket& packet, const std::string& name = PacketName) {
  testing_support::writeFile(dir.file(name), packet.original);
  dir.write("MSGSIEVE.CFG", packet.configuration);
}

// A run in the directory, where standIn puts its stand-ins.
inline RunResult sieve(const TempDir& dir) {
  return testing_support::runProgram(sieveRunWithStandIns(dir.path(), dir.path()));
}

// A stand-in for the tool in the directory, which the runs of sieve look
// in first: the shell lines run with REAL naming the real program and
// STRIP set for the strip run.
inline void standIn(const TempDir& dir, const char* tool, const std::string& lines) {
  dir.write(tool, "#!/bin/sh\nREAL='" + testing_support::helperDir() + "/" + tool +
                      "'\nSTRIP=\nif [ \"$1\" = -d ]; then STRIP=1; fi\n" + lines + "\n");
  fs::permissions(dir.file(tool), fs::perms::owner_all);
}

// The run's one pkzip run fails: the packet is whole, the journal says
// backed-up.
inline constexpr const char* ReplaceRunFails = "exit 7";

inline void removeStandIns(const TempDir& dir) {
  for (const char* tool : {"pkzip", "pkunzip"}) fs::remove(dir.file(tool));
}

inline std::string journalStage(const TempDir& dir) {
  if (!dir.exists("MSGSIEVE.JNL")) return "none";
  std::string text = dir.read("MSGSIEVE.JNL");
  std::size_t at = text.find("\nstage ");
  return at == std::string::npos ? "?" : text.substr(at + 7, text.find('\n', at + 7) - at - 7);
}

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline void expectCleaned(const TempDir& dir, const BoardPacket& packet) {
  EXPECT_TRUE(memberBytes(dir.file(PacketName), "MESSAGES.DAT") == packet.cleanedMessages)
      << "the packet's MESSAGES.DAT is not the cleaned one";
  EXPECT_EQ(memberNames(dir.file(PacketName)), packet.cleanedNames);
}

inline std::vector<std::string> finalFiles(bool backup, std::vector<std::string> extra = {}) {
  std::vector<std::string> names{"MSGSIEVE.CFG", PacketName, "msgsieve.log"};
  if (backup) names.push_back(BackupName);
  names.insert(names.end(), extra.begin(), extra.end());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace robustness
