// The archive file as libzip reads it and writes its changes.
#include "archive_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "host/files.h"
#include "host/held_file.h"
#include "host/names.h"
#include "host/zip_records.h"
#include "zipwork.h"

namespace fs = std::filesystem;

namespace zipwork {
namespace {

// libzip writes in pieces of 8 KiB; the work file takes them in larger
// writes.
constexpr std::size_t WriteBufferSize = 256 * 1024;

// The work file's bytes not yet written. libzip writes a member's local
// header and data, goes back to the header to put the sizes and the CRC
// in, and on to the end again: with the bytes held here, that costs no
// system call (through stdio each seek was a write and an lseek).
struct WorkBuffer {
  std::unique_ptr<char[]> bytes;  // WriteBufferSize of them, while the work file is open
  zip_uint64_t start = 0;         // the file position of bytes[0]
  std::size_t held = 0;           // the bytes held from start on
  std::size_t cursor = 0;         // the position, less start
  zip_uint64_t end = 0;           // the file's size, the bytes held included
};

struct ArchiveSource {
  std::string path;
  ArchiveHold* hold = nullptr;
  FILE* in = nullptr;   // the archive as it stands, while libzip reads it
  FILE* out = nullptr;  // the work file, while libzip writes; written through `held` alone
  std::string work;
  WorkBuffer held;
  zip_error_t error{};
};

// Writes out the bytes held, where they belong; false with errno on failure.
bool flushWork(ArchiveSource& s) {
  WorkBuffer& b = s.held;
  if (!host::zip::writeAt(fileno(s.out), b.bytes.get(), b.held, b.start)) return false;
  b.start += b.cursor;
  b.held = b.cursor = 0;
  return true;
}

zip_int64_t fail(ArchiveSource& s, int code, int system = 0) {
  zip_error_set(&s.error, code, system);
  return -1;
}

void closeFile(FILE*& file) {
  if (file) std::fclose(file);
  file = nullptr;
}

// Gives up the work file, written or not.
void dropWork(ArchiveSource& s) {
  closeFile(s.out);
  std::error_code ignored;
  if (!s.work.empty()) fs::remove(s.work, ignored);
  s.work.clear();
}

// The archive held, read through a handle of its own (the held one's
// position is shared).
FILE* openHeld(const ArchiveHold& hold) {
  if (hold.handle < 0) {
    errno = ENOENT;
    return nullptr;
  }
  int handle = dup(hold.handle);
  FILE* in = handle < 0 ? nullptr : fdopen(handle, "rb");
  if (!in && handle >= 0) close(handle);
  return in;
}

zip_int64_t openSource(ArchiveSource& s) {
  if (!s.in) s.in = openHeld(*s.hold);
  if (!s.in) return fail(s, ZIP_ER_OPEN, errno);
  if (std::fseek(s.in, 0, SEEK_SET) != 0) return fail(s, ZIP_ER_SEEK, errno);
  return 0;
}

zip_int64_t readSource(ArchiveSource& s, void* data, zip_uint64_t length) {
  std::size_t count = std::fread(data, 1, length, s.in);
  if (count < length && std::ferror(s.in)) return fail(s, ZIP_ER_READ, errno);
  return static_cast<zip_int64_t>(count);
}

// Positions the archive as the seek arguments in data ask.
zip_int64_t seekFile(ArchiveSource& s, FILE* file, void* data, zip_uint64_t length) {
  auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s.error);
  if (!args) return -1;
  long position = 0;
  switch (args->whence) {
    case SEEK_SET:
      position = 0;
      break;
    case SEEK_CUR:
      position = std::ftell(file);
      break;
    case SEEK_END:
      if (std::fseek(file, 0, SEEK_END) != 0) return fail(s, ZIP_ER_SEEK, errno);
      position = std::ftell(file);
      break;
    default:
      return fail(s, ZIP_ER_INVAL);
  }
  if (position < 0) return fail(s, ZIP_ER_SEEK, errno);
  long target = position + static_cast<long>(args->offset);
  if (target < 0) return fail(s, ZIP_ER_INVAL);
  if (std::fseek(file, target, SEEK_SET) != 0) return fail(s, ZIP_ER_SEEK, errno);
  return 0;
}

zip_int64_t tellFile(ArchiveSource& s, FILE* file) {
  long position = std::ftell(file);
  if (position < 0) return fail(s, ZIP_ER_TELL, errno);
  return position;
}

// Positions the work file: within the bytes held, by moving the cursor.
zip_int64_t seekWork(ArchiveSource& s, void* data, zip_uint64_t length) {
  auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s.error);
  if (!args) return -1;
  WorkBuffer& b = s.held;
  zip_int64_t base;
  switch (args->whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<zip_int64_t>(b.start + b.cursor);
      break;
    case SEEK_END:
      base = static_cast<zip_int64_t>(b.end);
      break;
    default:
      return fail(s, ZIP_ER_INVAL);
  }
  zip_int64_t target = base + args->offset;
  if (target < 0) return fail(s, ZIP_ER_INVAL);
  auto at = static_cast<zip_uint64_t>(target);
  if (at >= b.start && at <= b.start + b.held) {
    b.cursor = static_cast<std::size_t>(at - b.start);
    return 0;
  }
  if (!flushWork(s)) return fail(s, ZIP_ER_WRITE, errno);
  b.start = at;
  return 0;
}

