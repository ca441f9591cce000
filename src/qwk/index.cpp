// The index files: one per conference, PERSONAL.NDX and the list ZIPLIST.NDX.
#include "qwk/index.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/crc32.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/textfile.h"
#include "qwk/work_names.h"

namespace {

constexpr const char* PersonalFileName = work_names::Personal;
constexpr const char* ZipListFileName = work_names::ZipList;
constexpr const char* ConferenceFileFormat = "%.3d.NDX";
constexpr const char* ZipListLineFormat = "%s\n";

constexpr const char* NoMemoryText = "Insufficient memory for index list - aborted\r\n";
constexpr const char* PersonalCreateText = "\nUnable to create PERSONAL.NDX - aborted\r\n";
constexpr const char* ZipListCreateText = "\nUnable to create ZIPLIST.NDX - aborted\r\n";
constexpr const char* IndexOpenFormat = "\nUnable to %s index file %s - aborted\r\n";
// Then the system's reason.
constexpr const char* IndexWriteFormat = "\nUnable to write index file %s: %s - aborted\r\n";
constexpr const char* PersonalWriteFormat = "\nUnable to write PERSONAL.NDX: %s - aborted\r\n";
constexpr const char* ZipListWriteFormat = "\nUnable to write ZIPLIST.NDX: %s - aborted\r\n";

constexpr unsigned ConferenceNumbers = 65536;
constexpr unsigned BitmapBytes = ConferenceNumbers / 8;
constexpr int NoConference = -1;  // no conference number has it
constexpr std::size_t RecordSize = 5;
// Records gathered before a write: as much as a stream's buffer held.
constexpr std::size_t WriterBufferSize = 4096;
constexpr unsigned char NoWriter = 0xFF;
static_assert(IndexFilesKeptOpen < NoWriter);

// An index file open for writing, with the records not yet written.
struct IndexWriter {
  int handle = -1;
  int conference = NoConference;  // whose file it is; none for PERSONAL.NDX
  unsigned long lastUse = 0;
  unsigned char* buffer = nullptr;  // WriterBufferSize bytes
  std::size_t used = 0;
  std::array<char, 16> name{};  // "65535.NDX" at most
};

// What became of an index file: its identity, noted when it is closed, and
// its size and CRC-32, summed as its records go out.
struct WrittenFile {
  host::FileIdentity identity;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
};

// Everything the index files need from openIndexFiles to closeIndexFiles;
// what they became (the bitmap and the written files) is kept until the
// next openIndexFiles or resetIndexFiles.
struct IndexState {
  unsigned char* bitmap = nullptr;
  // One block: the written files, the writer map and the writers' buffers.
  unsigned char* space = nullptr;
  // Per conference whose bit is set: what its file became.
  WrittenFile* files = nullptr;
  WrittenFile personalFile;
  // Per conference: the writer that holds its file open, or NoWriter.
  unsigned char* writerOf = nullptr;
  std::array<IndexWriter, IndexFilesKeptOpen> conferences;
  IndexWriter personal;
  host::TextFile zipList;
  IndexWriter* current = nullptr;
  int currentConference = NoConference;
  unsigned long uses = 0;
};

IndexState Index;

constexpr std::size_t SpaceBytes = ConferenceNumbers * sizeof(WrittenFile) + ConferenceNumbers +
                                   (IndexFilesKeptOpen + 1) * WriterBufferSize;

[[noreturn]] void abortWrite(const IndexWriter& writer) {
  if (&writer == &Index.personal) host::abortRun(PersonalWriteFormat, host::systemReason());
  host::abortRun(IndexWriteFormat, writer.name.data(), host::systemReason());
}

WrittenFile& fileOf(const IndexWriter& writer) {
  return &writer == &Index.personal ? Index.personalFile : Index.files[writer.conference];
}

bool flushWriter(IndexWriter& writer) {
  std::size_t pending = writer.used;
  writer.used = 0;
  if (pending == 0) return true;
  WrittenFile& file = fileOf(writer);
  file.size += static_cast<std::uint32_t>(pending);
  file.crc = host::crc32Of(file.crc, writer.buffer, pending);
  return host::writeHandle(writer.handle, writer.buffer, pending) == static_cast<long>(pending);
}

// Writes out what the writer holds, notes what its file is, so that a later
// reopening finds the same file, and closes it; false when any of it failed.
bool closeWriter(IndexWriter& writer) {
  bool written = flushWriter(writer);
  bool identified = host::identifyHandle(writer.handle, fileOf(writer).identity) == 0;
  bool closed = host::closeHandle(writer.handle) == 0;
  writer.handle = -1;
  return written && identified && closed;
}

void writeRecord(IndexWriter& writer, const std::array<unsigned char, RecordSize>& record) {
  if (writer.used + record.size() > WriterBufferSize && !flushWriter(writer)) abortWrite(writer);
  std::memcpy(writer.buffer + writer.used, record.data(), record.size());
  writer.used += record.size();
}

// Closes the least recently used conference file; false when none is open.
bool putAsideLeastRecent() {
  IndexWriter* oldest = nullptr;
  for (IndexWriter& writer : Index.conferences)
    if (writer.handle >= 0 && (!oldest || writer.lastUse < oldest->lastUse)) oldest = &writer;
  if (!oldest) return false;
  if (!closeWriter(*oldest)) abortWrite(*oldest);
  Index.writerOf[oldest->conference] = NoWriter;
  if (Index.current == oldest) {
    Index.current = nullptr;
    Index.currentConference = NoConference;
  }
  oldest->conference = NoConference;
  return true;
}

// Opens the conference's file, making room when the process has run out of handles.
int openConferenceFile(const IndexWriter& writer, std::uint16_t conference, bool seenBefore) {
  for (;;) {
    int handle = seenBefore ? host::reopenForAppending(writer.name.data(), Index.files[conference].identity)
                            : host::createFile(writer.name.data(), 0);
    if (handle >= 0 || (errno != EMFILE && errno != ENFILE)) return handle;
    int error = errno;
    if (!putAsideLeastRecent()) {
      errno = error;
      return -1;
    }
  }
}

// A writer without an open file, closing the least recently used one when all are taken.
IndexWriter& freeWriter() {
  for (IndexWriter& writer : Index.conferences)
    if (writer.handle < 0) return writer;
  putAsideLeastRecent();
  return freeWriter();
}

// Makes the conference's file the current one: created and listed the first
// time in this run, reopened for appending when it was closed for another.
void switchConference(std::uint16_t conference) {
  unsigned char held = Index.writerOf[conference];
  IndexWriter& writer = held == NoWriter ? freeWriter() : Index.conferences[held];
  if (held == NoWriter) {
    std::snprintf(writer.name.data(), writer.name.size(), ConferenceFileFormat, static_cast<int>(conference));
    bool seenBefore = testAndSetBit(Index.bitmap, conference) != 0;
    // A conference's entry is set up when its file is first made, so the
    // table is touched only as far as conferences come.
    if (!seenBefore) Index.files[conference] = WrittenFile{};
    // Listed on disk before the file is made: a run stopped in the pass
    // leaves the next run the name of every index file it may have made.
    if (!seenBefore && !(Index.zipList.printf(ZipListLineFormat, writer.name.data()) && Index.zipList.flush()))
      host::abortRun(ZipListWriteFormat, host::systemReason());
    writer.handle = openConferenceFile(writer, conference, seenBefore);
    if (writer.handle < 0)
      host::abortRun(IndexOpenFormat, seenBefore ? "append to" : "create", writer.name.data());
    writer.conference = conference;
    Index.writerOf[conference] = static_cast<unsigned char>(&writer - Index.conferences.data());
  }
  writer.lastUse = ++Index.uses;
  Index.current = &writer;
  Index.currentConference = conference;
}

void closeConferenceFiles() {
  if (Index.current && !closeWriter(*Index.current)) abortWrite(*Index.current);
  for (IndexWriter& writer : Index.conferences)
    if (writer.handle >= 0 && !closeWriter(writer)) abortWrite(writer);
}

// A run that ends on a failure leaves its index files as far as they were
// written, the records held here included, as a stream's buffer would be
// written out when the process ends.
void writeOutAtExit() {
  for (IndexWriter& writer : Index.conferences)
    if (writer.handle >= 0) flushWriter(writer);
  if (Index.personal.handle >= 0) flushWriter(Index.personal);
}

// Carves the block into the tables and the writers' buffers.
void layOutSpace() {
  unsigned char* at = Index.space;
  Index.files = reinterpret_cast<WrittenFile*>(at);
  at += ConferenceNumbers * sizeof(WrittenFile);
  Index.writerOf = at;
  std::memset(Index.writerOf, NoWriter, ConferenceNumbers);
  at += ConferenceNumbers;
  for (IndexWriter& writer : Index.conferences) {
    writer.buffer = at;
    at += WriterBufferSize;
  }
  Index.personal.buffer = at;
}

}  // namespace

