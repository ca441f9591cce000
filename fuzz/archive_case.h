// One fuzzing case of the archivers: arbitrary bytes as PACKET.QWK, its
// central directory read as the run reads a plain one, extracted as the
// run extracts it, stripped as the run strips it and replaced as the run
// replaces it, with the code pkunzip and pkzip run (libzip reads, and pkzip's
// own writer or libzip writes, each held to the other).
// Header-only, so that the regression tests replay the very same case.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "host/names.h"
#include "host/packet_mark.h"
#include "host/zip_records.h"
#include "run/central_directory.h"
#include "streamed_edit.h"
#include "unzip_work.h"
#include "zip_edit.h"
#include "zipwork.h"

namespace fuzzing::archive {

constexpr const char* Packet = "PACKET.QWK";

// What the run asks pkunzip for, and what it has pkzip delete.
inline const std::vector<std::string> Extracted = {"messages.dat", "control.dat"};
inline const std::vector<std::string> Stripped = {"*.ndx", "messages.dat"};

// Standard output (the "Inflating:" lines) goes nowhere while a case runs;
// standard error keeps the sanitizers' reports.
class SilencedOutput {
 public:
  SilencedOutput() {
    std::fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (saved_ < 0 || null < 0 || dup2(null, 1) < 0) std::abort();
    close(null);
  }
  ~SilencedOutput() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;

 private:
  int saved_ = -1;
};

inline bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Every entry of the current directory, with whether it is a regular file.
inline std::vector<std::pair<std::string, bool>> listDirectory() {
  std::vector<std::pair<std::string, bool>> entries;
  DIR* directory = opendir(".");
  if (!directory) return entries;
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    bool regular = lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    entries.emplace_back(name, regular);
  }
  closedir(directory);
  return entries;
}

// Member names in archive order; false when the archive does not open.
inline bool memberNames(const char* path, std::vector<std::string>& names) {
  int error = 0;
  zip_t* zip = zip_open(path, ZIP_RDONLY, &error);
  if (!zip) return false;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    names.push_back(name ? name : "");
  }
  zip_discard(zip);
  return true;
}

inline bool stripped(const std::string& name) { return zipwork::matchAny(Stripped, host::baseName(name)); }

// The whole of a member as libzip reads it (through zlib), as far as
// pkunzip would take it; false when that reading fails.
inline bool readByLibzip(zip_t* zip, zip_uint64_t index, std::string& data) {
  zip_stat_t stat;
  if (zip_stat_index(zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || stat.size > (1u << 31)) return false;
  zip_file_t* member = zip_fopen_index(zip, index, 0);
  if (!member) return false;
  data.clear();
  char piece[65536];
  zip_int64_t count;
  while ((count = zip_fread(member, piece, sizeof piece)) > 0 && data.size() + count <= stat.size)
    data.append(piece, static_cast<std::size_t>(count));
  bool whole = count == 0;
  return zip_fclose(member) == 0 && whole;
}

// What each file asked for must hold after extraction, as libzip's own
// reading gives it: the last member of its name that reads whole (each
// one replaces the one before), or no file when none does.
inline std::vector<std::pair<bool, std::string>> expectedFiles() {
  std::vector<std::pair<bool, std::string>> expected(Extracted.size());
  int error = 0;
  zip_t* zip = zip_open(Packet, ZIP_RDONLY, &error);
  if (!zip) return expected;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    std::string base = name ? std::string(host::baseName(name)) : std::string();
    for (std::size_t n = 0; n < Extracted.size(); ++n) {
      std::string data;
      if (sameIgnoringCase(base, Extracted[n]) && readByLibzip(zip, static_cast<zip_uint64_t>(i), data))
        expected[n] = {true, data};
    }
  }
  zip_discard(zip);
  return expected;
}

