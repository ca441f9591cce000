// DOS text files over byte streams.
#include "host/textfile.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

#include "host/files.h"

namespace host {
namespace {

constexpr int CtrlZ = 0x1A;
// A file written line by line, the run log above all, reaches the disk in
// few large writes.
constexpr std::size_t WriteBufferSize = 64 * 1024;

// The program has one thread: no lock is needed around a read or a write.
int readByte(FILE* stream) { return getc_unlocked(stream); }

std::size_t writeBytes(const char* bytes, std::size_t count, FILE* stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(bytes, 1, count, stream);
#else
  return std::fwrite(bytes, 1, count, stream);
#endif
}

const char* streamMode(const char* mode) {
  if (std::strcmp(mode, "r") == 0) return "rb";
  if (std::strcmp(mode, "w") == 0) return "wb";
  if (std::strcmp(mode, "a") == 0) return "ab";
  return nullptr;
}

}  // namespace

TextFile::~TextFile() { close(); }

bool TextFile::open(std::string_view dosPath, const char* mode) {
  close();
  const char* binaryMode = streamMode(mode);
  if (!binaryMode) {
    errno = EINVAL;
    return false;
  }
  stream_ = openStream(dosPath, binaryMode);
  // glibc ignores the size asked for unless the buffer comes with it.
  if (stream_ && binaryMode[0] != 'r') {
    if (!buffer_) buffer_ = std::make_unique<char[]>(WriteBufferSize);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, WriteBufferSize);
  }
  return stream_ != nullptr;
}

bool TextFile::close() {
  if (!stream_) return true;
  bool closed = std::fclose(stream_) == 0;
  bool succeeded = closed && !failed_;
  stream_ = nullptr;
  atEnd_ = false;
  failed_ = false;
  return succeeded;
}

// A Ctrl-Z ends the text; a CR is dropped only before an LF.
int TextFile::readChar() {
  if (atEnd_) return EOF;
  int c = readByte(stream_);
  if (c == CtrlZ || c == EOF) {
    atEnd_ = true;
    return EOF;
  }
  if (c != '\r') return c;
  int following = readByte(stream_);
  if (following == '\n') return '\n';
  if (following != EOF) std::ungetc(following, stream_);
  return '\r';
}

char* TextFile::readLine(char* buffer, int size) {
  if (!stream_ || size <= 0) return nullptr;
  int length = 0;
  while (length < size - 1) {
    int c = readChar();
    if (c == EOF) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  if (length == 0 && size > 1) return nullptr;
  return buffer;
}

bool TextFile::rewind() {
  if (!stream_ || std::fseek(stream_, 0, SEEK_SET) != 0) return false;
  atEnd_ = false;
  return true;
}

bool TextFile::skipPrefix(std::string_view bytes) {
  if (!stream_) return false;
  for (char expected : bytes) {
    if (readByte(stream_) != static_cast<unsigned char>(expected)) {
      rewind();
      return false;
    }
  }
  return true;
}

bool TextFile::write(std::string_view text) {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  // Lines and their CR LF collect in one buffer that goes out in one write,
  // instead of a write for each line and each line end.
  std::array<char, 1024> translated;
  std::size_t used = 0;
  bool written = true;
  auto put = [&](const char* bytes, std::size_t count) {
    if (used + count > translated.size()) {
      if (writeBytes(translated.data(), used, stream_) != used) written = false;
      used = 0;
    }
    if (count > translated.size()) {
      if (writeBytes(bytes, count, stream_) != count) written = false;
      return;
    }
    std::memcpy(translated.data() + used, bytes, count);
    used += count;
  };
  while (!text.empty()) {
    std::size_t lineEnd = text.find('\n');
    std::size_t run = lineEnd == std::string_view::npos ? text.size() : lineEnd;
    put(text.data(), run);
    if (lineEnd == std::string_view::npos) break;
    put("\r\n", 2);
    text.remove_prefix(run + 1);
  }
  if (used > 0 && writeBytes(translated.data(), used, stream_) != used) written = false;
  if (!written) failed_ = true;
  return written;
}

bool TextFile::printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  char text[512];
  int length = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  bool written;
  if (length < 0) {
    failed_ = true;
    written = false;
  } else if (static_cast<std::size_t>(length) < sizeof text) {
    written = write(std::string_view(text, static_cast<std::size_t>(length)));
  } else {
    std::string longText(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(longText.data(), longText.size(), format, arguments);
    written = write(std::string_view(longText.data(), static_cast<std::size_t>(length)));
  }
  va_end(arguments);
  return written;
}

bool TextFile::flush() {
  if (!stream_) return false;
  if (std::fflush(stream_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace host
