// A file's data for a ZIP member, deflated by zlib directly.
#include "deflate_source.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace zipwork {
namespace {

constexpr std::size_t InputChunk = 64 * 1024;
constexpr int DefaultMemoryLevel = 8;
constexpr std::uint32_t RegularFileMode = 0100000;  // S_IFREG, as the external attributes hold it
constexpr zip_uint16_t SpeedBits = 0x0006;          // general purpose bits 1 and 2

struct DeflateSource {
  std::string path;
  int level = 6;
  zip_uint64_t size = 0;  // the file's size, then what was read of it
  time_t mtime = 0;
  std::uint32_t mode = 0;
  FILE* file = nullptr;
  z_stream stream{};
  bool streamOpen = false;
  bool finished = false;
  uLong crc = 0;
  zip_error_t error{};
  std::array<unsigned char, InputChunk> input;
};

void closeSource(DeflateSource& s) {
  if (s.streamOpen) deflateEnd(&s.stream);
  s.streamOpen = false;
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

zip_int64_t fail(DeflateSource& s, int code, int system = 0) {
  zip_error_set(&s.error, code, system);
  return -1;
}

zip_int64_t openSource(DeflateSource& s) {
  closeSource(s);
  s.file = std::fopen(s.path.c_str(), "rb");
  if (!s.file) return fail(s, ZIP_ER_OPEN, errno);
  s.stream = z_stream{};
  if (deflateInit2(&s.stream, s.level, Z_DEFLATED, -MAX_WBITS, DefaultMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail(s, ZIP_ER_MEMORY);
  s.streamOpen = true;
  s.finished = false;
  s.crc = crc32(0, nullptr, 0);
  s.size = 0;
  return 0;
}

// Deflated bytes into data, at most length; 0 once all are handed over.
zip_int64_t readSource(DeflateSource& s, void* data, zip_uint64_t length) {
  if (s.finished) return 0;
  s.stream.next_out = static_cast<Bytef*>(data);
  s.stream.avail_out = static_cast<uInt>(std::min<zip_uint64_t>(length, UINT32_MAX));
  while (s.stream.avail_out > 0) {
    if (s.stream.avail_in == 0 && !std::feof(s.file)) {
      std::size_t count = std::fread(s.input.data(), 1, s.input.size(), s.file);
      if (count < s.input.size() && std::ferror(s.file)) return fail(s, ZIP_ER_READ, errno);
      s.crc = crc32(s.crc, s.input.data(), static_cast<uInt>(count));
      s.size += count;
      s.stream.next_in = s.input.data();
      s.stream.avail_in = static_cast<uInt>(count);
    }
    int result = deflate(&s.stream, std::feof(s.file) ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      s.finished = true;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) return fail(s, ZIP_ER_ZLIB, result);
  }
  return static_cast<zip_int64_t>(s.stream.next_out - static_cast<Bytef*>(data));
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
    st->crc = static_cast<zip_uint32_t>(s.crc);
    st->comp_size = s.stream.total_out;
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

zip_source_t* deflatedFileSource(zip_t* zip, const char* path, int level) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  std::uintmax_t size = error ? 0 : fs::file_size(path, error);
  fs::file_time_type written = error ? fs::file_time_type{} : fs::last_write_time(path, error);
  if (error || !fs::is_regular_file(status)) {
    zip_error_set(zip_get_error(zip), ZIP_ER_OPEN, error.value());
    return nullptr;
  }
  auto* s = new DeflateSource;
  s->path = path;
  s->level = level;
  s->size = size;
  s->mtime = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  s->mode = RegularFileMode | static_cast<std::uint32_t>(status.permissions() & fs::perms::mask);
  zip_error_init(&s->error);
  zip_source_t* source = zip_source_function(zip, callback, s);
  if (!source) {
    zip_error_fini(&s->error);
    delete s;
  }
  return source;
}

}  // namespace zipwork
