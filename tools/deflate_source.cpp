// A file's data for a ZIP member, deflated by zlib directly.
#include "deflate_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "block_deflate.h"

namespace fs = std::filesystem;

namespace zipwork {
namespace {

constexpr std::uint32_t RegularFileMode = 0100000;  // S_IFREG, as the external attributes hold it
constexpr zip_uint16_t SpeedBits = 0x0006;          // general purpose bits 1 and 2

// One for each member added, all alive until the archive is written: kept
// small, for an archive of many small files.
struct DeflateSource {
  const char* path = nullptr;  // the caller's, which outlives the source
  zip_uint64_t size = 0;       // the file's size, then what was read of it
  zip_uint64_t compressedSize = 0;
  time_t mtime = 0;
  std::unique_ptr<BlockDeflater> deflater;
  std::uint32_t crc = 0;
  std::uint32_t mode = 0;
  int file = -1;
  std::int8_t level = 6;
  std::int8_t threads = 1;  // to deflate on, chosen for the size examined
  bool finished = false;
  zip_error_t error{};
};

// The deflater of one thread that the last file of its level left: the
// next such file takes it (an archive of thousands of index files would set
// up zlib and 400 KiB of fresh memory for each).
struct Spare {
  std::unique_ptr<BlockDeflater> deflater;
  int level = 0;
};
Spare SpareDeflater;

void closeSource(DeflateSource& s) {
  if (s.deflater && s.threads == 1) {
    SpareDeflater.deflater = std::move(s.deflater);
    SpareDeflater.level = s.level;
  }
  s.deflater.reset();
  if (s.file >= 0) close(s.file);
  s.file = -1;
}

zip_int64_t fail(DeflateSource& s, int code, int system = 0) {
  zip_error_set(&s.error, code, system);
  return -1;
}

zip_int64_t openSource(DeflateSource& s) {
  closeSource(s);
  s.file = open(s.path, O_RDONLY | O_CLOEXEC);
  if (s.file < 0) return fail(s, ZIP_ER_OPEN, errno);
  // The deflater's threads read their blocks where they lie in the file.
  DeflateInput input = fileInput(s.file);
  if (s.threads == 1 && SpareDeflater.deflater && SpareDeflater.level == s.level) {
    s.deflater = std::move(SpareDeflater.deflater);
    s.deflater->restart(std::move(input));
  } else {
    try {
      s.deflater = std::make_unique<BlockDeflater>(s.level, s.threads, std::move(input));
    } catch (const std::bad_alloc&) {
      return fail(s, ZIP_ER_MEMORY);
    }
  }
  s.finished = false;
  s.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  s.size = 0;
  s.compressedSize = 0;
  return 0;
}

// Deflated bytes into data, at most length; 0 once all are handed over.
zip_int64_t readSource(DeflateSource& s, void* data, zip_uint64_t length) {
  if (s.finished) return 0;
  if (!s.deflater) return fail(s, ZIP_ER_INTERNAL);
  std::size_t wanted = static_cast<std::size_t>(std::min<zip_uint64_t>(length, INT32_MAX));
  std::ptrdiff_t count = s.deflater->read(static_cast<unsigned char*>(data), wanted);
  s.size = s.deflater->inputSize();
  s.crc = static_cast<std::uint32_t>(s.deflater->crc());
  if (count < 0)
    return fail(s, s.deflater->failure() == DeflateFailure::Read ? ZIP_ER_READ : ZIP_ER_ZLIB,
                s.deflater->failureCode());
  s.finished = s.deflater->finished();
  s.compressedSize += static_cast<zip_uint64_t>(count);
  return count;
}

// Size, CRC and compressed size are known once the data has been read.
zip_int64_t statSource(DeflateSource& s, void* data, zip_uint64_t length) {
  if (length < sizeof(zip_stat_t)) return fail(s, ZIP_ER_INVAL);
  auto* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  st->size = s.size;
  st->mtime = s.mtime;
  st->comp_method = ZIP_CM_DEFLATE;
  st->encryption_method = ZIP_EM_NONE;
  if (s.finished) {
    st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
    st->crc = s.crc;
    st->comp_size = s.compressedSize;
  }
  return sizeof(zip_stat_t);
}

// As zip_source_file and libzip's own deflate give them: Unix mode and the
// DOS read-only bit, and the speed bits of the level.
zip_int64_t attributesOf(DeflateSource& s, void* data, zip_uint64_t length) {
  if (length < sizeof(zip_file_attributes_t)) return fail(s, ZIP_ER_INVAL);
  auto* attributes = static_cast<zip_file_attributes_t*>(data);
  zip_file_attributes_init(attributes);
  attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
                       ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
  attributes->host_system = ZIP_OPSYS_UNIX;
  bool writable = (s.mode & static_cast<std::uint32_t>(fs::perms::owner_write)) != 0;
  attributes->external_file_attributes = (s.mode << 16) | (writable ? 0 : 1);
  attributes->general_purpose_bit_flags = s.level < 3 ? 2 << 1 : s.level > 7 ? 1 << 1 : 0;
  attributes->general_purpose_bit_mask = SpeedBits;
  return sizeof(zip_file_attributes_t);
}

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& s = *static_cast<DeflateSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return openSource(s);
    case ZIP_SOURCE_READ:
      return readSource(s, data, length);
    case ZIP_SOURCE_CLOSE:
      closeSource(s);
      return 0;
    case ZIP_SOURCE_STAT:
      return statSource(s, data, length);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
      return attributesOf(s, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, length);
    case ZIP_SOURCE_FREE:
      closeSource(s);
      zip_error_fini(&s.error);
      delete &s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      return fail(s, ZIP_ER_OPNOTSUPP);
  }
}

}  // namespace

zip_source_t* deflatedFileSource(zip_t* zip, const char* path, int level, std::uint64_t members) {
  // Size, time and mode from one stat: an archive of many small files
  // would pay three for each.
  struct stat status;
  bool found = stat(path, &status) == 0;
  if (!found || !S_ISREG(status.st_mode)) {
    zip_error_set(zip_get_error(zip), ZIP_ER_OPEN, found ? 0 : errno);
    return nullptr;
  }
  auto* s = new DeflateSource;
  s->path = path;
  s->level = static_cast<std::int8_t>(level);
  s->size = static_cast<zip_uint64_t>(status.st_size);
  s->threads = static_cast<std::int8_t>(deflateThreadsFor(s->size, members));
  s->mtime = status.st_mtime;
  s->mode = RegularFileMode | (static_cast<std::uint32_t>(status.st_mode) & 07777);
  zip_error_init(&s->error);
  zip_source_t* source = zip_source_function(zip, callback, s);
  if (!source) {
    zip_error_fini(&s->error);
    delete s;
  }
  return source;
}

}  // namespace zipwork
