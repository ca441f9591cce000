/*
 * Holds the journal's text form to an exact round trip and its reader to strictness. The helpers
 * build a Journal with fixed values; the tests send it through formatJournal and parseJournal in
 * memory, or through writeJournal and readJournal on disk, and compare it field by field. The
 * refusal cases each start from text the parser accepts and spoil it in one place, so a refusal
 * can be laid to that one change. The last test works in a temporary current directory, as the
 * journal is found there by name.
 */
#include "run/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::runInProcess;
using testing_support::TempDir;

// The values sit at the edges of what a line must carry: a size beyond 32 bits, the largest
// nanosecond count, a digest whose top hex digit is zero. Without messages their CRC and size stay
// 0.
PacketIdentity identity(std::uint64_t inode, bool messages) {
  PacketIdentity id;
  id.file.present = id.readable = true;
  id.file.device = 2049;
  id.file.inode = inode;
  id.file.size = 123456789012;
  id.file.modifiedSeconds = 1700000000;
  id.file.modifiedNanoseconds = 999999999;
  id.hasMessages = messages;
  id.messagesCrc = messages ? 0xfedcba98u : 0;
  id.messagesSize = messages ? 4300000 : 0;
  id.keptDigest = 0x0badf00du;
  return id;
}

// The stage comparison relies on the order of the Stage values: from Stripped on, the identity has
// no messages. ZIP.LOG is named without size or CRC; the CRC 0x00000001 needs its leading zeros,
// and 65535 is the highest number accepted for an NDX name.
Journal sample(Stage stage, std::string packet) {
  Journal journal;
  journal.stage = stage;
  journal.packet = std::move(packet);
  journal.ndxfiles = stage != Stage::Packed;
  journal.identity = identity(77, stage < Stage::Stripped);
  journal.files = {{"ZIP.LOG", false, 0, 0}, {"MESSAGES.DAT", true, 4300000, 0x00000001u},
                   {"65535.NDX", true, 0, 0xffffffffu}, {"ZIPLIST.NDX", true, 27, 0x12345678u}};
  return journal;
}

// A field added to Journal must be compared here too, or its loss in the round trip goes
// unnoticed.
bool same(const Journal& a, const Journal& b) {
  return a.version == b.version && a.stage == b.stage && a.packet == b.packet && a.ndxfiles == b.ndxfiles &&
         a.identity == b.identity && a.backup == b.backup && a.files == b.files;
}

// Whatever the packet's path holds, the journal gives back what was put in.
TEST(Journal, GivesBackWhatItHolds) {
  struct Case {
    Stage stage;
    std::string packet;
    bool backup;
  };
  // The paths imitate the journal's own lines, so a reader that split the path at a newline or
  // blank would go astray. The length 33 carries the third one past its inner nul and takes in the
  // literal's closing nul as well.
  const std::vector<Case> cases = {
      {Stage::Started, "/home/u/mail/MYBBS.QWK", false},
      {Stage::Passed, "/home/u/new\nline/MY BBS.QWK", true},
      {Stage::BackedUp, std::string("/dir/with\0nul\n\nstage packed\n.QWK", 33), true},
      {Stage::Stripped, "/x/ 12 packet identity\r\n", false},
      {Stage::Packed, "/" + std::string(5000, 'p'), true},
  };
  for (const Case& c : cases) {
    Journal journal = sample(c.stage, c.packet);
    // Inode 78 against the packet's 77 shows up a mix-up of the two identities.
    if (c.backup) journal.backup = identity(78, true);
    std::optional<Journal> read = parseJournal(formatJournal(journal));
    ASSERT_TRUE(read.has_value()) << formatJournal(journal);
    EXPECT_TRUE(same(*read, journal)) << formatJournal(journal);
  }
  // A packet with no identity at all, beside a backup whose file is present but whose content was
  // not readable.
  Journal absent = sample(Stage::Passed, "/p");
  absent.identity = PacketIdentity{};
  absent.backup = identity(1, false);
  absent.backup->readable = false;
  absent.backup->keptDigest = 0;
  ASSERT_TRUE(parseJournal(formatJournal(absent)).has_value());
  EXPECT_TRUE(same(*parseJournal(formatJournal(absent)), absent));
  // The version whose strip and pack were two runs wrote the same lines
  // under its own first line; it is read as that version.
  Journal earlier = sample(Stage::Stripped, "/p/Q.QWK");
  earlier.version = 2;
  const std::string text = formatJournal(earlier);
  EXPECT_EQ(text.substr(0, 19), "MSGSIEVE journal 2\n");
  ASSERT_TRUE(parseJournal(text).has_value());
  EXPECT_TRUE(same(*parseJournal(text), earlier));
}

