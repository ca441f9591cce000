/*
 * Runs the packet backup on real files in temporary directories and checks what it leaves on disk
 * and on the console. The copy is tested first: its result codes, from 0 for success to 5 for a
 * failed read, are provoked one by one, with a look at what becomes of an earlier backup. Then the
 * text for each code is checked. Last, finishBackup is driven as a whole: a failed copy there
 * prints that text and ends the run with 1. Its tests change into the temporary directory first,
 * because their packet names are relative.
 */
#include "run/backup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/files.h"
#include "host/memory.h"
#include "run/packet.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChangeDirectory;
using testing_support::runInProcess;
using testing_support::TempDir;

// The i / 251 term moves the pattern on by one every 251 bytes, so it does not repeat at multiples
// of 256: byte 0 is 0, byte 256 is 1 and byte 32768 is 130. A buffer that is written twice or left
// out therefore shows up in the comparison.
std::string sampleBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Takes the write bit from owner, group and others alike and leaves the other permission bits as
// they are.
void makeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The packet as the run has it once it is chosen: shown by one name, the
// file by another, inspected.
Packet packetAt(const char* shown, const std::string& file) {
  Packet packet;
  packet.shown = shown;
  packet.file = file;
  // Both names have to be set before this call, since the packet is all it is given.
  inspectPacket(packet);
  return packet;
}

// Sets the time 9600 hours, or 400 days, back, so that a copy which merely kept its own creation
// time could not match the source's stamp.
void backdate(const std::string& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
}

// The defaulted comparison needs both words to match, so a copy with the right date but another
// time fails.
struct Stamp {
  std::uint16_t date = 0, time = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::string& path) {
  Stamp stamp;
  int handle = host::openForReading(path);
  // ASSERT macros need a function returning void, so a failed open is recorded with its path and
  // the test goes on.
  EXPECT_GE(handle, 0) << path;
  host::getHandleStamp(handle, stamp.date, stamp.time);
  host::closeHandle(handle);
  return stamp;
}

unsigned attributesOf(const std::string& path) {
  unsigned attributes = 0;
  EXPECT_EQ(host::getAttributes(path, attributes), 0) << path;
  return attributes;
}

TEST(CopyPacketFile, CopiesBytesAttributesAndStamp) {
  struct Case {
    std::size_t size;
    bool readOnly;
  };
  // Around the buffer size: one full read, and a full read plus one byte.
  const Case cases[] = {{0, false}, {32768, false}, {32769, false}, {100000, true}};
  // An empty packet must still give a backup. The 100000 bytes take three full buffers of 32768
  // and a last part of 1696, and that case also carries the read-only attribute across.
  for (auto& c : cases) {
    TempDir dir;
    dir.write("PACKET.QWK", sampleBytes(c.size));
    backdate(dir.file("PACKET.QWK"));
    // The write bits go last, once dir.write has filled the file.
    if (c.readOnly) makeReadOnly(dir.file("PACKET.QWK"));
    // The destination is the first argument and the source the second.
    int code = copyPacketFile(dir.file("PACKET.BAK").c_str(), dir.file("PACKET.QWK").c_str());
    EXPECT_EQ(code, 0) << c.size;
    EXPECT_EQ(dir.read("PACKET.BAK"), sampleBytes(c.size)) << c.size;
    EXPECT_EQ(attributesOf(dir.file("PACKET.BAK")), attributesOf(dir.file("PACKET.QWK"))) << c.size;
    EXPECT_EQ(stampOf(dir.file("PACKET.BAK")), stampOf(dir.file("PACKET.QWK"))) << c.size;
  }
}

TEST(CopyPacketFile, OverwritesAnEarlierBackup) {
  TempDir dir;
  dir.write("PACKET.QWK", "new");
  // The earlier backup has a lower-case name and is far longer than the packet. The copy to
  // PACKET.BAK must replace it, so that reading packet.bak gives three bytes with no old tail
  // behind them.
  dir.write("packet.bak", sampleBytes(50000));
  EXPECT_EQ(copyPacketFile(dir.file("PACKET.BAK").c_str(), dir.file("PACKET.QWK").c_str()), 0);
  EXPECT_EQ(dir.read("packet.bak"), "new");
}

