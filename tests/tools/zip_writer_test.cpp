// pkzip's own writer against libzip: the same change to the same archive
// gives the same bytes, on archives of Python's zipfile and Info-ZIP's zip
// as boards write them; archives the writer does not take go to libzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "block_deflate.h"
#include "streamed_edit.h"
#include "tools/zip_fixture.h"
#include "zip_edit.h"
#include "zipwork.h"

namespace {

using namespace zip_fixture;
namespace fs = std::filesystem;

constexpr std::time_t FileTime = 794563504;  // 1995-03-07 08:05:04 UTC

// Python's zipfile writing to a stream it cannot seek: each member's sizes
// and CRC come after its data, in a data descriptor.
const std::string Unseekable =
    "import io\n"
    "class Unseekable(io.RawIOBase):\n"
    "  def __init__(self, f): self.f = f\n"
    "  def writable(self): return True\n"
    "  def write(self, b): return self.f.write(b)\n";

struct Case {
  const char* what;
  std::string script;  // writes A.ZIP into the directory
  std::vector<std::string> leftOut;  // -x, or -d's patterns
  std::vector<std::string> files;    // added, each holding its own name thrice
  char compression = 'n';
  bool deleting = false;
  bool taken = true;  // the writer reads the directory as one it copies from
  std::size_t firstSize = 0;      // the first file added holds this much text instead
  const char* threads = nullptr;  // PKZIP_THREADS for the change
};

bool takenByWriter(const std::string& archive) {
  TempDir dir;
  dir.write("A.ZIP", archive);
  int handle = open(dir.file("A.ZIP").c_str(), O_RDONLY);
  zipwork::ArchiveDirectory directory;
  bool taken = zipwork::readArchiveDirectory(handle, directory);
  close(handle);
  return taken;
}

std::string fileBytes(const std::string& name) { return name + "\r\n" + name + "\r\n" + sampleText(3000, 7); }

// The change made to a copy of the archive (none: no archive), by the
// writer or by libzip alone: its exit code and the archive it leaves.
std::pair<int, std::string> change(const Case& c, const std::string& archive, bool own) {
  TempDir dir;
  if (!archive.empty()) dir.write("A.ZIP", archive);
  std::vector<std::string> paths;
  for (const std::string& name : c.files) {
    dir.write(name, c.firstSize > 0 && paths.empty() ? sampleText(c.firstSize) : fileBytes(name));
    timespec times[2] = {{FileTime, 0}, {FileTime, 0}};
    utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0);
    paths.push_back(dir.file(name));
  }
  zipwork::UseOwnWriter = own;
  if (c.threads) setenv("PKZIP_THREADS", c.threads, 1);
  int code;
  if (c.deleting) {
    zipwork::ArchiveChange keepStamp;
    keepStamp.keepStamp = true;
    code = zipwork::deleteFromArchive(dir.file("A.ZIP"), c.leftOut, keepStamp);
  } else {
    zipwork::ArchiveChange request;
    request.keepStamp = request.mark = true;
    request.leftOut = c.leftOut;
    code = zipwork::addToArchive(dir.file("A.ZIP"), paths, *zipwork::chooseCompression(c.compression), request);
  }
  zipwork::UseOwnWriter = true;
  if (c.threads) unsetenv("PKZIP_THREADS");
  std::fflush(stdout);
  return {code, dir.read("A.ZIP")};
}

std::string buildArchive(const std::string& script) {
  if (script.empty()) return "";
  TempDir dir;
  python(dir.path(), script);
  return dir.read("A.ZIP");
}

const std::vector<std::string> Stripped = {"*.ndx", "messages.dat"};

