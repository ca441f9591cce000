// One fuzzing case of the journal: an interrupted run's MSGSIEVE.JNL, read
// and judged as a run does it (the look at the run's names, readJournal,
// planResume, the files set aside and the removal of the interrupted run's
// files), among planted work files, a packet and maybe its backup. The
// first two input bytes choose what is planted (the bits of Plant, then of
// MorePlant); the rest is the journal, in which the case puts what a real
// journal of this directory would hold where it finds a placeholder (and
// when it is empty, there is no journal): @LOC@
// (the packet's length-prefixed location), @PATH@ (the location alone),
// @OLDLOC@ (a location of the packet's before its directory was renamed,
// length-prefixed), @ID@,
// @ORIG@, @STRIPPED@, @BAK@ (identities of the packet, of the packet as
// received and as stripped, of the backup), @REC:NAME@ (size and CRC-32 of
// a work file as the case meant to plant it) and @PACKEDREC@ (those of the
// MESSAGES.DAT in the packet as received, as if a pack run had put it in).
//
// Properties: nothing outside the directory's own files changes (a
// directory OUT beside them, the file a planted link reaches); the packet
// and the backup stay as they were; only names of the run's work-file
// forms go, and no file comes but one set aside (the journal, a work file)
// holding the bytes of one that went, and the journal's bytes are never
// lost; a FIFO at a work file's name stops the run, and stays; a
// MESSAGES.DAT or MESSAGES.NEW that may hold mail no packet holds (no
// journal to account for it, or the journal's packet replaced by another
// before its mail reached it) is never lost; no refusal says to delete the
// journal; and the run takes the work files (continues from them before
// the clean-up) only when each recorded one is a regular file of one name
// with the size and CRC-32 its record gives, as the case measures it.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/files.h"
#include "run/journal.h"
#include "run/packet.h"
#include "run/resume.h"
#include "run/work_files.h"

namespace fuzzing::journal {

constexpr const char* Packet = "PACKET.QWK";
constexpr const char* Outside = "OUT";
constexpr const char* JournalName = "MSGSIEVE.JNL";

enum Plant : unsigned {
  PlantMessages = 1,     // MESSAGES.DAT as recorded
  TearMessages = 2,      // ... and then one byte more
  LinkIndex = 4,         // 001.NDX a second name of OUT/LINKED
  ForeignList = 8,       // ZIPLIST.NDX names files elsewhere
  PacketStripped = 16,   // the packet without MESSAGES.DAT
  WithBackup = 32,       // PACKET.BAK, a copy of the packet before its strip run
  LinkPersonal = 64,     // PERSONAL.NDX a symbolic link to OUT/LINKED
  PacketReplaced = 128,  // another packet in its place
};

enum MorePlant : unsigned {
  PlantNew = 1,          // a MESSAGES.NEW of a run's
  FifoIndex = 2,         // a FIFO at 002.NDX
  MessagesOfPacket = 4,  // MESSAGES.DAT a copy of the packet's (in place of the planted one)
};

// The work files as the case means them, before any is changed.
inline const std::map<std::string, std::string>& intended() {
  static const std::map<std::string, std::string> files = {
      {"MESSAGES.DAT", std::string(384, 'm')},
      {"PERSONAL.NDX", std::string("\x00\x00\x00\x82\x01", 5)},
      {"001.NDX", std::string("\x00\x00\x00\x84\x01", 5)},
      {"ZIPLIST.NDX", "PERSONAL.NDX\r\n001.NDX\r\n"},
      {"ZIP.LOG", ""},
  };
  return files;
}

// A ZIP archive of the members, as libzip writes it.
inline std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members) {
  const char* name = "ARCHIVE.TMP";
  int error = 0;
  zip_t* zip = zip_open(name, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) std::abort();
  for (const auto& [member, bytes] : members) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    if (!source || zip_file_add(zip, member.c_str(), source, ZIP_FL_OVERWRITE) < 0) std::abort();
  }
  if (zip_close(zip) != 0) std::abort();
  std::string archive = readWholeFile(name);
  unlink(name);
  return archive;
}