namespace {

// Leaves every writer without a file, and no conference current.
void releaseWriters() {
  for (IndexWriter& writer : Index.conferences) {
    if (writer.handle >= 0) host::closeHandle(writer.handle);
    writer = IndexWriter{};
  }
  if (Index.personal.handle >= 0) host::closeHandle(Index.personal.handle);
  Index.personal = IndexWriter{};
  if (Index.zipList.isOpen()) Index.zipList.close();
  Index.current = nullptr;
  Index.currentConference = NoConference;
  Index.uses = 0;
}

}  // namespace

int conferenceOfIndexFile(std::string_view name) {
  if (name.size() < 7 || name.size() > 9 || name.substr(name.size() - 4) != ".NDX") return NoConference;
  int number = 0;
  for (char c : name.substr(0, name.size() - 4)) {
    if (c < '0' || c > '9') return NoConference;
    number = number * 10 + (c - '0');
  }
  std::array<char, 16> formed{};
  std::snprintf(formed.data(), formed.size(), ConferenceFileFormat, number);
  return number < static_cast<int>(ConferenceNumbers) && name == formed.data() ? number : NoConference;
}

void resetIndexFiles() {
  releaseWriters();
  if (Index.bitmap) host::releaseParagraphs(Index.bitmap);
  if (Index.space) host::releaseParagraphs(Index.space);
  Index.bitmap = Index.space = nullptr;
  Index.files = nullptr;
  Index.personalFile = WrittenFile{};
  Index.writerOf = nullptr;
}

