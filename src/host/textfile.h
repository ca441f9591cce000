// DOS text files: reading turns CR LF into LF and stops at Ctrl-Z; writing
// turns LF into CR LF.
#pragma once
#include <cstdio>
#include <memory>
#include <string_view>

namespace host {

// A DOS text file open for reading or writing; closes itself.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // mode: "r", "w" (create or empty) or "a" (append, create if missing).
  // Writing refuses a read-only file (EACCES). False with errno set on failure.
  bool open(std::string_view dosPath, const char* mode);
  bool isOpen() const { return stream_ != nullptr; }
  // Closes; false when a write or the close failed.
  bool close();

  // As fgets: at most size - 1 characters of a line, the LF included when
  // it fits; a longer line continues on the next call. nullptr at the end.
  char* readLine(char* buffer, int size);
  // Reading starts again at the beginning of the file. False on failure.
  bool rewind();
  // Right after open: passes over these bytes when the file begins with
  // them (a byte order mark, say), else reading starts at the beginning.
  bool skipPrefix(std::string_view bytes);

  // Writes the text with every LF as CR LF. False when the write failed.
  bool write(std::string_view text);
  bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool flush();

 private:
  int readChar();
  std::unique_ptr<char[]> buffer_;  // the write buffer; outlives the stream
  FILE* stream_ = nullptr;
  bool atEnd_ = false;
  bool failed_ = false;
};

}  // namespace host
