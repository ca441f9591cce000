// What the fault and interruption tests share: packets built with an
// independent ZIP writer (Python's zipfile), runs of the built msgsieve with
// a file size limit or a kill, and the check that nothing was lost.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace robustness {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

constexpr const char* PacketName = "PACKET.QWK";
constexpr const char* BackupName = "PACKET.BAK";

inline RunResult runCommand(const std::string& program, const std::string& directory,
                            const std::vector<std::string>& arguments) {
  RunSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.directory = directory;
  spec.timeoutSeconds = 120;
  return testing_support::runProgram(spec);
}

struct Member {
  std::string name;
  std::string bytes;
  bool stored = false;  // else deflated at the highest level
};

// A packet written by Python's zipfile, not by the project's own archiver;
// the same members always give the same bytes.
inline void writePacket(const std::string& path, const std::vector<Member>& members) {
  std::vector<testing_support::ZipMember> zipped;
  for (const Member& m : members) zipped.push_back({m.name, m.bytes, !m.stored, "(1995, 3, 7, 8, 5, 4)", 9});
  testing_support::writeZip(path, zipped);
}

using testing_support::isValidZip;

// Member names in upper case, sorted.
inline std::vector<std::string> memberNames(const std::string& path) {
  std::vector<std::string> names = testing_support::zipMemberNames(path);
  for (std::string& name : names)
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::sort(names.begin(), names.end());
  return names;
}

// A member's bytes as Info-ZIP's unzip reads them ("" when it is missing).
inline std::string memberBytes(const std::string& path, const std::string& name) {
  return testing_support::unzipMember(path, name).value_or("");
}

inline long long fileSize(const std::string& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<long long>(size);
}