TEST(CopyPacketFile, MissingSourceGivesOne) {
  TempDir dir;
  EXPECT_EQ(copyPacketFile(dir.file("PACKET.BAK").c_str(), dir.file("PACKET.QWK").c_str()), 1);
  // A missing source must be noticed without leaving an empty backup behind.
  EXPECT_FALSE(dir.exists("PACKET.BAK"));
}

// A read-only destination refuses creation, also for the superuser.
TEST(CopyPacketFile, ReadOnlyDestinationGivesTwo) {
  TempDir dir;
  dir.write("PACKET.QWK", "packet");
  dir.write("PACKET.BAK", "old backup");
  makeReadOnly(dir.file("PACKET.BAK"));
  EXPECT_EQ(copyPacketFile(dir.file("PACKET.BAK").c_str(), dir.file("PACKET.QWK").c_str()), 2);
  EXPECT_EQ(dir.read("PACKET.BAK"), "old backup");
}

// A copy that fails leaves an earlier backup whole and no work file.
TEST(CopyPacketFile, NoMemoryForTheBufferGivesThreeAndLeavesTheEarlierBackup) {
  TempDir dir;
  dir.write("PACKET.QWK", "packet");
  dir.write("PACKET.BAK", "earlier backup");
  host::failRequestsAfter(0);
  int code = copyPacketFile(dir.file("PACKET.BAK").c_str(), dir.file("PACKET.QWK").c_str());
  // Set back before the checks, so that the limit of 0 does not carry over into later tests; this
  // is why the code is kept in a variable first.
  host::failRequestsAfter(-1);
  EXPECT_EQ(code, 3);
  // The whole listing is compared, so a leftover work file under whatever name would fail the
  // test.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"PACKET.BAK", "PACKET.QWK"}));
  EXPECT_EQ(dir.read("PACKET.BAK"), "earlier backup");
}

// Copies under a file size limit, which the death test keeps in its child.
[[noreturn]] void copyWithSizeLimit(const std::string& destination, const std::string& source, rlim_t bytes) {
  // Soft and hard limit are both lowered, and an ordinary process cannot raise the hard one again,
  // so this must not run in the test process itself.
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
  // By default this signal ends the process. Once it is ignored, the write past the limit returns
  // an error that copyPacketFile can turn into its code.
  std::signal(SIGXFSZ, SIG_IGN);
  // The result code becomes the child's exit status, which the death test compares with 4.
  // std::exit does not run the destructors of the caller's local objects, the temporary directory
  // among them.
  std::exit(copyPacketFile(destination.c_str(), source.c_str()));
}

TEST(CopyPacketFile, ShortWriteGivesFourAndLeavesTheEarlierBackup) {
  TempDir dir;
  dir.write("PACKET.QWK", sampleBytes(40000));
  dir.write("PACKET.BAK", "earlier backup");
  // The first write fills the limit, the second cannot write anything.
  EXPECT_EXIT(copyWithSizeLimit(dir.file("PACKET.BAK"), dir.file("PACKET.QWK"), 32768), testing::ExitedWithCode(4), "");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"PACKET.BAK", "PACKET.QWK"}));
  EXPECT_EQ(dir.read("PACKET.BAK"), "earlier backup");
}

TEST(CopyPacketFile, FailedReadGivesFive) {
  // Reading the process's own memory at offset 0 fails with an I/O error.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  TempDir dir;
  // The source can be opened and only reading it fails, which separates code 5 from code 1.
  EXPECT_EQ(copyPacketFile(dir.file("PACKET.BAK").c_str(), "/proc/self/mem"), 5);
}

TEST(ReportCopyError, PrintsTheTextOfEachCode) {
  struct Case {
    int code;
    const char* text;
  };
  // Code 0 has no text of its own and gets the fallback, as do 6 and -1 just outside the known
  // codes.
  const Case cases[] = {
      {0, "Unknown Error"},
      {1, "Source file not found"},
      {2, "Unable to create destination file"},
      {3, "Insufficient memory"},
      {4, "I/O error on write.  Disk full?"},
      {5, "I/O error on input"},
      {6, "Unknown Error"},
      {-1, "Unknown Error"},
  };
  for (auto& c : cases) {
    auto result = runInProcess([&] { reportCopyError("Backup failed", c.code); });
    EXPECT_EQ(result.console, std::string("\rBackup failed: ") + c.text + "\r\n") << c.code;
  }
}

