// Buffered files of the program's own, on read, write, lseek and pread.
#include "host/buffered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "host/files.h"

namespace host {
namespace {

// Large enough that the system calls of a pass are few against its work;
// nothing the program writes depends on it.
constexpr std::size_t BufferSize = 128 * 1024;

// One observer serves all files of the program. Only refill calls it; the reads of readAt go
// unobserved.
BufferedFile::ReadObserver readObserver = nullptr;

int openHandle(std::string_view dosPath, BufferedFile::Mode mode) {
  if (mode == BufferedFile::Mode::Read) return openForReading(dosPath);
  return createForUpdate(dosPath);
}

}  // namespace

BufferedFile::~BufferedFile() { close(); }

bool BufferedFile::open(std::string_view dosPath, Mode mode) {
  // The old file is closed before the new one is tried, so after a failed open the object holds no
  // file at all.
  close();
  int handle = openHandle(dosPath, mode);
  if (handle < 0) return false;
  adopt(handle);
  return true;
}

// Takes over the handle, which close will close. It must stand at offset 0: handleAt_ is set to
// that without asking, and placeHandle skips the lseek when the offsets agree.
void BufferedFile::adopt(int handle) {
  close();
  handle_ = handle;
  int flags = fcntl(handle, F_GETFL);
  writable_ = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
  failed_ = false;
  handleAt_ = 0;
  forgetBuffer(0);
}

bool BufferedFile::allocateBuffer() {
  // The buffer outlives close and is used again for the next file. A refused allocation gives
  // false instead of an exception.
  if (!buffer_) buffer_.reset(new (std::nothrow) unsigned char[BufferSize]);
  return buffer_ != nullptr;
}

bool BufferedFile::close() {
  if (handle_ < 0) return true;
  // The flush comes first in the condition, so held bytes are still tried after an earlier
  // failure; failed_ then makes the result false even if this last write succeeds.
  bool written = flush() && !failed_;
  bool closed = ::close(handle_) == 0;
  handle_ = -1;
  forgetBuffer(0);
  writable_ = false;
  failed_ = false;
  return written && closed;
}

void BufferedFile::observeReads(ReadObserver observer) { readObserver = observer; }

// Writes nothing, so bytes held for writing must be flushed before. With both ends at 0, the next
// read has to go through refill and the next write through startWriting.
void BufferedFile::forgetBuffer(std::int64_t position) {
  state_ = State::Idle;
  bufferStart_ = position;
  cursor_ = 0;
  readEnd_ = 0;
  writeEnd_ = 0;
}

bool BufferedFile::placeHandle(std::int64_t at) {
  if (handleAt_ == at) return true;
  if (::lseek(handle_, static_cast<off_t>(at), SEEK_SET) < 0) {
    // The offset is now unknown; -1 matches no valid position, so the next call seeks again.
    handleAt_ = -1;
    return false;
  }
  handleAt_ = at;
  return true;
}

bool BufferedFile::seek(std::int64_t position) {
  if (position < 0 || handle_ < 0) return false;
  if (position == tell()) return true;
  // A move inside the bytes read ahead costs no system call. With 500 bytes read at 1000,
  // positions 1000 to 1500 qualify; 1500 puts the cursor at the end, and the next read refills.
  if (state_ == State::Reading && position >= bufferStart_ &&
      position <= bufferStart_ + static_cast<std::int64_t>(readEnd_)) {
    cursor_ = static_cast<std::size_t>(position - bufferStart_);
    return true;
  }
  bool written = flush();
  // The position moves even when the flush failed; the caller learns of that from the result, and
  // again at close.
  forgetBuffer(position);
  return written;
}

// Asks the file itself, so bytes still held for writing are not counted.
std::int64_t BufferedFile::size() const {
  struct stat status;
  if (handle_ < 0 || fstat(handle_, &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

// Reads ahead from the position; false at the end of the file or on an error.
bool BufferedFile::refill() {
  // Held bytes must go out before the same buffer is filled by reading; the flush leaves the
  // position unchanged.
  if (handle_ < 0 || !allocateBuffer() || !flush()) return false;
  const std::int64_t position = tell();
  forgetBuffer(position);
  if (!placeHandle(position)) return false;
  ssize_t got;
  do {
    got = ::read(handle_, buffer_.get(), BufferSize);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  if (readObserver) readObserver(*this, position);
  handleAt_ = position + got;
  state_ = State::Reading;
  readEnd_ = static_cast<std::size_t>(got);
  return true;
}

int BufferedFile::refillAndReadByte() { return refill() ? buffer_[cursor_++] : -1; }

// Leaves the cursor in place, so the next read returns the same byte; -1 cannot be mistaken for a
// byte, which is 0 to 255.
int BufferedFile::refillAndPeekByte() { return refill() ? buffer_[cursor_] : -1; }

std::size_t BufferedFile::read(void* into, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < count) {
    // While writing, readEnd_ is 0, so this test also leads from writing to reading, by way of the
    // flush in refill.
    if (cursor_ >= readEnd_ && !refill()) break;
    std::size_t part = std::min(count - done, readEnd_ - cursor_);
    std::memcpy(bytes + done, buffer_.get() + cursor_, part);
    cursor_ += part;
    done += part;
  }
  return done;
}

// Stores no delimiter and adds no terminator. From "AB\nC" with delimiter '\n' and limit 10 it
// stores "AB", skips the delimiter and returns 2. With limit 2 it stops at Limit with the
// delimiter unread, and the next call returns 0 with Delimiter.
std::size_t BufferedFile::readUntil(unsigned char delimiter, char* into, std::size_t limit, ReadStop& stop) {
  std::size_t stored = 0;
  while (stored < limit) {
    if (cursor_ >= readEnd_ && !refill()) {
      stop = ReadStop::End;
      return stored;
    }
    const unsigned char* from = buffer_.get() + cursor_;
    std::size_t wanted = std::min(readEnd_ - cursor_, limit - stored);
    const void* hit = std::memchr(from, delimiter, wanted);
    std::size_t taken = hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - from) : wanted;
    std::memcpy(into + stored, from, taken);
    stored += taken;
    cursor_ += taken;
    if (hit) {
      ++cursor_;
      stop = ReadStop::Delimiter;
      return stored;
    }
  }
  stop = ReadStop::Limit;
  return stored;
}

// From reading (or nothing) to writing at the same position; the bytes
// read ahead are given up.
bool BufferedFile::startWriting() {
  if (state_ == State::Writing) return true;
  if (handle_ < 0 || !writable_ || !allocateBuffer()) return false;
  // After reading ahead, the handle stands beyond this position; writeThrough moves it back before
  // the first write.
  forgetBuffer(tell());
  state_ = State::Writing;
  writeEnd_ = BufferSize;
  return true;
}

// Writes the bytes to the file at `at`, in as many system calls as it
// takes; a failure makes the file's error.
bool BufferedFile::writeThrough(const unsigned char* bytes, std::size_t count, std::int64_t at) {
  if (!placeHandle(at)) {
    failed_ = true;
    return false;
  }
  while (count > 0) {
    ssize_t written = ::write(handle_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, otherwise the loop might never end.
    if (written <= 0) {
      handleAt_ = -1;
      failed_ = true;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
    handleAt_ += written;
  }
  return true;
}

bool BufferedFile::flush() {
  if (state_ != State::Writing || cursor_ == 0) return true;
  const std::int64_t start = bufferStart_;
  const std::size_t held = cursor_;
  // The position advances and the buffer empties before the write is tried, so bytes that fail to
  // go out are not tried again; failed_ keeps the error for close.
  bufferStart_ += static_cast<std::int64_t>(held);
  cursor_ = 0;
  return writeThrough(buffer_.get(), held, start);
}

bool BufferedFile::truncate() {
  if (handle_ < 0 || !writable_) return false;
  const std::int64_t at = tell();
  // The held bytes lie before the cut and must be in the file first; read-ahead bytes may lie
  // beyond it and are dropped next.
  if (!flush()) return false;
  forgetBuffer(at);
  int result;
  do {
    result = ::ftruncate(handle_, static_cast<off_t>(at));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  failed_ = true;
  return false;
}

bool BufferedFile::write(const void* bytes, std::size_t count) {
  if (count == 0) return true;
  if (!startWriting()) {
    failed_ = true;
    return false;
  }
  auto* from = static_cast<const unsigned char*>(bytes);
  // Fill the buffer first, so that the file is written in whole buffers.
  std::size_t part = std::min(count, writeEnd_ - cursor_);
  std::memcpy(buffer_.get() + cursor_, from, part);
  cursor_ += part;
  from += part;
  count -= part;
  if (count == 0) return true;
  if (!flush()) return false;
  // With 100K held in the 128K buffer, a write of 300K fills it with 28K, flushes, and sends the
  // other 272K straight to the file. A write of 40K would leave 12K to start the buffer again.
  if (count >= BufferSize) {
    const std::int64_t at = bufferStart_;
    bufferStart_ += static_cast<std::int64_t>(count);
    return writeThrough(from, count, at);
  }
  std::memcpy(buffer_.get(), from, count);
  cursor_ = count;
  return true;
}

// Uses pread, which leaves the handle's offset alone, so handleAt_ stays true and reading or
// writing goes on undisturbed.
std::size_t BufferedFile::readAt(std::int64_t position, void* into, std::size_t count) const {
  if (position < 0 || handle_ < 0) return 0;
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(handle_, bytes + got, count - got, static_cast<off_t>(position) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (state_ != State::Writing || cursor_ == 0) return got;
  // The bytes held for writing stand over what the file holds there.
  const std::int64_t heldEnd = bufferStart_ + static_cast<std::int64_t>(cursor_);
  // With 100 bytes in the file and 120 to 150 held, reading 50 bytes at 90 gets 10 from the file,
  // then 20 zeros, then 20 held bytes from 120 to 140, and returns 50.
  const std::int64_t from = std::max(position, bufferStart_);
  const std::int64_t to = std::min(position + static_cast<std::int64_t>(count), heldEnd);
  if (from >= to) return got;
  // Between the file's end and the held bytes the file will read as zeros.
  const auto fileEnd = position + static_cast<std::int64_t>(got);
  if (from > fileEnd) std::memset(bytes + got, 0, static_cast<std::size_t>(from - fileEnd));
  std::memcpy(bytes + (from - position), buffer_.get() + (from - bufferStart_), static_cast<std::size_t>(to - from));
  return std::max(got, static_cast<std::size_t>(to - position));
}

}  // namespace host
