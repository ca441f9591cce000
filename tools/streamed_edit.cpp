// Changes that pkzip writes with its own writer instead of libzip.
#include "streamed_edit.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <utility>

#include "block_deflate.h"
#include "host/names.h"
#include "zip_format.h"
#include "zip_writer.h"
#include "zipwork.h"

namespace fs = std::filesystem;

namespace zipwork {

bool UseOwnWriter = true;

namespace {

// What the writer holds for each member until the directory is written:
// its central header and, for a file added, the file's names.
constexpr std::size_t StreamedMemberBytes = 256;
// Archives that come near 4 GiB are left to libzip, which writes Zip64
// fields for the members and offsets past it.
constexpr std::uint64_t MostArchiveSize = 0xF0000000;

// The plan of a change: which members stay, and the files to add.
struct Plan {
  std::vector<bool> leftOut;  // by member
  std::uint64_t leaving = 0;
  std::vector<FileToAdd> files;
};

std::string libzipText(int code, int system) {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, code, system);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The kept members' local headers are ones the writer copies from.
bool localHeadersPlain(ArchiveReader& reader, const ArchiveDirectory& directory, const Plan& plan) {
  std::size_t index = 0;
  bool plain = true;
  forEachMember(directory, [&](const CentralMember& member) {
    LocalHeader local;
    if (plain && !plan.leftOut[index]) plain = readLocalHeader(reader, member, directory.start, local);
    ++index;
  });
  return plain;
}

// The files to add, examined: each of a printable ASCII name that no member
// kept has in any case (libzip would replace that member in its place), the
// whole archive well short of 4 GiB. The paths move into the plan; when the
// writer does not take them, they are moved back.
bool planFiles(std::vector<std::string>& paths, const ArchiveDirectory& directory, Plan& plan) {
  std::unordered_set<std::string> kept;
  std::size_t index = 0;
  forEachMember(directory, [&](const CentralMember& member) {
    if (!plan.leftOut[index++]) kept.insert(host::upperAscii(member.name));
  });
  std::uint64_t size = directory.start + directory.headers.size();
  for (std::string& path : paths) {
    std::string stored = host::upperAscii(host::baseName(path));
    struct stat status;
    bool taken = format::isPrintable(stored) && !kept.count(stored) && stat(path.c_str(), &status) == 0 &&
                 S_ISREG(status.st_mode);
    auto bytes = taken ? static_cast<std::uint64_t>(status.st_size) : 0;
    size += bytes + (bytes >> 8) + 1024;
    if (!taken || size > MostArchiveSize) {
      for (std::size_t i = 0; i < plan.files.size(); ++i) paths[i] = std::move(plan.files[i].path);
      plan.files.clear();
      return false;
    }
    plan.files.push_back({std::move(path), std::move(stored), bytes, status.st_mtime, status.st_mode});
  }
  paths.clear();
  return true;
}

bool writeArchive(int work, ArchiveReader* reader, const ArchiveDirectory& directory, const Plan& plan, int level,
                  bool mark, WriteFailure& failure) {
  ZipWriter writer(work);
  std::size_t headers = 0;
  std::size_t index = 0;
  forEachMember(directory, [&](const CentralMember& member) {
    if (!plan.leftOut[index++]) headers += member.header.size();
  });
  for (const FileToAdd& file : plan.files) headers += format::CentralSize + file.stored.size() + (mark ? ZipWriter::MarkFieldSize : 0);
  writer.expectDirectory(headers);
  bool written = true;
  index = 0;
  forEachMember(directory, [&](const CentralMember& member) {
    LocalHeader local;
    if (written && !plan.leftOut[index]) {
      written = readLocalHeader(*reader, member, directory.start, local) && writer.copyMember(*reader, member, local);
      if (!written && writer.failure().code == 0) failure = {ZIP_ER_READ, errno};
    }
    ++index;
  });
  std::uint64_t members = directory.members - plan.leaving + plan.files.size();
  written = written && writer.addFiles(
                           plan.files, level, mark,
                           [members](const FileToAdd& file) {
                             return deflateThreadsFor(file.size, members, StreamedMemberBytes);
                           },
                           deflateRoom(members, StreamedMemberBytes));
  // An archive left without members is the end record alone, as libzip's
  // path leaves it.
  written = written && writer.finish(members == 0 ? std::string_view() : std::string_view(directory.comment));
  if (writer.failure().code != 0) failure = writer.failure();
  return written;
}

void printPlan(const ArchiveDirectory& directory, const Plan& plan) {
  std::size_t index = 0;
  forEachMember(directory, [&](const CentralMember& member) {
    if (plan.leftOut[index++]) std::printf("Deleting: %.*s\n", static_cast<int>(member.name.size()), member.name.data());
  });
  for (const FileToAdd& file : plan.files) std::printf("Adding: %s\n", file.stored.c_str());
}

// Writes the new archive into a work file beside the archive and puts it in
// the archive's place.
int replaceArchive(const std::string& path, ArchiveHold& hold, ArchiveReader* reader, const ArchiveDirectory& directory,
                   const Plan& plan, int level, bool mark) {
  std::string work;
  FILE* out = createWorkFile(path, work);
  if (!out) return fail(ExitWriteError, path + ": " + libzipText(ZIP_ER_TMPOPEN, errno));
  WriteFailure failure;
  bool written = writeArchive(fileno(out), reader, directory, plan, level, mark, failure);
  if (written && installArchive(work, fileno(out), path, hold) != 0) {
    written = false;
    failure = {ZIP_ER_WRITE, errno};
  }
  std::fclose(out);
  if (written) return ExitSuccess;
  std::error_code ignored;
  if (!work.empty()) fs::remove(work, ignored);
  if (hold.changed) return fail(ExitArchiveChanged, path + ChangedText);
  return fail(ExitWriteError, path + ": " + libzipText(failure.code, failure.system));
}

}  // namespace

bool readForOwnWriter(const ArchiveHold& hold, ArchiveDirectory& directory) {
  if (!UseOwnWriter) return false;
  if (hold.handle < 0) {
    directory = {};
    return true;
  }
  return readArchiveDirectory(hold.handle, directory);
}

std::uint64_t countMatching(const ArchiveDirectory& directory, const std::vector<std::string>& patterns) {
  std::uint64_t count = 0;
  forEachMember(directory, [&](const CentralMember& member) {
    if (matchAny(patterns, host::baseName(member.name))) ++count;
  });
  return count;
}

int changeStreamed(const std::string& path, ArchiveHold& hold, const ArchiveDirectory& directory,
                   const std::vector<std::string>& leftOut, std::vector<std::string>& files, int level, bool mark) {
  Plan plan;
  plan.leftOut.reserve(static_cast<std::size_t>(directory.members));
  forEachMember(directory, [&](const CentralMember& member) {
    bool leaving = !leftOut.empty() && matchAny(leftOut, host::baseName(member.name));
    plan.leftOut.push_back(leaving);
    plan.leaving += leaving;
  });
  if (plan.leaving == 0 && files.empty()) return ExitSuccess;
  // Members are read from the old archive only: a new one has none.
  std::optional<ArchiveReader> reader;
  if (hold.handle >= 0) reader.emplace(hold.handle);
  if (reader && !localHeadersPlain(*reader, directory, plan)) return NotStreamed;
  if (!planFiles(files, directory, plan)) return NotStreamed;
  printPlan(directory, plan);
  // A full ZIP.LOG fails the run before the archive changes.
  if (int code = checkOutput()) return code;
  return replaceArchive(path, hold, reader ? &*reader : nullptr, directory, plan, level, mark);
}

}  // namespace zipwork
