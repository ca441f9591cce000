// pkzip's own archive writer.
#include "zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/dos_time.h"
#include "host/packet_mark.h"
#include "zip_format.h"

namespace zipwork {
namespace {

using namespace format;

// Room the deflater gets at least, so that it is not asked for a few bytes.
constexpr std::size_t LeastRoom = 16 * 1024;

const unsigned char* bytesAt(const std::string& text, std::size_t at) {
  return reinterpret_cast<const unsigned char*>(text.data()) + at;
}

// The speed bits (1 and 2) that libzip sets for a deflate level.
std::uint16_t speedFlags(int level) { return level < 3 ? 2 << 1 : level > 7 ? 1 << 1 : 0; }

// The external attributes of a regular file: its Unix mode, and DOS's
// read-only bit when the owner cannot write it.
std::uint32_t externalAttributes(std::uint32_t mode) {
  std::uint32_t unixMode = 0100000 | (mode & 07777);
  return unixMode << 16 | ((mode & 0200) ? 0 : 1);
}

bool writeAll(int handle, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = write(handle, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// The fields a local header shares with the central one, from "version
// needed" to the extra fields' length, written from the central header's
// bytes (whose "made by" comes first).
void localFromCentral(unsigned char* local, const unsigned char* central) {
  std::memcpy(local, LocalMagic.data(), 4);
  std::memcpy(local + 4, central + central::Needed, LocalSize - 4);
}

}  // namespace

ZipWriter::ZipWriter(int handle) : handle_(handle), buffer_(std::make_unique_for_overwrite<unsigned char[]>(BufferSize)) {}

bool ZipWriter::fail(int code, int system) {
  if (failure_.code == 0) failure_ = {code, system};
  return false;
}

bool ZipWriter::flush() {
  if (!writeAll(handle_, buffer_.get(), used_)) return fail(ZIP_ER_WRITE, errno);
  buffered_ += used_;
  used_ = 0;
  return true;
}

bool ZipWriter::put(const void* bytes, std::size_t count) {
  if (count == 0) return true;
  if (used_ + count > BufferSize && !flush()) return false;
  if (count >= BufferSize) {
    if (!writeAll(handle_, static_cast<const unsigned char*>(bytes), count)) return fail(ZIP_ER_WRITE, errno);
    buffered_ += count;
    return true;
  }
  std::memcpy(buffer_.get() + used_, bytes, count);
  used_ += count;
  return true;
}

// A header written before its data, put right once the data is known.
bool ZipWriter::patch(std::uint64_t at, const unsigned char* bytes, std::size_t count) {
  if (at >= buffered_) {
    std::memcpy(buffer_.get() + (at - buffered_), bytes, count);
    return true;
  }
  return writeAt(handle_, bytes, count, at) || fail(ZIP_ER_WRITE, errno);
}

void ZipWriter::remember(const unsigned char* fixed, std::string_view name, std::string_view extra,
                         std::string_view comment) {
  directory_.append(reinterpret_cast<const char*>(fixed), CentralSize);
  directory_ += name;
  directory_ += extra;
  directory_ += comment;
  ++members_;
}

bool ZipWriter::copyMember(ArchiveReader& reader, const CentralMember& member, const LocalHeader& local) {
  std::array<unsigned char, CentralSize> fixed;
  std::memcpy(fixed.data(), member.header.data(), CentralSize);
  // What libzip changes in what it copies: the sizes are known, so no data
  // descriptor follows; an ASCII name needs no UTF-8 flag; the stamp goes
  // through the local time and back.
  put16(&fixed[central::Flags],
        static_cast<std::uint16_t>(get16(&fixed[central::Flags]) & ~(DescriptorFlag | Utf8Flag | EncryptedFlag)));
  std::uint16_t time, date;
  // The local time the stamp stands for as libzip reads one: mktime
  // decides about summer time and carries fields out of their range.
  dosStamp(host::decodeDosStamp(get16(&fixed[central::Date]), get16(&fixed[central::Time])), time, date);
  put16(&fixed[central::Time], time);
  put16(&fixed[central::Date], date);
  put32(&fixed[central::Offset], static_cast<std::uint32_t>(position()));
  if (position() >= Most32) return fail(ZIP_ER_INTERNAL, 0);

  const std::string extra = mergedLocalExtra(member.extra, local.extra);
  std::array<unsigned char, LocalSize> header;
  localFromCentral(header.data(), fixed.data());
  put16(&header[local::ExtraLength], static_cast<std::uint16_t>(extra.size()));
  if (!put(header.data(), header.size()) || !put(member.name.data(), member.name.size()) ||
      !put(extra.data(), extra.size()))
    return false;
  for (std::uint64_t done = 0; done < member.compressedSize;) {
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(member.compressedSize - done, ArchiveReader::WindowSize));
    const unsigned char* data = reader.view(local.dataOffset + done, count);
    if (!data) return fail(ZIP_ER_READ, errno);
    if (!put(data, count)) return false;
    done += count;
  }
  std::size_t comment = get16(&fixed[central::CommentLength]);
  remember(fixed.data(), member.name, member.extra, member.header.substr(member.header.size() - comment));
  return true;
}

// The deflater of one thread that the last such file left, restarted, or a
// new one; nullptr when memory is short.
std::unique_ptr<BlockDeflater> ZipWriter::takeSpare(int level, DeflateInput input) {
  if (spare_ && spareLevel_ == level) {
    spare_->restart(std::move(input));
    return std::move(spare_);
  }
  try {
    return std::make_unique<BlockDeflater>(level, 1, std::move(input));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ZipWriter::deflateData(int file, int level, int threads, std::uint64_t& size, std::uint32_t& crc,
                            const std::function<bool()>& idle) {
  std::unique_ptr<BlockDeflater> deflater;
  if (threads == 1) {
    deflater = takeSpare(level, fileInput(file));
  } else {
    try {
      deflater = std::make_unique<BlockDeflater>(level, threads, fileInput(file));
    } catch (const std::bad_alloc&) {
    }
  }
  if (!deflater) return fail(ZIP_ER_MEMORY, 0);
  while (!deflater->finished()) {
    if (idle)
      while (!deflater->nextReady() && idle()) {
      }
    if (BufferSize - used_ < LeastRoom && !flush()) return false;
    std::ptrdiff_t count = deflater->read(buffer_.get() + used_, BufferSize - used_);
    if (count < 0)
      return fail(deflater->failure() == DeflateFailure::Read ? ZIP_ER_READ : ZIP_ER_ZLIB, deflater->failureCode());
    used_ += static_cast<std::size_t>(count);
  }
  size = deflater->inputSize();
  crc = static_cast<std::uint32_t>(deflater->crc());
  if (threads == 1) {
    spare_ = std::move(deflater);
    spareLevel_ = level;
  }
  return true;
}

bool ZipWriter::storeData(int file, std::uint64_t& size, std::uint32_t& crc) {
  size = 0;
  crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (;;) {
    if (BufferSize - used_ < LeastRoom && !flush()) return false;
    std::ptrdiff_t count = readFileAt(file, buffer_.get() + used_, BufferSize - used_, size);
    if (count < 0) return fail(ZIP_ER_READ, errno);
    if (count == 0) return true;
    crc = static_cast<std::uint32_t>(crc32(crc, buffer_.get() + used_, static_cast<uInt>(count)));
    used_ += static_cast<std::size_t>(count);
    size += static_cast<std::uint64_t>(count);
  }
}

// Deflates the file into what is left of the memory ahead_ holds; false,
// and nothing kept, where it cannot be had or does not fit there: the file
// is deflated in its turn then, which reports what goes wrong.
bool ZipWriter::deflateAhead(const FileToAdd& file, int level) {
  const std::size_t room = AheadSize - aheadUsed_;
  if (file.size > DeflateBlockSize || file.size + file.size / 8 + 1024 > room) return false;
  if (!aheadBytes_) aheadBytes_ = std::make_unique_for_overwrite<unsigned char[]>(AheadSize);
  int input = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return false;
  std::unique_ptr<BlockDeflater> deflater = takeSpare(level, fileInput(input));
  std::size_t length = 0;
  while (deflater && !deflater->finished() && length < room) {
    std::ptrdiff_t count = deflater->read(aheadBytes_.get() + aheadUsed_ + length, room - length);
    if (count < 0) break;
    length += static_cast<std::size_t>(count);
  }
  close(input);
  bool done = deflater && deflater->finished();
  if (done) {
    ahead_.push_back({aheadUsed_, length, deflater->inputSize(), static_cast<std::uint32_t>(deflater->crc())});
    aheadUsed_ += length;
  }
  if (deflater) {
    spare_ = std::move(deflater);
    spareLevel_ = level;
  }
  return done;
}

bool ZipWriter::addFiles(const std::vector<FileToAdd>& files, int level, bool mark,
                         const std::function<int(const FileToAdd&)>& threadsFor, int room) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int threads = level > 0 ? threadsFor(files[i]) : 1;
    const Ahead* ahead = nullptr;
    if (i >= aheadFirst_ && i - aheadFirst_ < ahead_.size()) ahead = &ahead_[i - aheadFirst_];
    std::function<bool()> idle;
    if (!ahead && threads > 1 && threads + 2 <= room) {
      ahead_.clear();
      aheadUsed_ = 0;
      aheadFirst_ = i + 1;
      // One file at a time, those that follow on one thread, until one
      // does not or the memory is full.
      idle = [&, stopped = false]() mutable {
        std::size_t next = aheadFirst_ + ahead_.size();
        stopped = stopped || next >= files.size() || threadsFor(files[next]) != 1 || !deflateAhead(files[next], level);
        return !stopped;
      };
    }
    if (!addMember(files[i], level, mark, threads, ahead, idle)) return false;
  }
  return true;
}

// A file added: its data deflated or stored now, or as deflated ahead; idle
// is what this thread does while workers deflate the file.
bool ZipWriter::addMember(const FileToAdd& file, int level, bool mark, int threads, const Ahead* ahead,
                          const std::function<bool()>& idle) {
  int input = ahead ? -1 : open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!ahead && input < 0) return fail(ZIP_ER_OPEN, errno);
  std::array<unsigned char, MarkFieldSize> markField;
  put16(&markField[0], host::CleanedMarkId);
  put16(&markField[2], static_cast<std::uint16_t>(host::CleanedMarkText.size()));
  std::memcpy(&markField[4], host::CleanedMarkText.data(), host::CleanedMarkText.size());
  std::string_view extra(reinterpret_cast<const char*>(markField.data()), mark ? markField.size() : 0);

