// A run killed with SIGKILL (the whole process group, the archivers
// included) at moments in every phase: the extraction, the message pass,
// the backup and the replace run. Afterwards the packet is the one
// received or the cleaned packet; never a broken ZIP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "robustness_fixture.h"

namespace robustness {
namespace {

// 20,000 generated messages (about 30 MB of MESSAGES.DAT), so that each
// phase lasts long enough to be hit, and a bulletin of 4 MB that does not
// compress, so that the backup and the strip run take a while as well.
constexpr int Messages = 20'000;
constexpr std::size_t BulletinSize = 4 << 20;

// Written last into the cache: a cache of another form is built again.
constexpr const char* CacheFormat = "packet, configuration, cleaned names, messages and PERSONAL.NDX";

struct BigPacket {
  std::string directory;  // PACKET.QWK and MSGSIEVE.CFG as received
  Reference reference;
};

void buildBigPacket(const std::string& directory) {
  TempDir files;
  generatePacketFiles(files.path(), Messages, 7, 50);
  std::vector<Member> members = generatedMembers(files.path());
  members.push_back({"BLT-0.1", noise(BulletinSize), true});
  writePacket(directory + "/" + PacketName, members);
  fs::copy_file(files.path() + "/MSGSIEVE.CFG", directory + "/MSGSIEVE.CFG");

  TempDir complete;
  fs::copy_file(directory + "/" + PacketName, complete.file(PacketName));
  fs::copy_file(directory + "/MSGSIEVE.CFG", complete.file("MSGSIEVE.CFG"));
  RunResult run = testing_support::runProgram(sieveRun(complete.path()));
  ASSERT_EQ(run.exitCode, 0) << run.console << run.errors;
  std::string cleaned = complete.file(PacketName);
  std::string names;
  for (const std::string& name : memberNames(cleaned)) names += name + "\n";
  testing_support::writeFile(directory + "/cleaned-names", names);
  testing_support::writeFile(directory + "/cleaned-messages", memberBytes(cleaned, "MESSAGES.DAT"));
  testing_support::writeFile(directory + "/cleaned-personal", memberBytes(cleaned, "PERSONAL.NDX"));
  testing_support::writeFile(directory + "/ready", CacheFormat);
}

// Built once per build tree and kept, since every test process needs it.
// The test processes that run at the same time take turns through a lock,
// so that one builds it and the others wait for it.
const BigPacket& bigPacket() {
  static BigPacket packet = [] {
    std::string cache = std::string(MSGSIEVE_BUILD_DIR) + "/robustness-big-packet";
    int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + cache);
    std::error_code absent;
    if (!fs::exists(cache + "/ready", absent) || testing_support::readFile(cache + "/ready") != CacheFormat) {
      fs::remove_all(cache);
      fs::create_directories(cache);
      buildBigPacket(cache);
    }
    close(lock);
    BigPacket p{cache, {}};
    p.reference.original = testing_support::readFile(cache + "/" + PacketName);
    std::string names = testing_support::readFile(cache + "/cleaned-names");
    for (std::size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos; start = end + 1)
      p.reference.cleanedNames.push_back(names.substr(start, end - start));
    p.reference.cleanedMessages = testing_support::readFile(cache + "/cleaned-messages");
    p.reference.cleanedPersonal = testing_support::readFile(cache + "/cleaned-personal");
    return p;
  }();
  return packet;
}

// The big packet and its configuration (with the settings added) in the
// directory, and a run of msgsieve on it for the test to set its kill.
RunSpec killedRun(const TempDir& dir, const BigPacket& packet, const std::string& settings = "") {
  fs::copy_file(packet.directory + "/" + PacketName, dir.file(PacketName));
  dir.write("MSGSIEVE.CFG", testing_support::readFile(packet.directory + "/MSGSIEVE.CFG") + settings);
  return sieveRun(dir.path());
}

using Trigger = std::function<bool(const TempDir&)>;

bool anyFileStartingWith(const TempDir& dir, const std::string& prefix) {
  std::error_code error;
  for (auto& entry : fs::directory_iterator(dir.path(), error))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

const Trigger Extracting = [](const TempDir& d) { return d.exists(".pkunzip-0.tmp"); };
const Trigger Passing = [](const TempDir& d) { return d.exists("MESSAGES.NEW"); };
const Trigger BackingUp = [](const TempDir& d) { return d.exists(BackupName); };
const Trigger BackupMade = [](const TempDir& d) {
  return fileSize(d.file(BackupName)) == static_cast<long long>(bigPacket().reference.original.size());
};
// The replace run's work archive is there: pkzip writes the new packet.
const Trigger Packing = [](const TempDir& d) {
  return anyFileStartingWith(d, std::string(".") + PacketName + ".pkzip-");
};

// The replace run is over (its work archive came and went): the work files go.
Trigger packRunDone() {
  return [packing = false](const TempDir& d) mutable {
    bool now = Packing(d);
    bool done = packing && !now;
    packing = packing || now;
    return done;
  };
}

struct Moment {
  const char* name;
  Trigger trigger;  // from the start when empty
  long delayMicroseconds;
};

// Names the case in test listings.
void PrintTo(const Moment& c, std::ostream* out) { *out << c.name; }

class Interruption : public testing::TestWithParam<Moment> {};

TEST_P(Interruption, LeavesThePacketTheCleanedPacketOrTheBackup) {
  const BigPacket& packet = bigPacket();
  TempDir dir;
  RunSpec run = killedRun(dir, packet);
  run.killAfterMicroseconds = GetParam().delayMicroseconds;
  if (Trigger trigger = GetParam().trigger) run.killWhen = [&dir, trigger] { return trigger(dir); };
  RunResult result = testing_support::runProgram(run);
  if (!result.killed) {
    EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  }

  Outcome outcome = checkNothingLost(dir, packet.reference);
  std::cout << GetParam().name << ": " << (result.killed ? "killed, " : "not killed, ") << describe(outcome) << "\n";
  if (!result.killed) {
    EXPECT_EQ(outcome, Outcome::Cleaned);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Interruption,
    testing::Values(Moment{"AtTheStart", nullptr, 0}, Moment{"WhileExtracting", Extracting, 0},
                    Moment{"LateInTheExtraction", Extracting, 30'000}, Moment{"AsThePassBegins", Passing, 0},
                    Moment{"DuringThePass", Passing, 200'000}, Moment{"LateInThePass", Passing, 450'000},
                    Moment{"AsTheBackupBegins", BackingUp, 0}, Moment{"DuringTheBackup", BackingUp, 3'000},
                    Moment{"AsTheReplaceRunBegins", BackupMade, 0}, Moment{"EarlyInTheReplaceRun", BackupMade, 8'000},
                    Moment{"LaterInTheReplaceRun", BackupMade, 20'000}, Moment{"AsTheNewPacketIsWritten", Packing, 0},
                    Moment{"WhileTheNewPacketIsWritten", Packing, 400'000},
                    Moment{"LateInTheNewPacket", Packing, 1'000'000},
                    Moment{"AsTheWorkFilesGo", packRunDone(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// While a run is under way its work files carry the names that the console
// and the manual give them.
TEST(InterruptedRun, WorkFilesHaveTheNamesTheTextsSpell) {
  const BigPacket& packet = bigPacket();
  TempDir dir;
  RunSpec run = killedRun(dir, packet);
  run.killAfterMicroseconds = 0;
  run.killWhen = [&dir] { return BackupMade(dir); };
  RunResult result = testing_support::runProgram(run);
  ASSERT_TRUE(result.killed) << result.console;
  for (const char* work : {"ZIP.LOG", "MESSAGES.DAT", "PERSONAL.NDX", "ZIPLIST.NDX", "001.NDX"})
    EXPECT_TRUE(dir.exists(work)) << work;
  for (const std::string& name : dir.list()) {
    if (name[0] == '.' || name.rfind("msgsieve.", 0) == 0) continue;  // archiver work files, the run log
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(name, upper);
  }
}

// A kill at a moment of a run, then one plain run, as a user would after an
// interruption: the packet ends cleaned, the backup (when asked for) is the
// packet received, and no work file or hidden file is left.
struct Resumption {
  Moment moment;
  bool backup;
};

void PrintTo(const Resumption& c, std::ostream* out) { *out << c.moment.name << (c.backup ? "" : "WithoutBackup"); }

class InterruptedThenRunAgain : public testing::TestWithParam<Resumption> {};

TEST_P(InterruptedThenRunAgain, EndsWithTheCleanedPacketAndTheOriginalBackup) {
  const BigPacket& packet = bigPacket();
  const Resumption& c = GetParam();
  TempDir dir;
  RunSpec run = killedRun(dir, packet, c.backup ? "" : "Backup = N\r\n");
  run.killAfterMicroseconds = c.moment.delayMicroseconds;
  Trigger trigger = c.moment.trigger;
  run.killWhen = [&dir, trigger] { return trigger(dir); };
  RunResult first = testing_support::runProgram(run);

  const bool journal = dir.exists("MSGSIEVE.JNL");
  const bool cleanedAlready = isCleaned(dir.file(PacketName), packet.reference);
  RunResult again = testing_support::runProgram(sieveRun(dir.path()));
  std::cout << c.moment.name << (c.backup ? "" : " without backup") << ": "
            << (first.killed ? "killed" : "not killed") << (journal ? ", journal left" : ", no journal") << ", "
            << (cleanedAlready ? "packet already cleaned" : "packet not yet cleaned") << "\n";
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  if (journal) {
    EXPECT_NE(again.console.find("Finishing an interrupted run: "), std::string::npos) << again.console;
  }
  // Cleaning a cleaned packet again need not give the same bytes, so a
  // packet complete before the second run is judged then.
  if (!cleanedAlready || journal) {
    EXPECT_TRUE(isCleaned(dir.file(PacketName), packet.reference));
  }
  if (c.backup) {
    EXPECT_EQ(dir.read(BackupName), packet.reference.original);
  }
  std::vector<std::string> expected{"MSGSIEVE.CFG", PacketName, "msgsieve.log"};
  if (c.backup) expected.insert(expected.begin() + 1, BackupName);
  EXPECT_EQ(dir.list(), expected);
}

// The run's journal has reached the stage.
Trigger journalSays(const std::string& stage) {
  return [stage](const TempDir& d) {
    return d.exists("MSGSIEVE.JNL") && d.read("MSGSIEVE.JNL").find("\nstage " + stage + "\n") != std::string::npos;
  };
}

std::vector<Resumption> resumptions() {
  const std::vector<Moment> moments = {
      {"LateInTheExtraction", Extracting, 30'000},
      {"DuringThePass", Passing, 200'000},
      {"AsTheReplaceRunBegins", journalSays("backed-up"), 0},
      {"EarlyInTheReplaceRun", journalSays("backed-up"), 8'000},
      {"AsTheNewPacketIsWritten", Packing, 0},
      {"WhileTheNewPacketIsWritten", Packing, 400'000},
      {"AsTheWorkFilesGo", journalSays("packed"), 0},
  };
  std::vector<Resumption> all{{{"DuringTheBackup", BackingUp, 3'000}, true}};
  for (bool backup : {true, false})
    for (const Moment& moment : moments) all.push_back({moment, backup});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedThenRunAgain, testing::ValuesIn(resumptions()),
                         [](const auto& info) {
                           return std::string(info.param.moment.name) + (info.param.backup ? "" : "WithoutBackup");
                         });

// The board's next packet, under the same name, and what a complete run
// makes of it.
struct NextPacket {
  std::string original;
  std::string cleanedMessages;
};

const NextPacket& nextPacket() {
  static const NextPacket next = [] {
    TempDir files, dir;
    generatePacketFiles(files.path(), 300, 2024, 5);
    writePacket(dir.file(PacketName), generatedMembers(files.path()));
    fs::copy_file(bigPacket().directory + "/MSGSIEVE.CFG", dir.file("MSGSIEVE.CFG"));
    NextPacket made{dir.read(PacketName), ""};
    RunResult run = testing_support::runProgram(sieveRun(dir.path()));
    EXPECT_EQ(run.exitCode, 0) << run.console << run.errors;
    made.cleanedMessages = memberBytes(dir.file(PacketName), "MESSAGES.DAT");
    return made;
  }();
  return next;
}

// A kill at a moment of a run, then the board's next packet under the same
// name, then a plain run: the new packet is cleaned, never filled with the
// interrupted run's messages. The interrupted run's packet was whole (the
// old members or the new ones) at every moment; but once the next packet
// takes its place, what the run made of it before its mail reached the
// packet (the backup, MESSAGES.DAT, MESSAGES.NEW) holds the only copy of
// that mail: the run names those files and stops, and once they are moved
// away as it says, the next run cleans the new packet. No message of
// either packet is lost.
class InterruptedThenNextPacket : public testing::TestWithParam<Resumption> {};

TEST_P(InterruptedThenNextPacket, CleansTheNewPacketAndLosesNoneOfTheEarlier) {
  const BigPacket& packet = bigPacket();
  const NextPacket& next = nextPacket();
  const Resumption& c = GetParam();
  TempDir dir;
  RunSpec run = killedRun(dir, packet, c.backup ? "" : "Backup = N\r\n");
  run.killAfterMicroseconds = c.moment.delayMicroseconds;
  Trigger trigger = c.moment.trigger;
  run.killWhen = [&dir, trigger] { return trigger(dir); };
  testing_support::runProgram(run);
  ASSERT_FALSE(journalSays("stripped")(dir));
  const bool packed = journalSays("packed")(dir);
  testing_support::writeFile(dir.file(PacketName), next.original);

  TempDir away;
  std::vector<std::string> steps;
  RunResult again = sieveFollowingAdvice(dir, away.path(), &steps);
  EXPECT_EQ(again.console.find("repacking from its work files"), std::string::npos) << again.console;
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  EXPECT_LE(steps.size(), 1u) << "one step ends the refusal";
  // The interrupted run's mail: in the backup it made, or in what it
  // extracted or wrote; or it had reached the packet the next one replaced.
  bool kept = packed;
  if (away.exists(BackupName)) kept = kept || away.read(BackupName) == packet.reference.original;
  if (away.exists("MESSAGES.DAT"))
    kept = kept || away.read("MESSAGES.DAT") == packet.reference.cleanedMessages ||
           away.read("MESSAGES.DAT") == memberBytes(packet.directory + "/" + PacketName, "MESSAGES.DAT");
  if (!away.exists("MESSAGES.DAT") && away.exists("MESSAGES.NEW"))
    kept = kept || away.read("MESSAGES.NEW").size() >= packet.reference.cleanedMessages.size();
  // (No step: the kill came before anything held it but the packet.)
  EXPECT_TRUE(kept || steps.empty()) << "the interrupted run's mail is in none of the files moved away";
  EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), next.cleanedMessages);
  if (c.backup) {
    EXPECT_EQ(dir.read(BackupName), next.original);
  }
  std::vector<std::string> expected{"MSGSIEVE.CFG", PacketName, "msgsieve.log"};
  if (c.backup) expected.insert(expected.begin() + 1, BackupName);
  EXPECT_EQ(dir.list(), expected);
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedThenNextPacket, testing::ValuesIn(resumptions()),
                         [](const auto& info) {
                           return std::string(info.param.moment.name) + (info.param.backup ? "" : "WithoutBackup");
                         });

// Killed in the pass, then run again with other settings: the index files
// and ZIPLIST.NDX of the killed run go too, though this run makes none.
TEST(InterruptedRun, RunAgainWithOtherSettingsLeavesNoWorkFileOfTheKilledOne) {
  const BigPacket& packet = bigPacket();
  TempDir dir;
  RunSpec run = killedRun(dir, packet);
  // Some conferences into the pass.
  run.killAfterMicroseconds = 0;
  run.killWhen = [&dir] { return Passing(dir) && dir.exists("005.NDX"); };
  RunResult first = testing_support::runProgram(run);
  ASSERT_TRUE(first.killed);
  ASSERT_TRUE(journalSays("started")(dir) && dir.exists("ZIPLIST.NDX")) << "not killed in the pass";
  dir.write("MSGSIEVE.CFG", dir.read("MSGSIEVE.CFG") + "Ndxfiles = N\r\n");
  RunResult again = testing_support::runProgram(sieveRun(dir.path()));
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  EXPECT_EQ(dir.read(BackupName), packet.reference.original);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", BackupName, PacketName, "msgsieve.log"}));
}

}  // namespace
}  // namespace robustness
