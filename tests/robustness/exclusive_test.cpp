// One run at a time, and nothing it writes reaches through a link: a second
// run on the same directory stops before it touches anything, a backup that
// is the packet itself is refused, symbolic links named like the run's
// files are refused and second names of other files replaced rather than
// written through, a cleaned packet keeps the board's original in its
// backup, and hidden work files of killed runs go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qwk/index.h"
#include "robustness_fixture.h"
#include "support/packet_texts.h"

namespace robustness {
namespace {

const std::string DirectoryInUse = "\r\nAnother MSGSIEVE run is using this directory - aborted\r\n";

struct Packet {
  std::vector<Member> members;
  std::string configuration;
};

// A generated packet of the given size with every feature on.
Packet generated(int messages) {
  TempDir files;
  generatePacketFiles(files.path(), messages, 1995, 3);
  return {generatedMembers(files.path()), testing_support::readFile(files.path() + "/MSGSIEVE.CFG")};
}

void place(const TempDir& dir, const Packet& packet, const std::string& name = PacketName) {
  writePacket(dir.file(name), packet.members);
  dir.write("MSGSIEVE.CFG", packet.configuration);
}

RunResult sieve(const std::string& directory, const std::vector<std::string>& arguments = {PacketName}) {
  RunSpec run = sieveRun(directory);
  run.arguments = arguments;
  return testing_support::runProgram(run);
}

// The messages of a complete run on the packet, made in a directory of
// its own.
std::string cleanedMessages(const Packet& packet) {
  TempDir dir;
  place(dir, packet);
  RunResult run = sieve(dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.console << run.errors;
  return memberBytes(dir.file(PacketName), "MESSAGES.DAT");
}

// A second run while the first is under way, on the same packet or on
// another packet in the same directory: the second stops at once, the first
// completes, every packet is right.
TEST(ExclusiveRun, SecondRunInTheDirectoryStopsAtOnce) {
  const Packet big = generated(8000), small = generated(30);
  const std::string bigCleaned = cleanedMessages(big);
  for (const char* second : {PacketName, "OTHER.QWK"}) {
    SCOPED_TRACE(second);
    TempDir dir;
    place(dir, big);
    if (std::string(second) != PacketName) writePacket(dir.file(second), small.members);
    const std::string otherBefore = dir.read(second);
    auto first = std::async(std::launch::async, [&] { return sieve(dir.path()); });
    while (!dir.exists("MESSAGES.NEW") && first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    RunResult refused = sieve(dir.path(), {second});
    RunResult done = first.get();
    ASSERT_EQ(done.exitCode, 0) << done.console << done.errors;
    EXPECT_EQ(refused.exitCode, 1) << refused.console;
    EXPECT_EQ(refused.console, "MSGSIEVE V1.10\r\n\n");
    EXPECT_EQ(refused.errors, DirectoryInUse);
    EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), bigCleaned);
    if (std::string(second) != PacketName) {
      EXPECT_EQ(dir.read(second), otherBefore);
    }
  }
}

// The backup that is the packet itself would empty both when it is made:
// a second name (hard link), a packet that is a link to it: the run is
// refused before anything is extracted. A backup that is a link (to the
// packet or anywhere) is no file the run may replace.
TEST(ExclusiveRun, BackupThatIsThePacketIsRefused) {
  const Packet packet = generated(20);
  struct Case {
    const char* what;
    void (*make)(const TempDir&);
    bool linkRefused;
  };
  const Case cases[] = {
      {"hard link", [](const TempDir& d) { fs::create_hard_link(d.file(PacketName), d.file(BackupName)); }, false},
      {"backup links to the packet", [](const TempDir& d) { fs::create_symlink(PacketName, d.file(BackupName)); },
       true},
      {"packet links to the backup",
       [](const TempDir& d) {
         fs::rename(d.file(PacketName), d.file(BackupName));
         fs::create_symlink(BackupName, d.file(PacketName));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    place(dir, packet);
    const std::string original = dir.read(PacketName);
    c.make(dir);
    RunResult result = sieve(dir.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(dir.read(PacketName), original);
    EXPECT_FALSE(dir.exists("ZIP.LOG"));
    if (c.linkRefused) {
      EXPECT_EQ(result.errors, "\r\nPACKET.BAK is a symbolic link, not a plain file: move it away - aborted\r\n");
      continue;
    }
    EXPECT_TRUE(result.console.ends_with("Processing packet:     PACKET.QWK\r\n")) << result.console;
    EXPECT_EQ(result.errors,
              "\r\nPACKET.QWK cannot be backed up: its backup file PACKET.BAK is the packet itself - aborted\r\n");
  }
}

// Each name the run writes in its directory, made a link to a file outside
// it: the outside file stays as it was. A second name (hard link) is
// replaced by a file of the run's own, and the run completes; a symbolic
// link at one of the run's own names stops it before it begins (the run
// log's name, the user's to choose, is replaced all the same).
TEST(ExclusiveRun, LinksNamedLikeWorkFilesAreNotWrittenThrough) {
  const Packet packet = generated(20);
  const std::string cleaned = cleanedMessages(packet);
  for (const char* name : {"ZIP.LOG", "MESSAGES.NEW", "PERSONAL.NDX", "ZIPLIST.NDX", "001.NDX", "msgsieve.log",
                           BackupName, "MSGSIEVE.JNL"}) {
    for (bool hard : {false, true}) {
      SCOPED_TRACE(std::string(name) + (hard ? " (hard link)" : " (symbolic link)"));
      TempDir dir, outside;
      place(dir, packet);
      outside.write("precious", "not to be touched\n");
      if (hard)
        fs::create_hard_link(outside.file("precious"), dir.file(name));
      else
        fs::create_symlink(outside.file("precious"), dir.file(name));
      RunResult result = sieve(dir.path());
      EXPECT_EQ(outside.read("precious"), "not to be touched\n");
      if (!hard && std::string(name) != "msgsieve.log") {
        EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
        EXPECT_EQ(result.errors,
                  std::string("\r\n") + name + " is a symbolic link, not a plain file: move it away - aborted\r\n");
        EXPECT_TRUE(fs::is_symlink(dir.file(name)));
        continue;
      }
      EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
      EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), cleaned);
      EXPECT_FALSE(fs::is_symlink(dir.file(name)));
    }
  }
}

// A racer that plants a hard link to a file outside at a work file's name
// between the run's look at the name and its open (a shim in the program
// makes it win every time): the run never writes through it. A file made
// anew meets the name taken (O_EXCL), a file reopened to append finds it
// has a second name; either way the run stops, the outside file and the
// packet as they were.
TEST(ExclusiveRun, LinkPlantedBetweenLookAndOpenIsNotWrittenThrough) {
  // Conference 1, then as many others as index files are kept open, then 1
  // again: 001.NDX is opened twice.
  std::vector<std::uint16_t> conferences{1};
  for (int c = 0; c < IndexFilesKeptOpen; ++c) conferences.push_back(static_cast<std::uint16_t>(2 + c));
  conferences.push_back(1);
  testing_support::MessagesDat messages;
  for (std::uint16_t conference : conferences) {
    testing_support::MessageSpec message;
    message.conference = conference;
    message.lines = {"Hello from conference " + std::to_string(messages.bytes().size())};
    messages.add(message);
  }
  const Packet packet{{{"MESSAGES.DAT", messages.bytes()}, {"CONTROL.DAT", testing_support::controlDat()}}, ""};
  // A new file is first made at once (O_EXCL): a name taken by then is
  // looked at, removed and made again, so the racer wins twice there.
  struct Case {
    const char* name;
    int open;   // the how-manyth open of the name for writing
    int times;  // the opens from there on that the racer wins
    const char* stop;
  };
  const Case cases[] = {
      {"ZIP.LOG", 1, 2, "Zip Log file could not be created: File exists\n"},
      {"MESSAGES.NEW", 1, 2, "\r\nUnable to create new message file MESSAGES.NEW - aborted\r\n"},
      {"PERSONAL.NDX", 1, 2, "\nUnable to create PERSONAL.NDX - aborted\r\n"},
      {"ZIPLIST.NDX", 1, 2, "\nUnable to create ZIPLIST.NDX - aborted\r\n"},
      {"001.NDX", 1, 2, "\nUnable to create index file 001.NDX - aborted\r\n"},
      {"001.NDX", 2, 1, "\nUnable to append to index file 001.NDX - aborted\r\n"},
      {"msgsieve.log", 1, 1, "Unable to create logfile (msgsieve.log) - aborted\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(c.open));
    TempDir dir, outside;
    place(dir, packet);
    const std::string original = dir.read(PacketName);
    outside.write("precious", "not to be touched\n");
    RunSpec run = sieveRun(dir.path());
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    run.environment = {{"LD_PRELOAD", MSGSIEVE_LINK_PLANTER},
                       {"LINK_PLANTER_NAME", c.name},
                       {"LINK_PLANTER_AT", std::to_string(c.open)},
                       {"LINK_PLANTER_TIMES", std::to_string(c.times)},
                       {"LINK_PLANTER_TARGET", outside.file("precious")},
                       {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}};
    RunResult result = testing_support::runProgram(run);
    ASSERT_TRUE(outside.exists("precious.planted")) << "the race did not take place\n" << result.console;
    EXPECT_EQ(outside.read("precious"), "not to be touched\n");
    EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
    EXPECT_NE((result.console + result.errors).find(c.stop), std::string::npos) << result.console << result.errors;
    EXPECT_EQ(dir.read(PacketName), original);
  }
}

// Run twice: the second run cleans the cleaned packet and keeps the backup
// of the board's packet; a new packet from the board is backed up again.
TEST(ExclusiveRun, CleanedPacketKeepsTheBoardsOriginalInItsBackup) {
  const Packet packet = generated(20);
  TempDir dir;
  place(dir, packet);
  const std::string original = dir.read(PacketName);
  ASSERT_EQ(sieve(dir.path()).exitCode, 0);
  ASSERT_EQ(dir.read(BackupName), original);

  RunResult again = sieve(dir.path());
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  EXPECT_NE(again.console.find("Keeping backup file:   PACKET.BAK (the packet was cleaned before)\r\n"),
            std::string::npos)
      << again.console;
  EXPECT_EQ(again.console.find("Making backup file:"), std::string::npos);
  EXPECT_EQ(dir.read(BackupName), original);

  // The cleaned packet is a valid archive whose MESSAGES.DAT is the one of
  // the first run: the mark is invisible to readers and to a second pass.
  EXPECT_TRUE(isValidZip(dir.file(PacketName)));

  writePacket(dir.file(PacketName), {{"MESSAGES.DAT", packet.members[0].bytes}, packet.members[1]});
  const std::string next = dir.read(PacketName);
  RunResult fresh = sieve(dir.path());
  ASSERT_EQ(fresh.exitCode, 0) << fresh.console;
  EXPECT_NE(fresh.console.find("Making backup file:    PACKET.BAK\r\n"), std::string::npos) << fresh.console;
  EXPECT_EQ(dir.read(BackupName), next);
}

// The hidden work files that killed runs left (of msgsieve, pkzip and
// pkunzip) go with the next run; other hidden files stay.
TEST(ExclusiveRun, HiddenWorkFilesOfKilledRunsGo) {
  const Packet packet = generated(20);
  TempDir dir;
  place(dir, packet);
  const std::vector<std::string> litter{".PACKET.QWK.pkzip-0.tmp", ".pkunzip-3.tmp", ".PACKET.BAK.msgsieve-0.tmp",
                                        ".MSGSIEVE.JNL.msgsieve-1.tmp"};
  for (const std::string& name : litter) dir.write(name, noise(5000));
  dir.write(".profile", "mine");
  RunResult result = sieve(dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  for (const std::string& name : litter) EXPECT_FALSE(dir.exists(name)) << name;
  EXPECT_EQ(dir.read(".profile"), "mine");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".profile", "MSGSIEVE.CFG", BackupName, PacketName,
                                                  "msgsieve.log"}));
}

// A packet that lost its MESSAGES.DAT (an older run cut short between the
// strip and the pack run) says so, and where the messages are.
TEST(ExclusiveRun, PacketWithoutMessagesSaysWhereTheyAre) {
  Packet packet = generated(20);
  TempDir dir;
  place(dir, packet);
  std::vector<Member> stripped;
  for (const Member& m : packet.members)
    if (m.name == "CONTROL.DAT") stripped.push_back(m);
  writePacket(dir.file(PacketName), stripped);
  RunResult result = sieve(dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "\r\nThe packet holds no MESSAGES.DAT - aborted\r\n");

  writePacket(dir.file(BackupName), packet.members);
  result = sieve(dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "\r\nThe packet holds no MESSAGES.DAT; PACKET.BAK holds the packet as it was: copy it back (cp PACKET.BAK "
            "PACKET.QWK) - aborted\r\n");
  // Done as it says, the next run cleans the packet as it was.
  TempDir away;
  EXPECT_EQ(followAdvice(dir, result.errors, away.path()), "cp PACKET.BAK PACKET.QWK");
  result = sieve(dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), cleanedMessages(packet));
}

// The journal of an unfinished run on another packet whose messages may be
// only in the work files: while that packet is there, the run does not
// overwrite them, and says to finish it; once it is gone, the run says to
// move the work files away, and done so, it cleans its packet.
TEST(ExclusiveRun, UnfinishedRunOnAnotherPacketIsNotOverwritten) {
  const Packet packet = generated(20);
  TempDir dir, elsewhere, away;
  place(dir, packet);
  const std::string theirs = cleanedMessages(generated(30));
  dir.write("MESSAGES.DAT", theirs);
  const std::string other = fs::canonical(elsewhere.path()).string() + "/OTHER.QWK";
  place(elsewhere, packet, "OTHER.QWK");
  dir.write("MSGSIEVE.JNL", "MSGSIEVE journal 1\nstage stripped\nndxfiles Y\npacket " + other + "\n");
  const std::string before = dir.read(PacketName);
  RunResult result = sieve(dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "\r\nAn interrupted run on " + other + " is unfinished: run MSGSIEVE on that packet first - aborted\r\n");
  EXPECT_EQ(dir.read("MESSAGES.DAT"), theirs);
  EXPECT_EQ(dir.read(PacketName), before);

  fs::remove(other);
  result = sieve(dir.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "\r\nMESSAGES.DAT holds the messages of an interrupted run on " + other +
                               ", which no longer holds them: move MESSAGES.DAT away - aborted\r\n");
  EXPECT_EQ(dir.read("MESSAGES.DAT"), theirs);
  EXPECT_EQ(followAdvice(dir, result.errors, away.path()), "moved MESSAGES.DAT");
  result = sieve(dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
  EXPECT_EQ(away.read("MESSAGES.DAT"), theirs);
  EXPECT_EQ(memberBytes(dir.file(PacketName), "MESSAGES.DAT"), cleanedMessages(packet));
}

}  // namespace
}  // namespace robustness