// Extraction: the archive is never changed, and nothing but the files asked
// for appears, as plain files beside it: no work file, no directory, no
// name from another place; each holds what libzip reads of its member,
// whichever inflater pkunzip has.
inline void checkExtraction(const std::string& packet) {
  const auto expected = expectedFiles();
  {
    zipwork::Archive archive;
    if (zipwork::openArchive(Packet, false, archive) == zipwork::ExitSuccess)
      zipwork::extractMembers(archive.zip, Extracted, true);
  }
  check(readWholeFile(Packet) == packet, "extraction leaves the archive unchanged");
  std::vector<bool> found(Extracted.size());
  for (const auto& [name, regular] : listDirectory()) {
    if (name == Packet) continue;
    bool asked = sameIgnoringCase(name, Extracted[0]) || sameIgnoringCase(name, Extracted[1]);
    check(asked, "extraction creates only the files asked for, no work file");
    check(regular, "what extraction creates is a plain file");
    std::size_t n = sameIgnoringCase(name, Extracted[0]) ? 0 : 1;
    found[n] = true;
    check(expected[n].first && readWholeFile(name.c_str()) == expected[n].second,
          "an extracted file holds what libzip reads of its member");
  }
  for (std::size_t n = 0; n < Extracted.size(); ++n)
    check(found[n] || !expected[n].first, "a member that libzip reads whole is extracted");
}

// A change made with pkzip's own writer or with libzip alone, from the
// packet as given: its exit code and the packet it leaves.
struct Outcome {
  int code = 0;
  std::string left;
};

template <typename Change>
Outcome changeBy(bool ownWriter, const std::string& packet, Change change) {
  // A file anew: the one the last change held may still carry its lease,
  // which a writer would break.
  unlink(Packet);
  if (!writeWholeFile(Packet, packet.data(), packet.size())) std::abort();
  zipwork::UseOwnWriter = ownWriter;
  Outcome outcome{change(), readWholeFile(Packet)};
  zipwork::UseOwnWriter = true;
  return outcome;
}

// pkzip's own writer and libzip make the same change to the same bytes;
// where libzip's archive would not read back (and it refuses), the own
// writer's archive is one that opens.
inline void checkSameWriting(const Outcome& own, const Outcome& libzip) {
  if (own.code == zipwork::ExitSuccess && libzip.code == zipwork::ExitSuccess) {
    check(own.left == libzip.left, "pkzip's own writer writes what libzip writes");
  } else {
    check(own.code == libzip.code || (own.code == zipwork::ExitSuccess && libzip.code == zipwork::ExitWriteError),
          "pkzip's own writer fails where libzip fails");
  }
}

// Stripping as pkzip strips, through its own archive editing: the archive
// is rewritten without the stripped members and with all the others in
// their order (a valid, empty archive when none is left), or left byte for
// byte as it was; no work file stays either way. Both writers are held to
// it, and to each other.
inline void checkStripping(const std::string& packet) {
  std::vector<std::string> before;
  bool opens = memberNames(Packet, before);
  std::vector<std::string> kept;
  for (const std::string& member : before)
    if (!stripped(member)) kept.push_back(member);
  auto strip = [] {
    zipwork::ArchiveChange keepStamp;
    keepStamp.keepStamp = true;
    return zipwork::deleteFromArchive(Packet, Stripped, keepStamp);
  };
  Outcome outcomes[2];
  for (bool own : {false, true}) {
    Outcome& outcome = outcomes[own] = changeBy(own, packet, strip);
    if (outcome.code == zipwork::ExitSuccess && outcome.left != packet) {
      std::vector<std::string> after;
      check(opens && kept.size() < before.size(), "only an archive that opens and holds stripped members is rewritten");
      check(memberNames(Packet, after), "the rewritten archive opens");
      check(after == kept, "the rewritten archive holds the other members in their order");
    } else {
      check(outcome.left == packet, "an archive not rewritten is unchanged");
    }
    for (const auto& entry : listDirectory())
      check(entry.first == Packet || sameIgnoringCase(entry.first, Extracted[0]) ||
                sameIgnoringCase(entry.first, Extracted[1]),
            "no work file stays after stripping");
  }
  checkSameWriting(outcomes[1], outcomes[0]);
}

