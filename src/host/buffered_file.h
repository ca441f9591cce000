// Buffered files of the program's own: MESSAGES.DAT and MESSAGES.NEW, read
// and written byte for byte through one buffer, on the system's read,
// write, lseek and pread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace host {

// How readUntil stopped.
enum class ReadStop { Delimiter, Limit, End };

// One open file with one buffer, which holds either bytes read ahead or
// bytes not yet written. A seek to where the file stands, or into the
// bytes the buffer holds for reading, costs no system call. A write error
// is sticky: once one failed, close() reports it too. Closes itself,
// writing out what it holds (an error there is lost; close() to see it).
class BufferedFile {
 public:
  enum class Mode {
    Read,    // an existing file, read only (a directory is refused)
    Create,  // created or emptied, written and read (a read-only file is refused, also for root)
  };

  BufferedFile() = default;
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Opens the file named by the DOS path (through the resolver), standing
  // at its start; not inherited by child processes. False with errno set.
  bool open(std::string_view dosPath, Mode mode);
  // Takes over an open handle standing at the start of its file, such as
  // a pipe's or a device's; it is written to only when open for writing.
  void adopt(int handle);
  // Gives the file its buffer, before the first read or write; false when
  // there is no memory for it.
  bool allocateBuffer();
  bool isOpen() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  // Writes out what the buffer holds and closes; false when this or any
  // earlier write failed. Closing a closed file does nothing.
  bool close();

  // Where the next read or write takes place, from the start of the file.
  std::int64_t tell() const { return bufferStart_ + static_cast<std::int64_t>(cursor_); }
  // False for a negative position, or when bytes held for writing could
  // not be written out first.
  bool seek(std::int64_t position);
  // The size of the file on disk (bytes held for writing not counted), or -1.
  std::int64_t size() const;

  // Reads up to count bytes; fewer only at the end of the file or on an error.
  std::size_t read(void* into, std::size_t count);
  // The next byte (0 to 255), or -1 at the end of the file or on an error.
  int readByte() { return cursor_ < readEnd_ ? buffer_[cursor_++] : refillAndReadByte(); }
  // The next byte without reading past it, or -1.
  int peekByte() { return cursor_ < readEnd_ ? buffer_[cursor_] : refillAndPeekByte(); }
  // The bytes the buffer holds from the position on, read ahead when it
  // holds none: at least one, or none (nullptr) at the end of the file or on
  // an error. Valid until the next call on the file; skip() passes over them.
  const unsigned char* buffered(std::size_t& count) {
    if (cursor_ >= readEnd_ && !refill()) {
      count = 0;
      return nullptr;
    }
    count = readEnd_ - cursor_;
    return buffer_.get() + cursor_;
  }
  void skip(std::size_t count) { cursor_ += count < readEnd_ - cursor_ ? count : readEnd_ - cursor_; }
  // Reads into `into` until it has read the delimiter (consumed, not
  // stored), stored `limit` bytes, or met the end of the file or an error;
  // returns the bytes stored. The buffer is searched, not read byte by byte.
  std::size_t readUntil(unsigned char delimiter, char* into, std::size_t limit, ReadStop& stop);

  // False when not all of the bytes could be written (the file's error);
  // at once for a file open for reading only.
  bool write(const void* bytes, std::size_t count);
  bool writeByte(unsigned char byte) {
    if (cursor_ >= writeEnd_) return write(&byte, 1);
    buffer_[cursor_++] = byte;
    return true;
  }
  // Writes out what the buffer holds; false on an error.
  bool flush();
  // Cuts the file off where it stands: what lay beyond goes. False on an
  // error, which is the file's error as a failed write is.
  bool truncate();
  // True once a write failed.
  bool failed() const { return failed_; }

  // Reads count bytes at position as they stand, the bytes held for
  // writing included, without moving the file or giving up its buffer;
  // returns the bytes read (fewer at the end of the file or on an error).
  std::size_t readAt(std::int64_t position, void* into, std::size_t count) const;

  // For the tests and the fuzzing harness: called with the file and its
  // position each time bytes are read from the system for it (pread by
  // readAt not included). nullptr turns it off.
  using ReadObserver = void (*)(const BufferedFile& file, std::int64_t position);
  static void observeReads(ReadObserver observer);

 private:
  enum class State { Idle, Reading, Writing };

  int refillAndReadByte();
  int refillAndPeekByte();
  bool refill();
  bool startWriting();
  bool writeThrough(const unsigned char* bytes, std::size_t count, std::int64_t at);
  bool placeHandle(std::int64_t at);
  void forgetBuffer(std::int64_t position);

  int handle_ = -1;
  std::unique_ptr<unsigned char[]> buffer_;
  State state_ = State::Idle;
  std::int64_t bufferStart_ = 0;  // the file position of buffer_[0]
  std::size_t cursor_ = 0;        // the position, less bufferStart_
  std::size_t readEnd_ = 0;       // Reading: the bytes read ahead; else 0
  std::size_t writeEnd_ = 0;      // Writing: the buffer's size, the bytes held being cursor_; else 0
  std::int64_t handleAt_ = 0;     // where the handle stands, -1 when unknown
  bool writable_ = false;
  bool failed_ = false;
};

}  // namespace host
