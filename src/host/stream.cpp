// Positioning of the program's buffered streams, and reading them back.
#include "host/stream.h"

#include <unistd.h>
#if defined(__GLIBC__) || defined(__FreeBSD__)
#include <stdio_ext.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

#if defined(__GLIBC__)
// Flags of glibc's FILE that its public header leaves out; they have been
// the same since the stream code took its present form.
constexpr int NoWrites = 0x0008;  // opened for reading only
constexpr int InBackup = 0x0100;  // reading pushed-back bytes

// Moves the read pointer when position lies in the bytes the buffer holds;
// false when fseek has to do it. The buffer ends where the file's offset
// stands (_offset), and it begins that many bytes before.
bool seekWithinBuffer(FILE* stream, long position) {
  if ((stream->_flags & NoWrites) == 0 || (stream->_flags & InBackup) != 0) return false;
  if (stream->_IO_read_base == nullptr || stream->_offset < 0) return false;
  long long bufferStart = stream->_offset - (stream->_IO_read_end - stream->_IO_read_base);
  if (position < bufferStart || position > stream->_offset) return false;
  stream->_IO_read_ptr = stream->_IO_read_base + (position - bufferStart);
  stream->_flags &= ~_IO_EOF_SEEN;
  return true;
}
#else
bool seekWithinBuffer(FILE*, long) { return false; }
#endif

// Bytes the stream holds for writing that have not reached the file; -1
// when the C library cannot tell.
long long pendingOutput(FILE* stream) {
#if defined(__GLIBC__) || defined(__FreeBSD__)
  return static_cast<long long>(__fpending(stream));
#else
  (void)stream;
  return -1;
#endif
}

std::size_t readFileAt(FILE* stream, long position, void* bytes, std::size_t count) {
  auto* into = static_cast<char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fileno(stream), into + done, count - done, static_cast<off_t>(position) + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::size_t readStreamAt(FILE* stream, long position, void* bytes, std::size_t count) {
  if (position < 0 || std::fflush(stream) != 0) return 0;
  return readFileAt(stream, position, bytes, count);
}

std::size_t readStreamAt(FILE* stream, long position, void* bytes, std::size_t count, long streamPosition) {
  if (position < 0) return 0;
  long long pending = pendingOutput(stream);
  bool mayBeBuffered = pending < 0 || streamPosition < 0 ||
                       static_cast<long long>(position) + static_cast<long long>(count) > streamPosition - pending;
  if (mayBeBuffered) {
    if (std::fflush(stream) != 0) return 0;
    // A flush makes glibc forget where the stream stands (see anchorStream).
    if (streamPosition >= 0) std::fseek(stream, streamPosition, SEEK_SET);
  }
  return readFileAt(stream, position, bytes, count);
}

std::size_t readUntil(FILE* stream, unsigned char delimiter, char* into, std::size_t limit, ReadStop& stop) {
  std::size_t stored = 0;
  while (stored < limit) {
#if defined(__GLIBC__)
    // What getc_unlocked would take byte by byte from the buffer.
    if (stream->_IO_read_ptr < stream->_IO_read_end) {
      auto available = static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
      std::size_t wanted = std::min(available, limit - stored);
      const void* hit = std::memchr(stream->_IO_read_ptr, delimiter, wanted);
      std::size_t taken = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - stream->_IO_read_ptr) : wanted;
      std::memcpy(into + stored, stream->_IO_read_ptr, taken);
      stored += taken;
      stream->_IO_read_ptr += taken;
      if (hit) {
        ++stream->_IO_read_ptr;
        stop = ReadStop::Delimiter;
        return stored;
      }
      continue;
    }
#endif
    int c = getc_unlocked(stream);
    if (c == EOF) {
      stop = ReadStop::End;
      return stored;
    }
    if (c == delimiter) {
      stop = ReadStop::Delimiter;
      return stored;
    }
    into[stored++] = static_cast<char>(c);
  }
  stop = ReadStop::Limit;
  return stored;
}

void anchorStream(FILE* stream) {
  long at = std::ftell(stream);
  if (at >= 0) std::fseek(stream, at, SEEK_SET);
}

int seekStream(FILE* stream, long position, int origin) {
  if (origin == SEEK_SET && seekWithinBuffer(stream, position)) return 0;
  return std::fseek(stream, position, origin);
}

}  // namespace host