  const std::uint64_t start = position();
  std::array<unsigned char, LocalSize> header{};
  bool written = put(header.data(), header.size()) && put(file.stored.data(), file.stored.size()) &&
                 put(extra.data(), extra.size());
  const std::uint64_t dataStart = position();
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  if (ahead) {
    written = written && put(aheadBytes_.get() + ahead->offset, ahead->length);
    size = ahead->size;
    crc = ahead->crc;
  } else {
    written = written &&
              (level > 0 ? deflateData(input, level, threads, size, crc, idle) : storeData(input, size, crc));
    close(input);
  }
  if (!written) return false;
  const std::uint64_t compressed = position() - dataStart;
  if (start >= Most32 || size >= Most32 || compressed >= Most32) return fail(ZIP_ER_INTERNAL, 0);

  std::array<unsigned char, CentralSize> fixed{};
  std::memcpy(fixed.data(), CentralMagic.data(), 4);
  put16(&fixed[central::MadeBy], MadeByUnix);
  put16(&fixed[central::Needed], level > 0 ? 20 : 10);
  put16(&fixed[central::Flags], level > 0 ? speedFlags(level) : 0);
  put16(&fixed[central::Method], level > 0 ? Deflated : Stored);
  std::uint16_t time, date;
  dosStamp(file.modified, time, date);
  put16(&fixed[central::Time], time);
  put16(&fixed[central::Date], date);
  put32(&fixed[central::Crc], crc);
  put32(&fixed[central::CompressedSize], static_cast<std::uint32_t>(compressed));
  put32(&fixed[central::Size], static_cast<std::uint32_t>(size));
  put16(&fixed[central::NameLength], static_cast<std::uint16_t>(file.stored.size()));
  put16(&fixed[central::ExtraLength], static_cast<std::uint16_t>(extra.size()));
  put32(&fixed[central::ExternalAttributes], externalAttributes(file.mode));
  put32(&fixed[central::Offset], static_cast<std::uint32_t>(start));
  localFromCentral(header.data(), fixed.data());
  if (!patch(start, header.data(), header.size())) return false;
  remember(fixed.data(), file.stored, extra, {});
  return true;
}

bool ZipWriter::finish(std::string_view comment) {
  const std::uint64_t start = position();
  if (!put(directory_.data(), directory_.size())) return false;
  const std::uint64_t size = directory_.size();
  // libzip writes the Zip64 records when the counts or the offset need
  // them. Where the directory's last bytes would read as a Zip64 locator
  // (as a member's attributes and offset may), they are written too: a
  // reader then finds a true one, not a stray that it refuses.
  bool zip64 = start > Most32 || members_ > Most16 ||
               (size >= LocatorSize && hasMagic(bytesAt(directory_, size - LocatorSize), LocatorMagic));
  std::array<unsigned char, Zip64EndSize + LocatorSize + EndSize> end{};
  unsigned char* p = end.data();
  if (zip64) {
    std::memcpy(p, Zip64EndMagic.data(), 4);
    put64(p + 4, Zip64EndSize - 12);
    put16(p + 12, 45);
    put16(p + 14, 45);
    put64(p + 24, members_);
    put64(p + 32, members_);
    put64(p + 40, size);
    put64(p + 48, start);
    p += Zip64EndSize;
    std::memcpy(p, LocatorMagic.data(), 4);
    put64(p + 8, start + size);
    put32(p + 16, 1);
    p += LocatorSize;
  }
  std::memcpy(p, EndMagic.data(), 4);
  auto members16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(members_, Most16));
  put16(p + 8, members16);
  put16(p + 10, members16);
  put32(p + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, Most32)));
  put32(p + 16, static_cast<std::uint32_t>(std::min<std::uint64_t>(start, Most32)));
  put16(p + 20, static_cast<std::uint16_t>(comment.size()));
  p += EndSize;
  return put(end.data(), static_cast<std::size_t>(p - end.data())) && put(comment.data(), comment.size()) && flush();
}

}  // namespace zipwork
