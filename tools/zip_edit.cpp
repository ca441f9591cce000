// Changes to an archive: members added, replaced and deleted by pkzip's own
// writer where it takes the archive (streamed_edit.h), else through libzip
// and our own archive source, so that a changed archive replaces the old one
// at once.
#include "zip_edit.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "archive_source.h"
#include "deflate_source.h"
#include "host/files.h"
#include "host/held_file.h"
#include "host/names.h"
#include "host/packet_mark.h"
#include "streamed_edit.h"

namespace fs = std::filesystem;

namespace zipwork {
namespace {

constexpr std::array<Compression, 5> Compressions{{
    {'x', ZIP_CM_DEFLATE, 9},
    {'n', ZIP_CM_DEFLATE, 6},
    {'f', ZIP_CM_DEFLATE, 3},
    {'s', ZIP_CM_DEFLATE, 1},
    {'0', ZIP_CM_STORE, 0},
}};

// An archive without members: the end of central directory record alone.
constexpr std::array<char, 22> EmptyArchive{'P', 'K', 5, 6};

// An archive that is read-only is not changed, as DOS would refuse to.
int checkWritable(const std::string& path) {
  unsigned attributes = 0;
  if (host::getAttributes(path, attributes) == 0 && (attributes & host::AttrReadOnly))
    return fail(ExitWriteError, path + ": archive is read-only");
  return ExitSuccess;
}

// An archive given through a symbolic link is changed where it lies: the
// work file is made beside the file the link names and renamed there, so
// the link stays a link.
std::string followLinks(const std::string& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path target = fs::canonical(path, error);
  return error ? path : target.string();
}

constexpr const char* UnreadableText = ": the changed archive would not read back as written; left as it is";

// The archive held for the change: through the handle the caller gave, or
// opened here, with a read lease where the system grants one. A missing
// archive is held by no handle.
int holdArchive(const std::string& path, const ArchiveChange& change, ArchiveHold& hold) {
  hold.keepStamp = change.keepStamp;
  hold.syncDirectoryFirst = change.syncDirectoryFirst;
  if (change.archiveHandle >= 0) {
    hold.handle = change.archiveHandle;
    hold.leased = change.leased;
    hold.stamp = host::stampOfHandle(hold.handle);
    host::FileStamp named = host::stampOfHostPath(path);
    if (!hold.stamp.present) return fail(ExitUsage, "--archive-fd: no such open file");
    if ((hold.leased && !host::handleLeased(hold.handle)) || !named.present || named.device != hold.stamp.device ||
        named.inode != hold.stamp.inode)
      return fail(ExitArchiveChanged, path + ChangedText);
    return ExitSuccess;
  }
  switch (host::holdHostFile(path)) {
    case host::Hold::Leased:
      hold.leased = true;
      break;
    case host::Hold::Unleased:
      break;
    case host::Hold::BeingWritten:
      return fail(ExitArchiveChanged, path + ": open for writing by another program; left as it is");
    case host::Hold::Failed:
      if (errno == ENOENT) return ExitSuccess;
      return fail(ExitArchiveNotFound, path + ": " + std::strerror(errno));
  }
  hold.handle = host::heldHandle();
  hold.stamp = host::stampOfHandle(hold.handle);
  return ExitSuccess;
}

// The archive to change, found and held.
int holdForChange(std::string_view dosPath, const ArchiveChange& change, std::string& path, ArchiveHold& hold) {
  path = followLinks(host::resolvePath(dosPath));
  return holdArchive(path, change, hold);
}

// Opens the archive held for a change through libzip and our own archive
// source, which writes the changed archive to a hidden work file beside it.
int openForChange(std::string_view dosPath, bool create, Archive& archive, ArchiveHold& hold) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = archiveFileSource(archive.path, hold, &error);
  if (source) {
    archive.zip = zip_open_from_source(source, create ? ZIP_CREATE : 0, &error);
    if (!archive.zip) zip_source_free(source);
  }
  int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (archive.zip) return ExitSuccess;
  return reportOpenFailure(dosPath, code);
}

// Writes the archive's changes; the archive is replaced only when all of
// them were written and it is still the file held. libzip's new archive is
// read back first: bytes that it copies as they are may read otherwise
// where it puts them (a stray Zip64 locator just before the end record).
int commit(Archive& archive, ArchiveHold& hold) {
  hold.membersWritten = 0;
  zip_int64_t count = zip_get_num_entries(archive.zip, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (zip_get_name(archive.zip, static_cast<zip_uint64_t>(i), 0)) ++hold.membersWritten;
  if (zip_close(archive.zip) == 0) {
    archive.zip = nullptr;
    return ExitSuccess;
  }
  if (hold.changed) return fail(ExitArchiveChanged, archive.path + ChangedText);
  if (hold.unreadable) return fail(ExitWriteError, archive.path + UnreadableText);
  return fail(ExitWriteError, archive.path + ": " + zip_strerror(archive.zip));
}

// libzip removes an archive left without members; a packet stripped of
// everything must stay a valid, empty archive instead.
int writeEmptyArchive(const std::string& path, ArchiveHold& hold) {
  std::string work;
  FILE* out = createWorkFile(path, work);
  if (!out) return fail(ExitWriteError, path + ": cannot create a work file");
  bool written = std::fwrite(EmptyArchive.data(), 1, EmptyArchive.size(), out) == EmptyArchive.size();
  written = std::fflush(out) == 0 && written && installArchive(work, fileno(out), path, hold) == 0;
  written = std::fclose(out) == 0 && written;
  if (written) return ExitSuccess;
  std::error_code ignored;
  if (!work.empty()) fs::remove(work, ignored);
  if (hold.changed) return fail(ExitArchiveChanged, path + ChangedText);
  return fail(ExitWriteError, path + ": write error");
}

// The members whose names are not all upper case, by their names in upper
// case (the first of each). libzip finds the others by its own table of
// names; its lookup without regard to case reads every name each time.
using OtherCaseMembers = std::unordered_map<std::string, zip_uint64_t>;

OtherCaseMembers indexOtherCases(zip_t* zip) {
  OtherCaseMembers others;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    std::string upper = name ? host::upperAscii(name) : std::string();
    if (name && upper != name) others.emplace(upper, static_cast<zip_uint64_t>(i));
  }
  return others;
}

// The first member whose name is the stored name without regard to case; -1
// when there is none.
zip_int64_t findMember(zip_t* zip, const std::string& stored, const OtherCaseMembers& others) {
  zip_int64_t exact = zip_name_locate(zip, stored.c_str(), 0);
  auto other = others.find(stored);
  if (other == others.end()) return exact;
  auto index = static_cast<zip_int64_t>(other->second);
  return exact < 0 || index < exact ? index : exact;
}

// The member the source becomes: the one of the same name without regard
// to case, renamed to the stored name, or a new one. -1 on failure.
zip_int64_t placeSource(zip_t* zip, const std::string& stored, zip_source_t* source, const OtherCaseMembers& others) {
  zip_int64_t index = findMember(zip, stored, others);
  if (index < 0) return zip_file_add(zip, stored.c_str(), source, 0);
  auto member = static_cast<zip_uint64_t>(index);
  if (zip_file_replace(zip, member, source, 0) != 0) return -1;
  zip_file_rename(zip, member, stored.c_str(), 0);
  return index;
}

// The cleaned mark on the member, in its local and central header.
bool markCleaned(zip_t* zip, zip_uint64_t member) {
  const auto* text = reinterpret_cast<const zip_uint8_t*>(host::CleanedMarkText.data());
  // A member replaced keeps its extra fields: one mark is enough.
  zip_file_extra_field_delete_by_id(zip, member, host::CleanedMarkId, ZIP_EXTRA_FIELD_ALL,
                                    ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  return zip_file_extra_field_set(zip, member, host::CleanedMarkId, ZIP_EXTRA_FIELD_NEW, text,
                                  static_cast<zip_uint16_t>(host::CleanedMarkText.size()),
                                  ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

// members: how many the archive will hold, which bounds the threads.
int addFile(zip_t* zip, const std::string& file, const Compression& compression, const OtherCaseMembers& others,
            bool mark, std::uint64_t members) {
  std::string stored = host::upperAscii(host::baseName(file));
  zip_source_t* source = compression.method == ZIP_CM_DEFLATE
                             ? deflatedFileSource(zip, file.c_str(), static_cast<int>(compression.level), members)
                             : zip_source_file(zip, file.c_str(), 0, -1);
  if (!source) return fail(ExitWriteError, file + ": " + zip_strerror(zip));
  zip_int64_t index = placeSource(zip, stored, source, others);
  if (index < 0) {
    zip_source_free(source);
    return fail(ExitWriteError, file + ": " + zip_strerror(zip));
  }
  auto member = static_cast<zip_uint64_t>(index);
  zip_set_file_compression(zip, member, compression.method, compression.level);
  if (mark && !markCleaned(zip, member)) return fail(ExitWriteError, file + ": " + zip_strerror(zip));
  std::printf("Adding: %s\n", stored.c_str());
  return ExitSuccess;
}

// The members whose base names match one of the patterns.
std::vector<zip_uint64_t> membersMatching(zip_t* zip, const std::vector<std::string>& patterns) {
  std::vector<zip_uint64_t> matching;
  if (patterns.empty()) return matching;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name && matchAny(patterns, host::baseName(name))) matching.push_back(static_cast<zip_uint64_t>(i));
  }
  return matching;
}

void leaveOut(zip_t* zip, zip_uint64_t index) {
  std::printf("Deleting: %s\n", zip_get_name(zip, index, 0));
  zip_delete(zip, index);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return fs::equivalent(a, b, ignored);
}

// The file a path leads to (links followed), when it exists.
std::optional<std::pair<dev_t, ino_t>> identityOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

// The files to add: not the archive itself, and a file named twice once.
// Two files that would be stored under one name are refused: one of them
// would be lost.
int chooseInputs(std::vector<std::string>& files, const std::string& archivePath) {
  std::vector<std::string> chosen;
  std::map<std::string, std::size_t> byStoredName;
  // Looked at once, not once for each file.
  const auto archive = identityOf(archivePath);
  for (auto& file : files) {
    if (archive && identityOf(file) == archive) continue;
    auto [first, isNew] = byStoredName.emplace(host::upperAscii(host::baseName(file)), chosen.size());
    if (isNew) {
      chosen.push_back(file);
    } else if (!sameFile(file, chosen[first->second])) {
      return fail(ExitWriteError, chosen[first->second] + " and " + file + " would both be stored as " + first->first);
    }
  }
  files = std::move(chosen);
  return ExitSuccess;
}

}  // namespace

const Compression* chooseCompression(char letter) {
  if (letter == 0) letter = 'n';
  for (auto& compression : Compressions)
    if (compression.letter == letter) return &compression;
  return nullptr;
}

int addToArchive(std::string_view dosPath, std::vector<std::string> files, const Compression& compression,
                 const ArchiveChange& change) {
  // The members' sources keep the names of their files: inputs outlives
  // the archive.
  std::vector<std::string> inputs = std::move(files);
  ArchiveHold hold;
  Archive archive;
  if (int code = holdForChange(dosPath, change, archive.path, hold)) return code;
  ArchiveDirectory directory;
  if (readForOwnWriter(hold, directory)) {
    if (int code = checkWritable(archive.path)) return code;
    if (int code = chooseInputs(inputs, archive.path)) return code;
    int code = changeStreamed(archive.path, hold, directory, change.leftOut, inputs, static_cast<int>(compression.level),
                              change.mark);
    if (code != NotStreamed) return code;
  }
  directory = {};
  if (int code = openForChange(dosPath, true, archive, hold)) return code;
  if (int code = checkWritable(archive.path)) return code;
  if (int code = chooseInputs(inputs, archive.path)) return code;
  for (auto index : membersMatching(archive.zip, change.leftOut)) leaveOut(archive.zip, index);
  OtherCaseMembers others = indexOtherCases(archive.zip);
  auto members = static_cast<std::uint64_t>(zip_get_num_entries(archive.zip, 0)) + inputs.size();
  for (auto& file : inputs)
    if (int code = addFile(archive.zip, file, compression, others, change.mark, members)) return code;
  // A full ZIP.LOG fails the run before the archive changes.
  if (int code = checkOutput()) return code;
  return commit(archive, hold);
}

int deleteFromArchive(std::string_view dosPath, const std::vector<std::string>& patterns, const ArchiveChange& change) {
  ArchiveHold hold;
  Archive archive;
  if (int code = holdForChange(dosPath, change, archive.path, hold)) return code;
  ArchiveDirectory directory;
  if (hold.handle >= 0 && readForOwnWriter(hold, directory)) {
    if (countMatching(directory, patterns) == 0) return ExitSuccess;
    if (int code = checkWritable(archive.path)) return code;
    std::vector<std::string> none;
    int code = changeStreamed(archive.path, hold, directory, patterns, none, 0, false);
    if (code != NotStreamed) return code;
  }
  directory = {};
  if (int code = openForChange(dosPath, false, archive, hold)) return code;
  std::vector<zip_uint64_t> doomed = membersMatching(archive.zip, patterns);
  if (doomed.empty()) return ExitSuccess;
  if (int code = checkWritable(archive.path)) return code;
  bool emptied = static_cast<zip_int64_t>(doomed.size()) == zip_get_num_entries(archive.zip, 0);
  for (auto index : doomed) leaveOut(archive.zip, index);
  if (int code = checkOutput()) return code;
  return emptied ? writeEmptyArchive(archive.path, hold) : commit(archive, hold);
}

}  // namespace zipwork
