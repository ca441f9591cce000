/*
 * Runs pkunzip as a separate process in temporary directories and compares its exit code, its
 * output and the files it leaves with what is expected. Most archives come from writeZip, one from
 * Info-ZIP's zip, and some are then patched at fixed header offsets by short Python scripts, to
 * damage them or make them lie about sizes. Listing the whole directory after a run is how the
 * tests notice leftover work files, partial output or files under a wrong name. Table-driven tests
 * make a new directory for each case, so no case sees another's files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "tools/zip_fixture.h"

namespace {

using namespace zip_fixture;
namespace fs = std::filesystem;

// These must equal pkunzip's own exit codes; callers can tell the kinds of failure apart by them.
constexpr int ExitUsage = 1, ExitArchiveNotFound = 2, ExitNotZip = 3, ExitNoMatch = 4, ExitWriteError = 6,
              ExitFileExists = 7, ExitBadMember = 8;

// The usual archive of these tests. The names are all upper case, so a test that asks in lower or
// mixed case also tests the matching.
std::vector<Member> packetMembers() {
  return {{"MESSAGES.DAT", sampleBytes(1280, 1)},
          {"CONTROL.DAT", "BBS\r\nCITY\r\n", false},
          {"PERSONAL.NDX", sampleBytes(10, 2), false},
          {"001.NDX", sampleBytes(15, 3)}};
}

TEST(Pkunzip, ExtractsEveryMemberOfAnArchiveMadeByPython) {
  TempDir dir;
  auto members = packetMembers();
  writeZip(dir.path(), "PACKET.QWK", members);
  auto result = runTool("pkunzip", dir.path(), {"PACKET.QWK"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  for (auto& m : members) {
    EXPECT_EQ(dir.read(m.name), m.bytes) << m.name;
    // The newline belongs to the searched text, so the reported name must end where the member's
    // name does.
    EXPECT_NE(result.console.find("Inflating: " + m.name + "\n"), std::string::npos) << result.console;
  }
  // The one extra entry is the archive itself: 4 members and PACKET.QWK make 5.
  EXPECT_EQ(dir.list().size(), members.size() + 1);  // no work file left
}

TEST(Pkunzip, ExtractsAnArchiveMadeByInfoZip) {
  TempDir dir;
  dir.write("MESSAGES.DAT", sampleBytes(70000));
  dir.write("CONTROL.DAT", "line\r\n");
  auto zipped = runCommand("/usr/bin/zip", dir.path(), {"-q", "-X", "P.QWK", "MESSAGES.DAT", "CONTROL.DAT"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;
  // The originals must go, or the reads below would find them even if nothing had been extracted.
  fs::remove(dir.file("MESSAGES.DAT"));
  fs::remove(dir.file("CONTROL.DAT"));
  // The archive was created as P.QWK, so this also requires its own name to be found without
  // regard to case.
  auto result = runTool("pkunzip", dir.path(), {"-o", "p.qwk", "messages.dat", "control.dat"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(dir.read("MESSAGES.DAT"), sampleBytes(70000));
  EXPECT_EQ(dir.read("CONTROL.DAT"), "line\r\n");
}

TEST(Pkunzip, NamesAreWildcardsMatchedWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> extracted;
  };
  // In the last case both patterns match the two .DAT members. The run has no -o and must still
  // succeed, so a member matched twice must not collide with its own extracted file.
  const Case cases[] = {
      {{"messages.dat", "Control.Dat"}, {"CONTROL.DAT", "MESSAGES.DAT"}},
      {{"*.ndx"}, {"001.NDX", "PERSONAL.NDX"}},
      {{"?ontrol.*"}, {"CONTROL.DAT"}},
      {{"*.DAT", "*"}, {"001.NDX", "CONTROL.DAT", "MESSAGES.DAT", "PERSONAL.NDX"}},
  };
  for (auto& c : cases) {
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    std::vector<std::string> arguments{"packet.qwk"};
    arguments.insert(arguments.end(), c.names.begin(), c.names.end());
    auto result = runTool("pkunzip", dir.path(), arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    auto expected = c.extracted;
    expected.push_back("PACKET.QWK");
    // The archive's place in the listing depends on the names around it: PACKET.QWK sorts before
    // PERSONAL.NDX but after MESSAGES.DAT.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected) << c.names[0];
  }
}

TEST(Pkunzip, NameMatchingNoMemberFailsButTheOthersAreExtracted) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", packetMembers());
  // The name without a match is given first, so CONTROL.DAT is extracted only if pkunzip goes on
  // after the miss and still reports it in its exit code.
  auto result = runTool("pkunzip", dir.path(), {"PACKET.QWK", "NOSUCH.DAT", "CONTROL.DAT"});
  EXPECT_EQ(result.exitCode, ExitNoMatch);
  EXPECT_EQ(result.errors, "pkunzip: NOSUCH.DAT: no such member\n");
  EXPECT_EQ(dir.read("CONTROL.DAT"), "BBS\r\nCITY\r\n");
}

TEST(Pkunzip, ExistingFileIsReplacedOnlyWithOverwrite) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", packetMembers());
  dir.write("control.dat", "old");

  // The existing file is in lower case and the member in upper case; on a case-sensitive file
  // system nothing would collide unless pkunzip compared the names without case.
  auto refused = runTool("pkunzip", dir.path(), {"PACKET.QWK", "CONTROL.DAT"});
  EXPECT_EQ(refused.exitCode, ExitFileExists);
  EXPECT_EQ(dir.read("control.dat"), "old");

  // The file whose name differs only in case is the same file on DOS.
  auto replaced = runTool("pkunzip", dir.path(), {"-o", "PACKET.QWK", "CONTROL.DAT"});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.errors;
  // The old control.dat must be gone, not left beside the new file, and the member's spelling is
  // the one that stays.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"CONTROL.DAT", "PACKET.QWK"}));
  EXPECT_EQ(dir.read("CONTROL.DAT"), "BBS\r\nCITY\r\n");
}

// Each member replaces the file that the one before it left under its name
// in another case.
TEST(Pkunzip, MembersOfOneNameInDifferentCasesEachReplaceTheLast) {
  // All three members land in one directory because the a/, b/ and c/ before their names are
  // dropped. The file goes from note.TXT to NOTE.TXT, note.txt and at last Note.Txt, with one file
  // left at the end.
  TempDir dir;
  writeZip(dir.path(), "CASES.ZIP", {{"a/NOTE.TXT", "first"}, {"b/note.txt", "second"}, {"c/Note.Txt", "third"}});
  dir.write("note.TXT", "old");
  auto result = runTool("pkunzip", dir.path(), {"-o", "CASES.ZIP"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"CASES.ZIP", "Note.Txt"}));
  EXPECT_EQ(dir.read("Note.Txt"), "third");
}

// A directory where a member's file would go is never replaced or removed,
// empty or not, whatever the case of its name; the other members are
// extracted.
TEST(Pkunzip, DirectoryUnderAMembersNameIsAnError) {
  struct Case {
    const char* directory;
    const char* inside;  // a file in it, or nullptr
    bool overwrite;
  };
  // Covers an empty directory in the same and in another case, one with a file in it, and a run
  // without -o, which must give the same error rather than the one for an existing file.
  const Case cases[] = {
      {"CONTROL.DAT", nullptr, true},
      {"control.dat", nullptr, true},
      {"Control.Dat", "KEEP.TXT", true},
      {"control.dat", nullptr, false},
  };
  for (auto& c : cases) {
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    fs::create_directory(dir.file(c.directory));
    if (c.inside) dir.write(std::string(c.directory) + "/" + c.inside, "kept");
    std::vector<std::string> arguments{"PACKET.QWK"};
    // The option goes in front of the archive's name.
    if (c.overwrite) arguments.insert(arguments.begin(), "-o");
    auto result = runTool("pkunzip", dir.path(), arguments);
    EXPECT_EQ(result.exitCode, ExitWriteError) << c.directory << result.errors;
    // The message names the member first and then the directory in its own spelling, as in
    // "CONTROL.DAT: control.dat is a directory".
    EXPECT_EQ(result.errors, std::string("pkunzip: CONTROL.DAT: ") + c.directory + " is a directory\n");
    EXPECT_TRUE(fs::is_directory(dir.file(c.directory))) << c.directory;
    if (c.inside) {
      EXPECT_EQ(dir.read(std::string(c.directory) + "/" + c.inside), "kept");
    }
    auto expected = std::vector<std::string>{"001.NDX", c.directory, "MESSAGES.DAT", "PACKET.QWK", "PERSONAL.NDX"};
    // Sorting goes by byte value, where lower case follows upper case: control.dat comes last,
    // while Control.Dat stays before MESSAGES.DAT.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected) << c.directory;  // no work file left
  }
}

TEST(Pkunzip, ExtractedFileKeepsTheMembersDateAndTime) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", {{"CONTROL.DAT", "x", true, "(1995, 6, 15, 10, 20, 30)"}});
  ASSERT_EQ(runTool("pkunzip", dir.path(), {"PACKET.QWK"}).exitCode, 0);
  // The tuple's date as local time, since a ZIP date carries no time zone. tm_year counts from
  // 1900 and tm_mon from 0, so 1995 is 95 and June is 5; tm_isdst of -1 lets mktime find out
  // whether summer time applied.
  std::tm local{};
  local.tm_year = 95;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  // The file clock may count from another epoch than the system clock, so the stamp is converted
  // before it is compared as a time_t.
  auto stamp = std::chrono::file_clock::to_sys(stampOf(dir.file("CONTROL.DAT")));
  EXPECT_EQ(std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(stamp)),
            std::mktime(&local));
}

TEST(Pkunzip, MemberNamesNeverLeadOutsideTheCurrentDirectory) {
  TempDir outer;
  // pkunzip runs one level below the directory that is checked, so a member that climbs out by one
  // level shows up in outer's listing.
  std::string work = outer.file("work");
  fs::create_directory(work);
  // Relative, absolute, drive and backslash forms all have to shrink to their last part. The names
  // "../" and ".." have no such part: they must produce no file, and must not make the run fail
  // either.
  writeZip(work, "EVIL.ZIP",
           {{"../OUT1", "1"},
            {outer.path() + "/OUT2", "2"},
            {"C:\\OUT3", "3"},
            {"..\\..\\OUT4", "4"},
            {"sub/dir/OUT5", "5"},
            {"../", ""},
            {"..", "6"}});
  auto result = runTool("pkunzip", work, {"EVIL.ZIP"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(outer.list(), std::vector<std::string>{"work"});
  std::vector<std::string> inWork;
  for (auto& entry : fs::directory_iterator(work)) inWork.push_back(entry.path().filename().string());
  std::sort(inWork.begin(), inWork.end());
  EXPECT_EQ(inWork, (std::vector<std::string>{"EVIL.ZIP", "OUT1", "OUT2", "OUT3", "OUT4", "OUT5"}));
  // Two levels up from work lies above outer, where the listing of outer would not show the file;
  // finding its content here proves where it went.
  EXPECT_EQ(testing_support::readFile(work + "/OUT4"), "4");
}

// Rewrites the uncompressed size of the only member in both of its headers.
void declareSize(const std::string& directory, const std::string& archive, const std::string& size) {
  // The size is pasted in as Python source, so both "10" and "0xC0000000" work. It is written as
  // 32 bits, little-endian, at offset 22 of the local header, which has to start the archive, and
  // at offset 24 of the central directory entry, found by its signature.
  python(directory, "import struct\nb = bytearray(open('" + archive + "', 'rb').read())\n"
                    "struct.pack_into('<I', b, 22, " + size + ")\n"
                    "c = b.find(b'PK\\x01\\x02')\nstruct.pack_into('<I', b, c + 24, " + size + ")\n"
                    "open('" + archive + "', 'wb').write(b)\n");
}

TEST(Pkunzip, MemberLargerThanDeclaredOrThanTwoGibibytesIsRefused) {
  struct Case {
    const char* declared;
    const char* why;
  };
  // The member really inflates to 200000 bytes. 0xC0000000 is 3 GiB, over the limit by its
  // declaration alone; 10 is far too small, so the data runs past it.
  const Case cases[] = {{"0xC0000000", "declared larger than 2 GiB"}, {"10", "more data than declared"}};
  for (auto& c : cases) {
    TempDir dir;
    writeZip(dir.path(), "BOMB.ZIP", {{"BIG.DAT", std::string(200000, '\0')}});
    declareSize(dir.path(), "BOMB.ZIP", c.declared);
    auto result = runTool("pkunzip", dir.path(), {"BOMB.ZIP"});
    EXPECT_EQ(result.exitCode, ExitBadMember) << c.why << result.errors;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"BOMB.ZIP"}) << c.why;
  }
}

// A member of many pieces, the data of its only member damaged after the
// first pieces are out: the extraction fails for that member alone, with
// one line, and leaves neither a part of it nor a work file, and the file
// already there under its name as it was. Whatever inflates the member,
// what is written comes out of the data only once its CRC-32 and size are
// the archive's.
TEST(Pkunzip, DamagedDeflatedMemberLeavesNothingOfIt) {
  // 3 MiB of text, enough that output has begun before the damage, three quarters into the data,
  // is reached.
  const std::string text = sampleText(3 << 20, 7);
  struct Case {
    const char* damage;
    std::string script;  // given b, the archive; d, where the member's data starts; n, its compressed size
  };
  // Sizes and checksums are changed in both headers, so the two still agree and the damage itself
  // is what fails. The shortened data also moves all that follows: with n = 1000, m is 750 and 250
  // bytes go, so the second member's header offset and the central directory's offset in the end
  // record each drop by 250.
  const Case cases[] = {
      {"the archive's CRC-32", "struct.pack_into('<I', b, 14, 0x12345678)\n"
                               "struct.pack_into('<I', b, c + 16, 0x12345678)\n"},
      {"a byte of the data", "b[d + n * 3 // 4] ^= 0x55\n"},
      {"the data cut short",  // the members after it, and the central directory, moved up
       "m = n * 3 // 4\nb[d + m:d + n] = b''\nc -= n - m\n"
       "struct.pack_into('<I', b, 18, m)\nstruct.pack_into('<I', b, c + 20, m)\n"
       "o = b.find(b'PK\\x01\\x02', c + 1)\n"
       "struct.pack_into('<I', b, o + 42, struct.unpack_from('<I', b, o + 42)[0] - (n - m))\n"
       "e = b.find(b'PK\\x05\\x06')\nstruct.pack_into('<I', b, e + 16, c)\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", {{"MESSAGES.DAT", text}, {"CONTROL.DAT", "BBS\r\n"}});
    // Offset 18 of the local header holds the compressed size, 26 and 28 the lengths of the name
    // and the extra field. The data follows the 30 fixed bytes and these two: with the 12 letters
    // of MESSAGES.DAT and no extra field, d is 42.
    python(dir.path(), "import struct\nb = bytearray(open('PACKET.QWK', 'rb').read())\n"
                       "n = struct.unpack_from('<I', b, 18)[0]\n"
                       "d = 30 + struct.unpack_from('<H', b, 26)[0] + struct.unpack_from('<H', b, 28)[0]\n"
                       "c = b.find(b'PK\\x01\\x02')\n" +
                           c.script + "open('PACKET.QWK', 'wb').write(b)\n");
    // With -o this file may be replaced, but only by a complete member.
    dir.write("MESSAGES.DAT", "the file before");
    auto result = runTool("pkunzip", dir.path(), {"-o", "PACKET.QWK"});
    EXPECT_EQ(result.exitCode, ExitBadMember) << result.errors;
    EXPECT_EQ(result.errors.rfind("pkunzip: MESSAGES.DAT: ", 0), 0u) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"CONTROL.DAT", "MESSAGES.DAT", "PACKET.QWK"}));
    EXPECT_EQ(dir.read("MESSAGES.DAT"), "the file before");
    // CONTROL.DAT comes after the damaged member and must still be extracted.
    EXPECT_EQ(dir.read("CONTROL.DAT"), "BBS\r\n");
  }
}

// Bytes after the end of the deflated data, within the member's compressed
// size: libzip takes the data up to its end, so does pkunzip, with nothing
// of a first attempt left in front of it. An intact member comes out whole.
TEST(Pkunzip, DeflatedMemberComesOutWholeOnceOnly) {
  const std::string text = sampleText(3 << 20, 7);
  for (bool trailing : {false, true}) {
    SCOPED_TRACE(trailing ? "bytes after the data" : "intact");
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", {{"MESSAGES.DAT", text}});
    // Puts 8 bytes right behind the deflated data and counts them in both compressed sizes. The
    // central directory is searched for after the insertion, so c is already its new place and
    // goes into the end record as it is.
    if (trailing)
      python(dir.path(), "import struct\nb = bytearray(open('PACKET.QWK', 'rb').read())\n"
                         "n = struct.unpack_from('<I', b, 18)[0]\n"
                         "d = 30 + struct.unpack_from('<H', b, 26)[0] + struct.unpack_from('<H', b, 28)[0]\n"
                         "b[d + n:d + n] = b'TRAILING'\nc = b.find(b'PK\\x01\\x02')\n"
                         "struct.pack_into('<I', b, 18, n + 8)\nstruct.pack_into('<I', b, c + 20, n + 8)\n"
                         "e = b.find(b'PK\\x05\\x06')\nstruct.pack_into('<I', b, e + 16, c)\n"
                         "open('PACKET.QWK', 'wb').write(b)\n");
    auto result = runTool("pkunzip", dir.path(), {"PACKET.QWK"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"MESSAGES.DAT", "PACKET.QWK"}));
    // Compared as a bool, so that a mismatch prints the size found and not 3 MiB of text.
    EXPECT_TRUE(dir.read("MESSAGES.DAT") == text) << dir.read("MESSAGES.DAT").size();
  }
}

TEST(Pkunzip, FailuresHaveTheirOwnExitCodeAndOneLineOnStandardError) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
  };
  // A missing file and a file that is no archive have different codes; an empty file counts as the
  // second kind.
  const Case cases[] = {
      {{"MISSING.QWK"}, ExitArchiveNotFound},
      {{"TEXT.QWK"}, ExitNotZip},
      {{"EMPTY.QWK"}, ExitNotZip},
      {{}, ExitUsage},
      {{"-z", "TEXT.QWK"}, ExitUsage},
  };
  for (auto& c : cases) {
    TempDir dir;
    dir.write("TEXT.QWK", "This is not an archive, just some text that is long enough.\n");
    dir.write("EMPTY.QWK", "");
    auto result = runTool("pkunzip", dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    // Usage errors are left out of the one-line check; for them only the exit code is compared.
    if (c.exitCode != ExitUsage) {
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }
  }
}

TEST(Pkunzip, HelpPrintsUsage) {
  TempDir dir;
  auto result = runTool("pkunzip", dir.path(), {"-h"});
  EXPECT_EQ(result.exitCode, 0);
  // Matches only at the very start of standard output.
  EXPECT_EQ(result.console.rfind("Usage: pkunzip", 0), 0u) << result.console;
}

}  // namespace
