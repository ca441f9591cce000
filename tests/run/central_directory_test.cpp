/*
 * Holds readPlainDirectory against Python's zipfile. Small Python scripts write A.ZIP into a
 * temporary directory; for ordinary archives the members passed to the callback must match
 * zipfile's list line by line, and for damaged or unusual ones the function must return false.
 * Both sides are brought to the same text form, so a difference in name, CRC, size, extra field or
 * order shows up as a plain string mismatch. The last test looks up single extra fields by their
 * id.
 */
#include "run/central_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/zip_records.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

// Each member as "name crc size extra-in-hex", one a line.
std::string listOf(const std::string& path, bool& plain) {
  std::string list;
  // The callback adds to the list while the directory is being read; the return value goes out
  // through plain, so a caller can check the verdict apart from the list.
  plain = readPlainDirectory(path, [&list](const CentralEntry& entry) {
    static const char digits[] = "0123456789abcdef";
    std::string extra;
    // The bytes have to be unsigned: as a negative char, 0xE9 would index before the digits, while
    // here it gives e and then 9.
    for (unsigned char c : entry.extra) {
      extra += digits[c >> 4];
      extra += digits[c & 15];
    }
    // A member without extra data ends in a space before the newline, just as Python's print
    // writes an empty last argument.
    list += std::string(entry.name) + " " + std::to_string(entry.crc) + " " + std::to_string(entry.size) + " " +
            extra + "\n";
  });
  return list;
}

// The same as Python's zipfile reads the central directory.
const char* const PythonList =
    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    "    print(i.filename, i.CRC, i.file_size, i.extra.hex())\n";

// The scripts use zipfile and sys without importing them, so they rely on runPython to provide
// both. A script that fails is reported with its error output.
std::string pythonRun(const std::string& directory, const std::string& script,
                      const std::vector<std::string>& arguments = {}) {
  RunResult result = testing_support::runPython(directory, script, arguments);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return result.console;
}