inline void makeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The files of a generated packet: MESSAGES.DAT, CONTROL.DAT, PERSONAL.NDX,
// 001.NDX and MSGSIEVE.CFG, made by the project's generator.
inline void generatePacketFiles(const std::string& directory, int messages, unsigned seed, int conferences) {
  std::string generator = testing_support::binDir() + "/make_packet";
  ASSERT_TRUE(fs::exists(generator)) << generator << " is missing: build the whole tree first";
  RunResult made = runCommand(generator, "/",
                              {directory, std::to_string(messages), std::to_string(seed), std::to_string(conferences)});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// The members of a generated packet, read from its directory.
inline std::vector<Member> generatedMembers(const std::string& directory) {
  std::vector<Member> members;
  for (const char* name : {"MESSAGES.DAT", "CONTROL.DAT", "PERSONAL.NDX", "001.NDX"})
    members.push_back({name, testing_support::readFile(directory + "/" + name)});
  return members;
}

// Deterministic bytes that do not compress.
inline std::string noise(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (auto& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// A run of msgsieve on PACKET.QWK in the directory.
inline RunSpec sieveRun(const std::string& directory) {
  RunSpec spec;
  spec.program = testing_support::msgsievePath();
  spec.arguments = {PacketName};
  spec.directory = directory;
  spec.timeoutSeconds = 120;
  return spec;
}

// sieveRun with stand-ins for the archivers in the directory standIns,
// which MSGSIEVE_LIBEXEC names: they are found before ours, the archivers
// a stand-in does not replace are ours.
inline RunSpec sieveRunWithStandIns(const std::string& directory, const std::string& standIns) {
  RunSpec spec = sieveRun(directory);
  spec.environment["MSGSIEVE_LIBEXEC"] = standIns;
  return spec;
}

// What the version whose strip and pack were two archiver runs left when
// its pack run failed: its journal (of that version, which reads as
// backed-up until the strip run's stage is written), the packet stripped of
// MESSAGES.DAT and the index files. Made from a run whose one pkzip run
// failed; the packet is the one in the directory under `packet`.
inline void asAfterAnEarlierVersionsStripRun(const TempDir& dir, const std::string& packet = PacketName) {
  std::string journal = dir.read("MSGSIEVE.JNL");
  ASSERT_EQ(journal.rfind("MSGSIEVE journal 3\n", 0), 0u) << journal;
  dir.write("MSGSIEVE.JNL", "MSGSIEVE journal 2" + journal.substr(18));
  RunResult strip =
      runCommand(testing_support::helperDir() + "/pkzip", dir.path(), {"-d", "-k", "--", packet, "*.ndx", "messages.dat"});
  ASSERT_EQ(strip.exitCode, 0) << strip.errors;
}

// What a user does who follows a refusal's advice to the letter: the
// files it says to move away (", with the index files (*.NDX)": those
// too) go into the directory away; a command it gives in parentheses
// ("(zip ...)", "(cp ...)") is run in the directory by the shell. Returns
// what was done, "" when the line gives no advice to follow.
inline std::string followAdvice(const TempDir& dir, const std::string& errors, const std::string& away) {
  const std::string end = " - aborted\r\n";
  std::size_t stop = errors.rfind(end);
  if (stop == std::string::npos) return "";
  std::size_t start = errors.rfind("\r\n", stop);
  std::string line = errors.substr(start == std::string::npos ? 0 : start + 2, stop - (start == std::string::npos ? 0 : start + 2));
  std::size_t open = line.rfind(" (");
  for (const char* program : {"zip ", "cp "}) {
    if (open == std::string::npos || line.compare(open + 2, std::strlen(program), program) != 0) continue;
    std::string command = line.substr(open + 2, line.rfind(')') - open - 2);
    RunResult ran = runCommand("/bin/sh", dir.path(), {"-c", command});
    EXPECT_EQ(ran.exitCode, 0) << command << "\n" << ran.console << ran.errors;
    return command;
  }
  std::size_t move = line.rfind(": move ");
  std::size_t awayAt = move == std::string::npos ? move : line.find(" away", move);
  if (awayAt == std::string::npos) return "";
  std::string names = line.substr(move + 7, awayAt - move - 7);
  if (names == "it") names = line.substr(0, line.find(' '));
  std::vector<std::string> files;
  for (std::size_t at = 0; at <= names.size();) {
    std::size_t comma = names.find(", ", at), conjunction = names.find(" and ", at);
    std::size_t next = std::min(comma, conjunction);
    files.push_back(names.substr(at, next - at));
    at = next == std::string::npos ? names.size() + 1 : next + (next == comma ? 2 : 5);
  }
  if (line.find("with the index files (*.NDX)", awayAt) != std::string::npos)
    for (const std::string& name : dir.list())
      if (name.size() > 4 && name.substr(name.size() - 4) == ".NDX") files.push_back(name);
  std::string done;
  for (const std::string& file : files) {
    fs::rename(dir.file(file), fs::path(away) / file);
    done += (done.empty() ? "moved " : ", ") + file;
  }
  return done;
}

// Runs msgsieve on PACKET.QWK in the directory, and while it refuses with
// advice, follows it (followAdvice, into away) and runs again, a few times
// at most. The last run's result; steps, when given, gets what was done.
inline RunResult sieveFollowingAdvice(const TempDir& dir, const std::string& away,
                                      std::vector<std::string>* steps = nullptr) {
  RunSpec run;
  run.program = testing_support::msgsievePath();
  run.arguments = {PacketName};
  run.directory = dir.path();
  run.timeoutSeconds = 120;
  RunResult result = testing_support::runProgram(run);
  for (int step = 0; step < 3 && result.exitCode == 1; ++step) {
    std::string done = followAdvice(dir, result.errors, away);
    if (done.empty()) break;
    if (steps) steps->push_back(done);
    result = testing_support::runProgram(run);
  }
  return result;
}

// The line a failed run must leave on standard error.
inline bool reportsFailure(const RunResult& result) {
  for (const char* text : {"aborted", "Return code =", "Backup failed:", "disk full?", "failed: ", "could not"})
    if (result.errors.find(text) != std::string::npos) return true;
  return false;
}

// What a packet must hold after a run that may have been cut short: the
// packet as it was, the cleaned packet of a complete run, or (between the
// strip run and the end of the pack run) a valid archive while the backup
// holds the packet as it was. Never a broken archive.
struct Reference {
  std::string original;  // the packet's bytes before the run
  std::vector<std::string> cleanedNames;
  std::string cleanedMessages;  // MESSAGES.DAT of a complete run
  std::string cleanedPersonal;  // PERSONAL.NDX of a complete run
};

enum class Outcome { Untouched, Cleaned, BackupHolds };

inline const char* describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::Untouched:
      return "packet untouched";
    case Outcome::Cleaned:
      return "packet cleaned";
    case Outcome::BackupHolds:
      return "backup holds the packet";
  }
  return "";
}

inline bool isCleaned(const std::string& packet, const Reference& reference) {
  return memberNames(packet) == reference.cleanedNames &&
         memberBytes(packet, "MESSAGES.DAT") == reference.cleanedMessages &&
         memberBytes(packet, "PERSONAL.NDX") == reference.cleanedPersonal;
}

// Checks that nothing was lost and says which of the allowed states it is.
inline Outcome checkNothingLost(const TempDir& dir, const Reference& reference) {
  std::string packet = dir.file(PacketName);
  if (testing_support::readFile(packet) == reference.original) return Outcome::Untouched;
  EXPECT_TRUE(isValidZip(packet)) << "the packet is a broken archive";
  if (!reference.cleanedMessages.empty() && isCleaned(packet, reference)) return Outcome::Cleaned;
  EXPECT_TRUE(dir.exists(BackupName) && dir.read(BackupName) == reference.original)
      << "the packet changed, is not the cleaned packet, and the backup does not hold the original";
  return Outcome::BackupHolds;
}

}  // namespace robustness