TEST(BackupPacket, BacksUpBesideThePacketUnderTheBakExtension) {
  struct Case {
    const char* packet;
    const char* backup;
  };
  // Only an extension in the last part of the path is replaced: A.B.QWK keeps its A.B, and the dot
  // in SUB.DIR does not count, so PACKET there gains .BAK.
  const Case cases[] = {
      {"PACKET.QW1", "PACKET.BAK"},
      {"SUB/PACKET.QWK", "SUB/PACKET.BAK"},
      {"SUB\\A.B.QWK", "SUB/A.B.BAK"},
      {"PACKET", "PACKET.BAK"},
      {"SUB.DIR/PACKET", "SUB.DIR/PACKET.BAK"},
  };
  for (auto& c : cases) {
    TempDir dir;
    fs::create_directory(dir.file("SUB"));
    fs::create_directory(dir.file("SUB.DIR"));
    std::string packetFile = std::string(c.packet);
    // The file on disk is reached with forward slashes, while the packet is still shown as the
    // case spells it.
    std::replace(packetFile.begin(), packetFile.end(), '\\', '/');
    dir.write(packetFile, "packet bytes");
    ChangeDirectory into(dir.path());
    auto result = runInProcess([&] { finishBackup(packetAt(c.packet, packetFile)); });
    // An exit code of -1 stands for a run that finishBackup did not end; a failed backup gives 1.
    EXPECT_EQ(result.exitCode, -1) << c.packet;
    std::string shown = c.backup;
    // The message keeps the separator of the shown name: SUB\A.B.QWK is announced as SUB\A.B.BAK,
    // though the file read back below is SUB/A.B.BAK.
    if (std::string(c.packet).find('\\') != std::string::npos) std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_EQ(result.console, "Making backup file:    " + shown + "\r\n");
    EXPECT_EQ(dir.read(c.backup), "packet bytes") << c.packet;
  }
}

TEST(BackupPacket, FailureEndsTheRunWithTheCodesText) {
  struct Case {
    const char* packet;
    bool packetReadOnly;
    bool backupReadOnly;
    const char* text;
  };
  const Case cases[] = {
      {"PACKET.QWK", false, true, "Unable to create destination file"},
      {"MISSING.QWK", false, false, "Source file not found"},
      // Copying it onto itself would empty the packet.
      {"PACKET.BAK", false, false, "Unable to create destination file"},
  };
  for (auto& c : cases) {
    TempDir dir;
    dir.write("PACKET.QWK", "packet bytes");
    dir.write("PACKET.BAK", "earlier backup");
    if (c.backupReadOnly) makeReadOnly(dir.file("PACKET.BAK"));
    ChangeDirectory into(dir.path());
    auto result = runInProcess([&] { finishBackup(packetAt(c.packet, c.packet)); });
    EXPECT_EQ(result.exitCode, 1) << c.packet;
    // Cuts at the first dot, enough for these names: MISSING.QWK gives MISSING.BAK, and PACKET.BAK
    // gives itself, the case where packet and backup are one file.
    std::string backup = std::string(c.packet).substr(0, std::string(c.packet).find('.')) + ".BAK";
    EXPECT_EQ(result.console, "Making backup file:    " + backup + "\r\n\rBackup failed: " + c.text + "\r\n");
    EXPECT_EQ(dir.read("PACKET.QWK"), "packet bytes");
    // For the PACKET.BAK case this is the packet itself, so the check also shows that it was not
    // emptied.
    EXPECT_EQ(dir.read("PACKET.BAK"), "earlier backup") << c.packet;
  }
}

TEST(BackupPacket, ReadOnlyPacketGivesAReadOnlyBackupThatBlocksTheNextOne) {
  TempDir dir;
  dir.write("PACKET.QWK", "packet bytes");
  makeReadOnly(dir.file("PACKET.QWK"));
  ChangeDirectory into(dir.path());
  EXPECT_EQ(runInProcess([] { finishBackup(packetAt("PACKET.QWK", "PACKET.QWK")); }).exitCode, -1);
  // The copy takes over the packet's attributes, so the first backup is read-only and the second
  // run meets it as a destination it cannot create.
  EXPECT_TRUE(attributesOf("PACKET.BAK") & host::AttrReadOnly);
  auto second = runInProcess([] { finishBackup(packetAt("PACKET.QWK", "PACKET.QWK")); });
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.console.find("\rBackup failed: Unable to create destination file\r\n"), std::string::npos);
}

}  // namespace
