// What would stop a run later is found before anything is extracted, and a
// dry run finds the same: each case is run both ways, with the same exit
// code and the same lines on standard error, and the packet stays whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

std::vector<testing_support::ZipMember> packetMembers() {
  testing_support::MessageSpec message;
  message.lines = {"Hello"};
  return {{"MESSAGES.DAT", testing_support::MessagesDat().add(message).bytes()},
          {"CONTROL.DAT", testing_support::controlDat()}};
}

// A packet whose central directory says that MESSAGES.DAT holds a
// pebibyte (a ZIP64 size), more than any disk here has free.
void writePacketClaimingAPebibyte(const std::string& path) {
  const std::string script = R"(import struct, zlib
members = [(b"MESSAGES.DAT", b"x" * 256), (b"CONTROL.DAT", b"c")]
local = central = b""
for name, data in members:
    crc, offset = zlib.crc32(data), len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0)
    local += name + data
    claimed = name == b"MESSAGES.DAT"
    extra = struct.pack("<HHQ", 1, 8, 1 << 50) if claimed else b""
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, 45, 0, 0, 0, 0, crc, len(data),
                           0xFFFFFFFF if claimed else len(data), len(name), len(extra), 0, 0, 0, 0, offset)
    central += name + extra
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 2, 2, len(central), len(local), 0)
open(sys.argv[1], "wb").write(local + central + end)
)";
  auto made = testing_support::runPython("/", script, {path});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
}

struct Case {
  const char* what;
  // Makes the packet (and what else the case needs) in the directory;
  // returns the packet's name.
  std::function<std::string(const TempDir&)> setUp;
  std::string reason;  // in the lines on standard error
  bool extracts;       // the failure is the extraction's, which leaves its work files
  bool keptOut = false;  // run as a user the directory's write bit keeps out
};

std::string goodPacket(const TempDir& dir, const std::string& name = "PACKET.QWK") {
  testing_support::writeZip(dir.file(name), packetMembers());
  return name;
}

// msgsieve in the directory, as a user the owner's write bit alone keeps
// out when keptOut; false when it cannot be run so.
bool sieve(const std::string& directory, std::vector<std::string> arguments, bool keptOut,
           const std::string& scratch, RunResult& result) {
  RunSpec spec;
  spec.program = testing_support::msgsievePath();
  spec.arguments = std::move(arguments);
  spec.directory = directory;
  spec.environment = {{"TMPDIR", scratch}};
  if (keptOut && !testing_support::runAsUserKeptOut(spec)) return false;
  result = testing_support::runProgram(spec);
  return true;
}

// The free space of a file system changes from one run to the next.
std::string withoutFreeSpace(const std::string& errors) {
  return std::regex_replace(errors, std::regex("[0-9]+ are free"), "N are free");
}

TEST(Preflight, DryRunFailsAsTheRunWouldBeforeAnythingIsExtracted) {
  const Case cases[] = {
      {"read-only packet",
       [](const TempDir& d) {
         std::string name = goodPacket(d);
         fs::permissions(d.file(name), fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
         return name;
       },
       "\r\nPACKET.QWK is read-only: it could not be repacked - aborted\r\n", false},
      {"packet named .BAK, its own backup", [](const TempDir& d) { return goodPacket(d, "OLD.BAK"); },
       "\r\nOLD.BAK cannot be backed up: its backup file OLD.BAK is the packet itself - aborted\r\n", false},
      {"backup name a directory",
       [](const TempDir& d) {
         fs::create_directory(d.file("PACKET.BAK"));
         return goodPacket(d);
       },
       "\r\nPACKET.BAK is a directory, not a plain file: move it away - aborted\r\n", false},
      {"read-only backup",
       [](const TempDir& d) {
         d.write("PACKET.BAK", "the board's packet of yesterday");
         fs::permissions(d.file("PACKET.BAK"), fs::perms::owner_read, fs::perm_options::replace);
         return goodPacket(d);
       },
       "\r\nThe backup file PACKET.BAK is read-only: it could not be replaced - aborted\r\n", false},
      {"no room for the work",
       [](const TempDir& d) {
         writePacketClaimingAPebibyte(d.file("PACKET.QWK"));
         return std::string("PACKET.QWK");
       },
       "\r\nNot enough free space in {dir}: the run needs 11258999068", false},
      {"not a ZIP",
       [](const TempDir& d) {
         d.write("PACKET.QWK", "<html>Session expired</html>\n");
         return std::string("PACKET.QWK");
       },
       "Return code = 3\r\npkunzip: PACKET.QWK: not a ZIP archive\nThe file ZIP.LOG", true},
      {"a download cut short",
       [](const TempDir& d) {
         std::string whole = d.read(goodPacket(d));
         d.write("PACKET.QWK", whole.substr(0, whole.size() / 2));
         return std::string("PACKET.QWK");
       },
       "Return code = 3\r\npkunzip: PACKET.QWK: not a ZIP archive\nThe file ZIP.LOG", true},
      {"unwritable directory", [](const TempDir& d) { return goodPacket(d); },
       "\r\nUnable to write in the directory {dir}: Permission denied - aborted\r\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, scratch;
    dir.write("MSGSIEVE.CFG", "Log=N\r\n");
    const std::string packet = c.setUp(dir);
    if (c.keptOut) {
      fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::replace);
      fs::permissions(scratch.path(), fs::perms::all, fs::perm_options::replace);
    }
    const auto before = testing_support::directoryContents(dir.path());
    const std::string packetBytes = dir.read(packet);

    RunResult dry, run;
    if (!sieve(dir.path(), {"-n", packet}, c.keptOut, scratch.path(), dry)) continue;  // root without setpriv
    EXPECT_EQ(testing_support::directoryContents(dir.path()), before) << "the dry run changed the directory";
    EXPECT_TRUE(fs::is_empty(scratch.path())) << "the dry run left its scratch directory";
    sieve(dir.path(), {packet}, c.keptOut, scratch.path(), run);

    EXPECT_EQ(run.exitCode, 1) << run.console << run.errors;
    EXPECT_EQ(dry.exitCode, run.exitCode) << dry.console << dry.errors;
    EXPECT_EQ(withoutFreeSpace(dry.errors), withoutFreeSpace(run.errors));
    std::string reason = c.reason;
    if (std::size_t at = reason.find("{dir}"); at != std::string::npos)
      reason.replace(at, 5, fs::canonical(dir.path()).string());
    EXPECT_NE(run.errors.find(reason), std::string::npos) << run.errors;
    EXPECT_EQ(dir.read(packet), packetBytes);
    if (!c.extracts) {
      EXPECT_EQ(testing_support::directoryContents(dir.path()), before) << "the run changed the directory";
    }
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

}  // namespace