void openIndexFiles() {
  static bool writesOutAtExit = false;
  if (!writesOutAtExit) writesOutAtExit = std::atexit(writeOutAtExit) == 0;
  resetIndexFiles();
  Index.bitmap = static_cast<unsigned char*>(host::requestParagraphs(host::paragraphsFor(BitmapBytes)));
  if (!Index.bitmap) host::abortRun("%s", NoMemoryText);
  std::memset(Index.bitmap, 0, BitmapBytes);
  Index.space = static_cast<unsigned char*>(host::requestParagraphs(host::paragraphsFor(SpaceBytes)));
  if (!Index.space) host::abortRun("%s", NoMemoryText);
  layOutSpace();

  Index.personal.handle = host::createFile(PersonalFileName, 0);
  if (Index.personal.handle < 0) host::abortRun("%s", PersonalCreateText);
  if (!Index.zipList.open(ZipListFileName, "w")) host::abortRun("%s", ZipListCreateText);
  if (!Index.zipList.printf(ZipListLineFormat, PersonalFileName)) host::abortRun(ZipListWriteFormat, host::systemReason());
}

void indexMessage(std::uint16_t conference, std::uint32_t blockNumber, bool personal) {
  if (conference != Index.currentConference) switchConference(conference);

  std::uint32_t mbf = longToMbf(blockNumber);
  const std::array<unsigned char, RecordSize> record{
      static_cast<unsigned char>(mbf), static_cast<unsigned char>(mbf >> 8),
      static_cast<unsigned char>(mbf >> 16), static_cast<unsigned char>(mbf >> 24),
      static_cast<unsigned char>(conference)};
  writeRecord(*Index.current, record);
  if (personal) writeRecord(Index.personal, record);
}

void closeIndexFiles() {
  closeConferenceFiles();
  if (Index.personal.handle >= 0 && !closeWriter(Index.personal)) abortWrite(Index.personal);
  if (Index.zipList.isOpen() && !Index.zipList.close()) host::abortRun(ZipListWriteFormat, host::systemReason());
  releaseWriters();
}

bool writtenIndexFile(std::string_view name, std::int64_t& size, std::uint32_t& crc) {
  if (!Index.space) return false;
  const WrittenFile* file = nullptr;
  if (name == PersonalFileName) {
    file = &Index.personalFile;
  } else {
    int conference = conferenceOfIndexFile(name);
    if (conference == NoConference || !testBit(Index.bitmap, static_cast<unsigned>(conference))) return false;
    file = &Index.files[conference];
  }
  if (!host::isFileAsMade(name, file->identity, file->size)) return false;
  size = file->size;
  crc = file->crc;
  return true;
}

std::uint32_t longToMbf(std::uint32_t value) {
  constexpr std::uint32_t leadingBit = 1u << 23;
  if (value == 0 || value >= (1u << 24)) return 0;
  std::uint32_t exponent = 128 + 24;
  while ((value & leadingBit) == 0) {
    value <<= 1;
    --exponent;
  }
  return (exponent << 24) | (value & (leadingBit - 1));
}

bool testBit(const unsigned char* bitmap, unsigned n) { return (bitmap[n / 8] & (0x80u >> (n % 8))) != 0; }

int testAndSetBit(unsigned char* bitmap, unsigned n) {
  unsigned char& byte = bitmap[n / 8];
  unsigned char mask = static_cast<unsigned char>(0x80u >> (n % 8));
  int wasSet = (byte & mask) ? 1 : 0;
  byte |= mask;
  return wasSet;
}