// The one run that swaps the members, as msgsieve makes it: the stripped
// members left out, a new MESSAGES.DAT added with the cleaned mark. Where
// it succeeds the archive opens, the kept members first in their order.
inline void checkReplacing(const std::string& packet) {
  constexpr const char* Added = "messages.dat";
  // A small file of its own: what extraction made of the packet may be large.
  clearDirectory({Packet});
  if (!writeWholeFile(Added, "new messages", 12)) std::abort();
  std::vector<std::string> before;
  bool opens = memberNames(Packet, before);
  std::vector<std::string> expected;
  for (const std::string& member : before)
    if (!stripped(member)) expected.push_back(member);
  expected.push_back("MESSAGES.DAT");
  auto replace = [] {
    zipwork::ArchiveChange change;
    change.keepStamp = change.mark = true;
    change.leftOut = Stripped;
    return zipwork::addToArchive(Packet, {Added}, *zipwork::chooseCompression(0), change);
  };
  Outcome outcomes[2];
  for (bool own : {false, true}) {
    outcomes[own] = changeBy(own, packet, replace);
    std::vector<std::string> after;
    if (outcomes[own].code == zipwork::ExitSuccess) {
      check(opens, "only an archive that opens is replaced");
      check(memberNames(Packet, after) && after == expected, "the replaced archive holds the kept members, then the new");
    } else {
      check(outcomes[own].left == packet, "an archive not replaced is unchanged");
    }
  }
  checkSameWriting(outcomes[1], outcomes[0]);
}

// Each member as "name crc size mark", the mark the data of the first
// cleaned-mark field or "-".
inline std::string memberLine(std::string_view name, std::uint32_t crc, std::uint64_t size, const char* mark,
                              std::size_t markLength) {
  return std::string(name) + " " + std::to_string(crc) + " " + std::to_string(size) + " " +
         (mark ? std::string(mark, markLength) : std::string("-")) + "\n";
}

// The run's own reading of a plain central directory: where it takes the
// archive as plain, libzip opens it and gives the same members.
inline void checkPlainDirectory() {
  std::string plain;
  bool isPlain = readPlainDirectory(Packet, [&plain](const CentralEntry& entry) {
    std::string_view mark;
    bool marked = host::zip::findExtraField(entry.extra, host::CleanedMarkId, mark);
    plain += memberLine(entry.name, entry.crc, entry.size, marked ? mark.data() : nullptr, mark.size());
  });
  if (!isPlain) return;
  int error = 0;
  zip_t* zip = zip_open(Packet, ZIP_RDONLY, &error);
  check(zip != nullptr, "an archive read as plain is one that libzip opens");
  std::string read;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    check(zip_stat_index(zip, index, 0, &stat) == 0, "libzip gives every member of a plain archive");
    zip_uint16_t length = 0;
    const zip_uint8_t* mark = zip_file_extra_field_get_by_id(zip, index, host::CleanedMarkId, 0, &length, ZIP_FL_CENTRAL);
    read += memberLine(stat.name, stat.crc, stat.size, reinterpret_cast<const char*>(mark), length);
  }
  zip_discard(zip);
  check(plain == read, "a plain archive's members are those libzip reads: names, CRCs, sizes, marks");
}

inline void runCase(const std::uint8_t* data, std::size_t size) {
  clearDirectory();
  std::string packet(reinterpret_cast<const char*>(data), size);
  if (!writeWholeFile(Packet, data, size)) std::abort();
  SilencedOutput silenced;
  checkPlainDirectory();
  checkExtraction(packet);
  checkStripping(packet);
  checkReplacing(packet);
}

}  // namespace fuzzing::archive