// Anything cut, bent or foreign is no journal.
TEST(Journal, RefusesWhatItDidNotWrite) {
  const std::string good = formatJournal(sample(Stage::Passed, "/home/u/MYBBS.QWK"));
  ASSERT_TRUE(parseJournal(good).has_value());
  // Changes the first occurrence only. If the text is not in the journal, find gives npos and
  // replace throws, so a case cannot pass by changing nothing.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The path is 17 bytes long, so 18 or -17 contradicts it and the 23-digit length overflows 64
  // bits.
  const std::vector<std::string> bad = {
      "",
      good.substr(0, good.size() - 1),
      good.substr(0, good.find("identity")),
      good + "\n",
      good + "made ../outside\n",
      good + "made /etc/passwd\n",
      good + "file NOTES.TXT 1 00000000\n",
      good + "made ZIP.LOG\n",
      replaced("stage passed", "stage done"),
      replaced("ndxfiles Y", "ndxfiles y"),
      replaced("packet 17 ", "packet 18 "),
      replaced("packet 17 ", "packet -17 "),
      replaced("packet 17 ", "packet 99999999999999999999999 "),
      replaced("MSGSIEVE journal 3", "MSGSIEVE journal 4"),
      replaced("file MESSAGES.DAT 4300000 00000001", "file MESSAGES.DAT 4300000 1"),
      replaced("file MESSAGES.DAT 4300000 00000001", "file MESSAGES.DAT +4300000 00000001"),
      replaced("file MESSAGES.DAT", "file messages.dat"),
      replaced("file 65535.NDX", "file 65536.NDX"),
      replaced("file 65535.NDX", "file 0065535.NDX"),
      replaced("fedcba98:4300000", "FEDCBA98:4300000"),
  };
  for (const std::string& text : bad) EXPECT_FALSE(parseJournal(text).has_value()) << text;
}

// The journal of the version before: stage, setting and packet; it
// records no identity, and names the files such a run makes.
TEST(Journal, ReadsTheEarlierVersionsJournal) {
  std::optional<Journal> read = parseJournal("MSGSIEVE journal 1\nstage stripped\nndxfiles Y\npacket /a b/P.QWK\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->version, 1);
  EXPECT_EQ(read->stage, Stage::Stripped);
  EXPECT_EQ(read->packet, "/a b/P.QWK");
  EXPECT_FALSE(read->identity.file.present);
  EXPECT_NE(findWorkFile(read->files, "ZIPLIST.NDX"), nullptr);
  EXPECT_NE(findWorkFile(read->files, "HEADERS.DAT"), nullptr);
  for (const WorkFile& file : read->files) EXPECT_FALSE(file.recorded) << file.name;
  // This form gives the path no length, so a newline in it leaves a stray line and the journal is
  // refused.
  EXPECT_FALSE(parseJournal("MSGSIEVE journal 1\nstage stripped\nndxfiles Y\npacket /a\nb/P.QWK\n").has_value());
  EXPECT_FALSE(parseJournal("MSGSIEVE journal 1\nstage stripped\nndxfiles Y\n").has_value());
}

// A journal that cannot be read is said so once and kept under another
// name; the next free one when that is taken.
TEST(Journal, UnreadableJournalIsSetAside) {
  TempDir dir;
  ChangeDirectory into(dir.path());
  dir.write("MSGSIEVE.J01", "earlier");
  dir.write("MSGSIEVE.JNL", "MSGSIEVE journal 2\nstage passed\n");
  Journal read;
  auto result = runInProcess([&] { read = readJournal(); });
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.console, "The journal MSGSIEVE.JNL cannot be read; it is kept as MSGSIEVE.J02\r\n");
  EXPECT_EQ(read.stage, Stage::None);
  EXPECT_EQ(dir.read("MSGSIEVE.J02"), "MSGSIEVE journal 2\nstage passed\n");
  EXPECT_FALSE(dir.exists("MSGSIEVE.JNL"));

  // The first call moved the bad journal away, so this one finds none and is silent.
  result = runInProcess([&] { read = readJournal(); });
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(read.stage, Stage::None);

  Journal journal = sample(Stage::Stripped, "/p/Q.QWK");
  runInProcess([&] { writeJournal(journal); });
  result = runInProcess([&] { read = readJournal(); });
  EXPECT_EQ(result.console, "");
  EXPECT_TRUE(same(read, journal));
}

}  // namespace