// A missing archive is ZIP_ER_READ with ENOENT, which libzip takes for "no
// archive yet".
zip_int64_t statSource(ArchiveSource& s, void* data, zip_uint64_t length) {
  if (length < sizeof(zip_stat_t)) return fail(s, ZIP_ER_INVAL);
  if (s.hold->handle < 0) return fail(s, ZIP_ER_READ, ENOENT);
  host::FileStamp now = host::stampOfHandle(s.hold->handle);
  if (!now.present) return fail(s, ZIP_ER_READ, errno);
  auto* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  st->size = static_cast<zip_uint64_t>(now.size);
  st->mtime = static_cast<time_t>(now.modifiedSeconds);
  return sizeof(zip_stat_t);
}

zip_int64_t beginWrite(ArchiveSource& s) {
  dropWork(s);
  s.out = createWorkFile(s.path, s.work);
  if (!s.out) return fail(s, ZIP_ER_TMPOPEN, errno);
  if (!s.held.bytes) s.held.bytes = std::make_unique_for_overwrite<char[]>(WriteBufferSize);
  s.held.start = s.held.end = 0;
  s.held.held = s.held.cursor = 0;
  return 0;
}

zip_int64_t writeWork(ArchiveSource& s, const void* data, zip_uint64_t length) {
  WorkBuffer& b = s.held;
  if (b.cursor + length > WriteBufferSize && !flushWork(s)) return fail(s, ZIP_ER_WRITE, errno);
  auto count = static_cast<std::size_t>(length);
  if (count >= WriteBufferSize) {
    // Nothing is held now: a piece this large goes straight to the file.
    if (!host::zip::writeAt(fileno(s.out), static_cast<const char*>(data), count, b.start)) return fail(s, ZIP_ER_WRITE, errno);
    b.start += count;
  } else {
    std::memcpy(b.bytes.get() + b.cursor, data, count);
    b.cursor += count;
    b.held = std::max(b.held, b.cursor);
  }
  b.end = std::max(b.end, b.start + b.cursor);
  return static_cast<zip_int64_t>(count);
}

// The work file opens as an archive of the members written.
bool readsBack(const std::string& work, std::int64_t members) {
  if (members < 0) return true;
  int error = 0;
  zip_t* written = zip_open(work.c_str(), ZIP_RDONLY, &error);
  if (!written) return false;
  bool same = zip_get_num_entries(written, 0) == members;
  zip_discard(written);
  return same;
}

// The work file is synced once, whole, before it takes the archive's
// place, and the new directory entry after (installArchive): a power cut
// leaves the old archive or the new one, and whoever runs pkzip can count
// on the archive it left.
zip_int64_t commitWrite(ArchiveSource& s) {
  bool written = flushWork(s);
  int system = errno;
  if (written && !readsBack(s.work, s.hold->membersWritten)) {
    s.hold->unreadable = true;
    dropWork(s);
    return fail(s, ZIP_ER_INCONS);
  }
  if (written && installArchive(s.work, fileno(s.out), s.path, *s.hold) != 0) {
    written = false;
    system = errno;
  }
  bool closed = std::fclose(s.out) == 0;
  s.out = nullptr;
  if (!written || !closed) {
    dropWork(s);
    return fail(s, s.hold->changed ? ZIP_ER_CHANGED : ZIP_ER_WRITE, written ? errno : system);
  }
  s.work.clear();
  closeFile(s.in);
  return 0;
}

zip_int64_t removeArchive(ArchiveSource& s) {
  closeFile(s.in);
  std::error_code error;
  if (!fs::remove(s.path, error) && error) return fail(s, ZIP_ER_REMOVE, error.value());
  return 0;
}

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& s = *static_cast<ArchiveSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return openSource(s);
    case ZIP_SOURCE_READ:
      return readSource(s, data, length);
    case ZIP_SOURCE_CLOSE:
      closeFile(s.in);
      return 0;
    case ZIP_SOURCE_SEEK:
      return seekFile(s, s.in, data, length);
    case ZIP_SOURCE_TELL:
      return tellFile(s, s.in);
    case ZIP_SOURCE_STAT:
      return statSource(s, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
      return beginWrite(s);
    case ZIP_SOURCE_WRITE:
      return writeWork(s, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      return seekWork(s, data, length);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(s.held.start + s.held.cursor);
    case ZIP_SOURCE_COMMIT_WRITE:
      return commitWrite(s);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      dropWork(s);
      return 0;
    case ZIP_SOURCE_REMOVE:
      return removeArchive(s);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // a file of no bytes is no archive
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, length);
    case ZIP_SOURCE_FREE:
      closeFile(s.in);
      dropWork(s);
      zip_error_fini(&s.error);
      delete &s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    default:
      return fail(s, ZIP_ER_OPNOTSUPP);
  }
}