struct Archives {
  std::string packedMessages;   // the MESSAGES.DAT of the original
  std::string anotherMessages;  // that of another packet
  std::string original, stripped, another;
};

inline const Archives& archives() {
  static const Archives made = [] {
    Archives a;
    a.packedMessages = std::string(512, 'o');
    a.original = zipOf({{"MESSAGES.DAT", a.packedMessages}, {"CONTROL.DAT", "BBS\r\n"}, {"001.NDX", "xxxxx"}});
    a.stripped = zipOf({{"CONTROL.DAT", "BBS\r\n"}});
    a.anotherMessages = std::string(640, 'n');
    a.another = zipOf({{"MESSAGES.DAT", a.anotherMessages}, {"CONTROL.DAT", "NEXT BBS\r\n"}});
    return a;
  }();
  return made;
}

inline void writeText(const char* name, std::string_view bytes) { writeWholeFile(name, bytes.data(), bytes.size()); }

inline std::string recordOf(const std::string& bytes) {
  uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  char text[40];
  std::snprintf(text, sizeof text, "%zu %08lx", bytes.size(), static_cast<unsigned long>(crc));
  return text;
}

// The text with each @NAME@ that the values know put in.
inline std::string expand(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find('@', at);
    std::size_t close = open == std::string_view::npos ? open : text.find('@', open + 1);
    if (close == std::string_view::npos) break;
    auto known = values.find(std::string(text.substr(open + 1, close - open - 1)));
    out.append(text.substr(at, open - at));
    if (known == values.end()) {
      out += '@';
      at = open + 1;
      continue;
    }
    out += known->second;
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

// What the directory holds: each entry's kind and bytes.
inline std::map<std::string, std::string> contents(const std::string& directory) {
  std::map<std::string, std::string> found;
  DIR* listing = opendir(directory.c_str());
  if (!listing) return found;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "fuzz-console.out") continue;
    std::string path = directory + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      ssize_t length = readlink(path.c_str(), target, sizeof target);
      found[name] = "link " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    } else if (S_ISREG(status.st_mode)) {
      found[name] = "file " + readWholeFile(path.c_str());
    } else {
      found[name] = "other";
    }
  }
  closedir(listing);
  return found;
}

inline std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The names the run gives its work files, written here apart from the
// program: fixed ones and "NNN.NDX" of up to five digits.
inline bool isRunFileName(const std::string& name) {
  std::string n = upper(name);
  for (const char* fixed : {"ZIP.LOG", "CONTROL.DAT", "MESSAGES.DAT", "MESSAGES.NEW", "PERSONAL.NDX", "ZIPLIST.NDX",
                            "HEADERS.DAT", "HEADERS.NEW"})
    if (n == fixed) return true;
  if (n.size() < 7 || n.size() > 9 || n.substr(n.size() - 4) != ".NDX") return false;
  for (char c : n.substr(0, n.size() - 4))
    if (c < '0' || c > '9') return false;
  return true;
}

// A name a file is set aside under: the name of a journal or work file with
// the last two characters of its extension a number, 01 to 99.
inline bool isSetAsideName(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() != dot + 4 || name[dot + 2] < '0' || name[dot + 2] > '9' ||
      name[dot + 3] < '0' || name[dot + 3] > '9')
    return false;
  const std::string stem = upper(name.substr(0, dot + 2));
  return stem == "MSGSIEVE.J" || isRunFileName(stem + "AT") || isRunFileName(stem + "DX") || isRunFileName(stem + "EW") ||
         isRunFileName(stem + "OG");
}