TEST(ZipWriter, WritesWhatLibzipWritesForTheSameChange) {
  const std::string packet =
      "members = [('MESSAGES.DAT', b'm' * 1280), ('CONTROL.DAT', b'BBS\\r\\nCITY\\r\\n'), ('PERSONAL.NDX', b'p' * 10),"
      " ('001.NDX', b'1' * 15), ('DOOR.ID', b'door')]\n";
  const std::string python = packet +
      "with zipfile.ZipFile('A.ZIP', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for name, data in members: z.writestr(zipfile.ZipInfo(name, (1995, 6, 15, 10, 20, 30)), data)\n";
  const std::string infoZip = packet +
      "import subprocess\n"
      "for name, data in members:\n"
      "  open(name, 'wb').write(data); os.utime(name, (794563504, 794563504))\n"
      "subprocess.run(['zip', '-q', 'A.ZIP'] + [n for n, d in members], check=True)\n";
  const std::string descriptors = packet + Unseekable +
      "with open('A.ZIP', 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for name, data in members: z.writestr(zipfile.ZipInfo(name, (1995, 6, 15, 10, 20, 30)), data)\n";
  const std::string comments = packet +
      "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
      "  z.comment = b'Welcome to the board'\n"
      "  for name, data in members:\n"
      "    info = zipfile.ZipInfo(name, (2001, 12, 31, 23, 59, 58)); info.comment = b'about ' + name.encode()\n"
      "    z.writestr(info, data)\n";
  // A month 0, a 25th hour, a 62nd second: libzip's reading carries them
  // over into the next field, and so does the writer.
  const std::string oddStamps = packet +
      "import struct\n"
      "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
      "  for name, data in members: z.writestr(zipfile.ZipInfo(name, (1995, 6, 15, 10, 20, 30)), data)\n"
      "raw = bytearray(open('A.ZIP', 'rb').read())\n"
      "stamps = [(0x0000, (15 << 9) | (0 << 5) | 1), ((25 << 11) | (61 << 5) | 31, (20 << 9) | (13 << 5) | 32)]\n"
      "i, n = 0, 0\n"
      "while (i := raw.find(b'PK\\x01\\x02', i)) >= 0:\n"
      "  t, d = stamps[n % 2]; struct.pack_into('<HH', raw, i + 12, t, d); i += 4; n += 1\n"
      "open('A.ZIP', 'wb').write(raw)\n";
  const std::string many =
      "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
      "  for n in range(65537): z.writestr(zipfile.ZipInfo('%05d.NDX' % n, (1995, 6, 15, 10, 20, 30)), b'')\n"
      "  z.writestr(zipfile.ZipInfo('CONTROL.DAT', (1995, 6, 15, 10, 20, 30)), b'c')\n";
  const std::string unicode = packet +
      "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
      "  for name, data in members: z.writestr(zipfile.ZipInfo(name, (1995, 6, 15, 10, 20, 30)), data)\n"
      "  z.writestr(zipfile.ZipInfo('BR\\u00dcCKE.TXT', (1995, 6, 15, 10, 20, 30)), b'b')\n";
  const std::vector<std::string> added = {"MESSAGES.DAT", "PERSONAL.NDX"};
  const std::vector<std::string> indexed = {"MESSAGES.DAT", "PERSONAL.NDX", "001.NDX", "002.NDX", "003.NDX"};
  constexpr std::size_t Blocks = 5 * zipwork::DeflateBlockSize + 99;
  const Case cases[] = {
      {"zipfile's packet, swapped", python, Stripped, added},
      {"Info-ZIP's packet (other extra fields locally)", infoZip, Stripped, added},
      {"data descriptors", descriptors, Stripped, added},
      {"comments of the archive and its members", comments, Stripped, added},
      {"stamps out of their range", oddStamps, Stripped, added},
      {"stored", python, Stripped, added, '0'},
      {"deflated fastest", python, Stripped, added, 's'},
      {"deflated best", python, Stripped, added, 'x'},
      {"added to without leaving out", python, {}, {"NOTE.TXT"}},
      {"a new archive", "", {}, added},
      {"stripped", infoZip, Stripped, {}, 'n', true},
      {"stripped of every member", python, {"*"}, {}, 'n', true},
      {"stripped of nothing", python, {"*.txt"}, {}, 'n', true},
      {"65,535 members: their count in the end record, no Zip64", many, {"00000.ndx", "00001.ndx", "control.dat"}, {}, 'n', true},
      {"65,537 members: the Zip64 end record", many, {"control.dat"}, {}, 'n', true},
      {"a name libzip flags as UTF-8 (left to libzip)", unicode, Stripped, added, 'n', false, false},
      {"a member replaced in its place (left to libzip)", python, {"*.ndx"}, added},
      // The index files are deflated while the workers deflate MESSAGES.DAT.
      {"a file on four threads, the files after it", python, Stripped, indexed, 'n', false, true, Blocks, "4"},
      {"a file on four threads, stored", python, Stripped, indexed, '0', false, true, Blocks, "4"},
      {"a file on one thread, the files after it", python, Stripped, indexed, 'n', false, true, Blocks, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = buildArchive(c.script);
    if (!archive.empty()) {
      EXPECT_EQ(takenByWriter(archive), c.taken);
    }
    auto [ownCode, own] = change(c, archive, true);
    auto [libzipCode, libzip] = change(c, archive, false);
    EXPECT_EQ(ownCode, 0);
    EXPECT_EQ(libzipCode, 0);
    EXPECT_EQ(own, libzip);
  }
}

}  // namespace

// A member's external attributes that read "PK\6\7", last in the directory
// once the member after it goes: 20 bytes before the end record, where
// readers look for a Zip64 locator. The writer then writes a true Zip64 end
// record and locator; libzip's archive would be refused by every reader,
// so its path refuses it and leaves the archive as it was.
TEST(ZipWriter, DirectoryEndingLikeAZip64LocatorGetsATrueOne) {
  const std::string archive = buildArchive(
      "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
      "  info = zipfile.ZipInfo('CONTROL1.DAT', (1995, 6, 15, 10, 20, 30)); info.external_attr = 0x07064B50\n"
      "  z.writestr(info, b'BBS\\r\\n')\n"
      "  z.writestr(zipfile.ZipInfo('001.NDX', (1995, 6, 15, 10, 20, 30)), b'1')\n");
  const Case strip{"strip", "", {"*.ndx"}, {}, 'n', true};
  auto [ownCode, own] = change(strip, archive, true);
  ASSERT_EQ(ownCode, 0);
  TempDir dir;
  dir.write("A.ZIP", own);
  EXPECT_EQ(memberNames(dir.path(), "A.ZIP"), std::vector<std::string>{"CONTROL1.DAT"});
  EXPECT_EQ(memberBytes(dir.path(), "A.ZIP", "CONTROL1.DAT"), "BBS\r\n");
  EXPECT_EQ(own.substr(own.size() - 22 - 20 - 56, 4), std::string("PK\x06\x06", 4));

  auto [libzipCode, libzip] = change(strip, archive, false);
  EXPECT_EQ(libzipCode, 6);
  EXPECT_EQ(libzip, archive);
}