// The archive is still the file held: the same file, unchanged, its lease
// (if it had one) unbroken.
bool stillHeld(const ArchiveHold& hold) {
  host::FileStamp now = host::stampOfHandle(hold.handle);
  return now == hold.stamp && (!hold.leased || host::handleLeased(hold.handle));
}

bool isFile(const host::FileStamp& stamp, const host::FileStamp& file) {
  return stamp.present && stamp.device == file.device && stamp.inode == file.inode;
}

// The work file gets the archive's permissions and, with -k, its time; it
// is synced, and when asked the directory is synced at the same time.
int prepareWork(int workHandle, const std::string& path, const ArchiveHold& hold) {
  struct stat status;
  if (fstat(hold.handle, &status) == 0 && fchmod(workHandle, status.st_mode & 07777) != 0) return -1;
  if (hold.keepStamp) {
    timespec times[2] = {{0, UTIME_OMIT}, {hold.stamp.modifiedSeconds, hold.stamp.modifiedNanoseconds}};
    futimens(workHandle, times);
  }
  if (!hold.syncDirectoryFirst) return host::syncHandle(workHandle);
  int directoryResult = 0, directoryError = 0;
  auto syncTheDirectory = [&] {
    directoryResult = host::syncDirectory(std::string(host::directoryOf(path)));
    directoryError = errno;
  };
  // A thread that cannot be had leaves the two syncs one after the other.
  std::thread directory;
  try {
    directory = std::thread(syncTheDirectory);
  } catch (const std::system_error&) {
  }
  int result = host::syncHandle(workHandle);
  int error = errno;
  if (directory.joinable())
    directory.join();
  else
    syncTheDirectory();
  if (result == 0 && directoryResult != 0) {
    result = directoryResult;
    error = directoryError;
  }
  errno = error;
  return result;
}

int changed(ArchiveHold& hold) {
  hold.changed = true;
  errno = ESTALE;
  return -1;
}

// The archive turned out to be another file: what it was swapped for goes
// back, the work file goes.
int swapBack(std::string& work, const std::string& path, const host::FileStamp& ours, ArchiveHold& hold) {
  if (host::exchangeFiles(work, path) == 0) {
    host::syncDirectory(std::string(host::directoryOf(path)));
    // A third file renamed over the archive meanwhile is not ours to remove.
    if (isFile(host::stampOfHostPath(work), ours)) unlink(work.c_str());
  }
  work.clear();
  return changed(hold);
}

// Renames the work file over the archive, then syncs the directory.
int renameOver(std::string& work, const std::string& path) {
  if (host::installFile(work, path) != 0) return -1;
  work.clear();
  return host::syncDirectory(std::string(host::directoryOf(path)));
}

}  // namespace

int installArchive(std::string& work, int workHandle, const std::string& path, ArchiveHold& hold) {
  if (hold.handle < 0) {
    // A new archive: nothing to replace.
    if (host::syncHandle(workHandle) != 0) return -1;
    return renameOver(work, path);
  }
  if (prepareWork(workHandle, path, hold) != 0) return -1;
  if (!stillHeld(hold)) return changed(hold);
  const host::FileStamp ours = host::stampOfHandle(workHandle);
  if (host::exchangeFiles(work, path) == 0) {
    if (!isFile(host::stampOfHostPath(work), hold.stamp) || !stillHeld(hold)) return swapBack(work, path, ours, hold);
    unlink(work.c_str());
    work.clear();
    return host::syncDirectory(std::string(host::directoryOf(path)));
  }
  if (errno == ENOENT) return changed(hold);  // the archive's name is gone
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  // No exchange here: the last look comes just before the rename.
  if (!isFile(host::stampOfHostPath(path), hold.stamp) || !stillHeld(hold)) return changed(hold);
  return renameOver(work, path);
}

FILE* createWorkFile(const std::string& path, std::string& work) {
  return createNumberedStream(host::workFileStem(path, host::PkzipWorkMark), work);
}

zip_source_t* archiveFileSource(const std::string& path, ArchiveHold& hold, zip_error_t* error) {
  auto* s = new ArchiveSource;
  s->path = path;
  s->hold = &hold;
  zip_error_init(&s->error);
  zip_source_t* source = zip_source_function_create(callback, s, error);
  if (!source) {
    zip_error_fini(&s->error);
    delete s;
  }
  return source;
}

}  // namespace zipwork