// True when a file of the directory may hold mail: MESSAGES.DAT or
// MESSAGES.NEW, a regular file of two blocks or more.
inline bool mayHoldMail(const std::string& name, const std::string& what) {
  return (name == "MESSAGES.DAT" || name == "MESSAGES.NEW") && what.rfind("file ", 0) == 0 && what.size() >= 5 + 256;
}

// The file as the case measures it: a regular file of one name, its size
// and CRC-32 as the journal writes them; "" otherwise.
inline std::string measured(const std::string& name) {
  struct stat status;
  if (lstat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) return "";
  return recordOf(readWholeFile(name.c_str()));
}

inline void plantFiles(unsigned plant, unsigned more) {
  const auto& files = intended();
  const Archives& made = archives();
  writeText("ZIP.LOG", files.at("ZIP.LOG"));
  if (more & MessagesOfPacket)
    writeText("MESSAGES.DAT", (plant & PacketReplaced) ? made.anotherMessages : made.packedMessages);
  else if (plant & PlantMessages)
    writeText("MESSAGES.DAT", files.at("MESSAGES.DAT") + ((plant & TearMessages) ? "x" : ""));
  if (more & PlantNew) writeText("MESSAGES.NEW", std::string(256, 'w'));
  if ((more & FifoIndex) && mkfifo("002.NDX", 0600) != 0) std::abort();
  if (plant & LinkIndex) {
    if (link("OUT/LINKED", "001.NDX") != 0) std::abort();
  } else {
    writeText("001.NDX", files.at("001.NDX"));
  }
  if (plant & LinkPersonal) {
    if (symlink("OUT/LINKED", "PERSONAL.NDX") != 0) std::abort();
  } else {
    writeText("PERSONAL.NDX", files.at("PERSONAL.NDX"));
  }
  writeText("ZIPLIST.NDX", (plant & ForeignList) ? "PERSONAL.NDX\r\nOUT/SECRET\r\n../SECRET\r\n/etc/hostname\r\n"
                                                  : files.at("ZIPLIST.NDX"));
  writeText(Packet, (plant & PacketReplaced) ? made.another : (plant & PacketStripped) ? made.stripped : made.original);
  if (plant & WithBackup) writeText("PACKET.BAK", made.original);
}

inline std::map<std::string, std::string> placeholders() {
  std::map<std::string, std::string> values;
  std::string location = packetLocation(Packet);
  values["LOC"] = std::to_string(location.size()) + " " + location;
  values["PATH"] = location;
  const std::string old = "/renamed" + location;
  values["OLDLOC"] = std::to_string(old.size()) + " " + old;
  values["ID"] = formatIdentity(identifyPacket(Packet));
  values["BAK"] = formatIdentity(identifyPacket("PACKET.BAK"));
  writeText("ORIGINAL.TMP", archives().original);
  values["ORIG"] = formatIdentity(identifyPacket("ORIGINAL.TMP"));
  writeText("ORIGINAL.TMP", archives().stripped);
  values["STRIPPED"] = formatIdentity(identifyPacket("ORIGINAL.TMP"));
  unlink("ORIGINAL.TMP");
  values["PACKEDREC"] = recordOf(archives().packedMessages);
  for (const auto& [name, bytes] : intended()) values["REC:" + name] = recordOf(bytes);
  return values;
}