// Archives as boards and tools write them, each read member by member to
// what zipfile reads.
TEST(CentralDirectory, PlainArchivesGiveWhatZipfileReads) {
  struct Case {
    const char* what;
    const char* make;  // Python writing A.ZIP in the current directory
  };
  // The board comment is 900 bytes long, so the end record lies well before the end of the file
  // and has to be searched for. The last case exceeds 65,535, the most that the 16-bit member
  // count of the ordinary end record can hold. An archive without members is still plain and gives
  // an empty list.
  const Case cases[] = {
      {"deflated and stored members",
       "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
       "    z.writestr('MESSAGES.DAT', b'x' * 5000, zipfile.ZIP_DEFLATED)\n"
       "    z.writestr('CONTROL.DAT', b'BBS\\r\\n')\n"
       "    z.writestr('sub/001.ndx', b'12345')\n"},
      {"an archive comment and a member comment",
       "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
       "    z.comment = b'Our board' * 100\n"
       "    i = zipfile.ZipInfo('DOOR.ID'); i.comment = b'the door'\n"
       "    z.writestr(i, b'door')\n"},
      {"extra fields, the cleaned mark among them",
       "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
       "    i = zipfile.ZipInfo('MESSAGES.DAT')\n"
       "    i.extra = b'UT\\x05\\x00\\x01\\x00\\x00\\x00\\x00' + b'SQ\\x10\\x00MSGSIEVE cleaned'\n"
       "    z.writestr(i, b'messages')\n"},
      {"no members", "zipfile.ZipFile('A.ZIP', 'w').close()\n"},
      {"Zip64 end record for 65,537 members",
       "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
       "    for n in range(65537): z.writestr('%05d.NDX' % n, b'')\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    pythonRun(dir.path(), c.make);
    bool plain = false;
    std::string list = listOf(dir.file("A.ZIP"), plain);
    EXPECT_TRUE(plain) << c.what;
    EXPECT_EQ(list, pythonRun(dir.path(), PythonList, {"A.ZIP"})) << c.what;
  }
}

// Whatever libzip might read otherwise than as stored is left to it.
TEST(CentralDirectory, UnusualArchivesAreLeftToLibzip) {
  // Common start of the scripts: a sound archive of two members, read into data, with end at the
  // signature of its end record. Each change below edits these bytes at offsets from there or from
  // the first central header.
  const std::string members =
      "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
      "    z.writestr('MESSAGES.DAT', b'm' * 300)\n"
      "    z.writestr('CONTROL.DAT', b'c')\n"
      "data = bytearray(open('A.ZIP', 'rb').read())\n"
      "end = data.rfind(b'PK\\x05\\x06')\n";
  struct Case {
    const char* what;
    std::string change;  // of data, written back to A.ZIP
  };
  // Offsets 8 and 10 of the end record hold the two member counts, lowered together from 2 to 1 so
  // that they agree with each other but not with the directory. Offset 20 is the comment length,
  // set to 22 to make room for a copy of the 22-byte record. In a central header the name starts
  // at 46, and the four bytes at 24 are the uncompressed size, where all ones refer the reader to
  // a Zip64 field.
  const Case cases[] = {
      {"empty file", "data = b''\n"},
      {"no archive", "data = b'just text' * 10\n"},
      {"cut short in the directory", "data = data[:end - 10]\n"},
      {"bytes after the end record", "data += b'xx'\n"},
      {"bytes before the archive", "data = b'x' * 100 + data\n"},
      {"one member fewer counted", "data[end + 8] -= 1; data[end + 10] -= 1\n"},
      {"a second end record in the comment", "data[end + 20] = 22; data += bytes(data[end:end + 22])\n"},
      {"another disk", "data[end + 4] = 1\n"},
      {"a name beyond ASCII", "i = data.find(b'PK\\x01\\x02') + 46; data[i] = 0xe9\n"},
      {"a size only in a Zip64 field",
       "i = data.find(b'PK\\x01\\x02'); data[i + 24:i + 28] = b'\\xff\\xff\\xff\\xff'\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    pythonRun(dir.path(), members + c.change + "open('A.ZIP', 'wb').write(data)\n");
    bool plain = true;
    // Only the verdict matters here, so the returned list is dropped.
    listOf(dir.file("A.ZIP"), plain);
    EXPECT_FALSE(plain) << c.what;
  }
  // A Unicode name field: libzip would take its name instead of the one stored.
  TempDir dir;
  // The field holds a version byte, the CRC of the stored name and the other name in UTF-8, 1 + 4
  // + 13 = 18 bytes. The CRC has to match the stored name, as otherwise a reader may ignore the
  // field as out of date.
  pythonRun(dir.path(),
            "import zlib\n"
            "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
            "    i = zipfile.ZipInfo('MESSAGES.DAT')\n"
            "    name = 'MESSAGES.DAT'.encode()\n"
            "    field = b'\\x01' + zlib.crc32(name).to_bytes(4, 'little') + 'MÉSSAGES.DAT'.encode()\n"
            "    i.extra = b'up' + len(field).to_bytes(2, 'little') + field\n"
            "    z.writestr(i, b'messages')\n");
  bool plain = true;
  listOf(dir.file("A.ZIP"), plain);
  EXPECT_FALSE(plain);
  // A file that is not there gives false too, the same answer as for an unusual archive.
  EXPECT_FALSE(readPlainDirectory(dir.file("MISSING.ZIP"), [](const CentralEntry&) {}));
}

TEST(CentralDirectory, FindsTheFirstExtraFieldOfTheId) {
  // The length is given because the text has zero bytes, the first at the fourth place, where a
  // plain C string would end. The literal is split before the a, which would otherwise be read as
  // part of the hex escape.
  const std::string extra = std::string("UT\x01\x00" "aSQ\x03\x00" "oneSQ\x03\x00two", 17);
  std::string_view data;
  // Ids are stored low byte first, so S (0x53) and Q (0x51) make 0x5153. The search steps over the
  // UT field, four bytes of header and one of data, and stops at the first SQ field, whose data is
  // one.
  ASSERT_TRUE(host::zip::findExtraField(extra, 0x5153, data));
  EXPECT_EQ(data, "one");
  // An id that does not occur and an empty extra field both give false.
  EXPECT_FALSE(host::zip::findExtraField(extra, 0x7875, data));
  EXPECT_FALSE(host::zip::findExtraField("", 0x5153, data));
}

}  // namespace