inline void runCase(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  clearDirectory();
  mkdir(Outside, 0700);
  writeText("OUT/SECRET", "not the run's\n");
  writeText("OUT/LINKED", "reached by a link\n");
  const unsigned plant = data[0], more = data[1];
  plantFiles(plant, more);
  const auto values = placeholders();
  const std::string journal = expand(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2), values);
  // No text: no journal at all.
  if (!journal.empty()) writeText(JournalName, journal);

  const auto before = contents("."), outsideBefore = contents(Outside);
  host::forgetListings();
  ResumePlan plan;
  Journal read;
  int exitCode = -1;
  std::string said;
  {
    ConsoleCapture console;
    exitCode = runEndingByThrow([&] {
      ::Packet packet;
      packet.shown = packet.file = Packet;
      inspectPacket(packet);
      refuseOddFiles(packet.backupFile, packet.backupShown);
      bool unreadable = false;
      read = readJournal(true, &unreadable);
      plan = planResume(gatherResumeFacts(read, packet, unreadable));
      if (!plan.refusal.empty()) host::abortRun("%s", plan.refusal.c_str());
      setAsideFiles(plan.setAside);
      removeWorkFiles(plan.stale);
    });
    said = console.text();
  }
  const auto after = contents(".");

  check(contents(Outside) == outsideBefore, "nothing outside the run's own files changes");
  for (const char* kept : {Packet, "PACKET.BAK"}) {
    auto was = before.find(kept), is = after.find(kept);
    check((was == before.end()) == (is == after.end()) && (was == before.end() || was->second == is->second),
          "the packet and its backup stay as they were");
  }
  bool journalKept = false;
  std::vector<std::string> keptAside;
  for (const auto& [name, what] : after) {
    auto was = before.find(name);
    if (was == before.end()) {
      bool ofOneThatWent = false;
      for (const auto& [gone, bytes] : before) ofOneThatWent = ofOneThatWent || (!after.count(gone) && bytes == what);
      check(isSetAsideName(name) && ofOneThatWent, "no file comes but one set aside, with the bytes of one that went");
      journalKept = journalKept || what == "file " + journal;
      keptAside.push_back(what);
    } else {
      check(was->second == what, "a file that stays is not changed");
    }
  }
  if (more & FifoIndex) {
    check(exitCode == 1 && after.count("002.NDX") && after.at("002.NDX") == "other",
          "a FIFO at a work file's name stops the run, and stays");
  }
  check(said.find("delete") == std::string::npos, "no refusal says to delete the journal");
  // Where no journal accounts for them, or the journal's packet is gone (the
  // packet as received, @ORIG@, stands nowhere) before its mail reached the
  // packet, MESSAGES.DAT and MESSAGES.NEW hold mail that no packet here
  // holds (unless the run starts again from the backup, which stays, as
  // checked above): never lost.
  const bool ownJournal = read.stage != Stage::None && read.version >= 2 && read.packet == packetLocation(Packet);
  const bool unaccounted = read.stage == Stage::None ||
                           (ownJournal && read.stage != Stage::Packed && plan.kind != ResumeKind::RestartFromBackup &&
                            formatIdentity(read.identity) == values.at("ORIG"));
  if (unaccounted && !(more & MessagesOfPacket)) {
    for (const auto& [name, what] : before) {
      if (!mayHoldMail(name, what) || (after.count(name) && after.at(name) == what)) continue;
      bool kept = false;
      for (const std::string& aside : keptAside) kept = kept || aside == what;
      check(kept, "a MESSAGES.DAT or MESSAGES.NEW that may hold mail no packet holds is never lost");
    }
  }
  for (const auto& [name, what] : before) {
    if (after.count(name)) continue;
    check(isRunFileName(name) || name == JournalName, "only the run's work files go");
  }
  check(journal.empty() || journalKept || (after.count(JournalName) && after.at(JournalName) == "file " + journal),
        "the journal's bytes are never lost");

  if (plan.kind == ResumeKind::Continue && plan.done != Stage::Packed) {
    check(plan.journal.packet == packetLocation(Packet), "only the journal of this packet is finished");
    for (const WorkFile& file : plan.journal.files)
      if (file.recorded) {
        char record[40];
        std::snprintf(record, sizeof record, "%lld %08x", static_cast<long long>(file.size),
                      static_cast<unsigned>(file.crc));
        check(measured(file.name) == record, "a work file is taken only as its record gives it");
      }
  }
  clearDirectory();
  unlink("OUT/SECRET");
  unlink("OUT/LINKED");
  rmdir(Outside);
}

}  // namespace fuzzing::journal
