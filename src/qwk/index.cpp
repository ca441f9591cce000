// The index files: one per conference, PERSONAL.NDX and the list ZIPLIST.NDX.
#include "qwk/index.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/textfile.h"

namespace {

constexpr const char* PersonalFileName = "PERSONAL.NDX";
constexpr const char* ZipListFileName = "ZIPLIST.NDX";
constexpr const char* ConferenceFileFormat = "%.3d.NDX";
constexpr const char* PersonalListLine = "PERSONAL.NDX\n";
constexpr const char* ZipListLineFormat = "%s\n";

constexpr const char* NoMemoryText = "Insufficient memory for index list - aborted\r\n";
constexpr const char* PersonalCreateText = "\nUnable to create PERSONAL.NDX - aborted\r\n";
constexpr const char* ZipListCreateText = "\nUnable to create ZIPLIST.NDX - aborted\r\n";
constexpr const char* IndexOpenFormat = "\nUnable to %s index file %s - aborted\r\n";
constexpr const char* IndexWriteFormat = "\nUnable to write index file %s - aborted\r\n";
constexpr const char* PersonalWriteText = "\nUnable to write PERSONAL.NDX - aborted\r\n";
constexpr const char* ZipListWriteText = "\nUnable to write ZIPLIST.NDX - aborted\r\n";

constexpr unsigned ConferenceNumbers = 65536;
constexpr unsigned BitmapBytes = ConferenceNumbers / 8;
constexpr int NoConference = -1;  // no conference number has it
constexpr int RecordSize = 5;

unsigned char* ConferenceBitmap = nullptr;
int CurrentConference = NoConference;
FILE* ConferenceFile = nullptr;
std::array<char, 16> ConferenceFileName{};  // "65535.NDX" at most
FILE* PersonalFile = nullptr;
host::TextFile ZipList;

// Closes the stream and forgets it; false when buffered bytes or the close failed.
bool closeStream(FILE*& stream) {
  FILE* closing = stream;
  stream = nullptr;
  return std::fclose(closing) == 0;
}

void closeConferenceFile() {
  if (ConferenceFile && !closeStream(ConferenceFile))
    host::abortRun(IndexWriteFormat, ConferenceFileName.data());
}

// Makes the conference's file the current one: created and listed the first
// time in this run, appended to every later time.
void switchConference(std::uint16_t conference) {
  closeConferenceFile();
  CurrentConference = conference;
  std::snprintf(ConferenceFileName.data(), ConferenceFileName.size(), ConferenceFileFormat,
                static_cast<int>(conference));
  bool seenBefore = testAndSetBit(ConferenceBitmap, conference) != 0;
  ConferenceFile = host::openStream(ConferenceFileName.data(), seenBefore ? "ab" : "wb");
  if (!ConferenceFile)
    host::abortRun(IndexOpenFormat, seenBefore ? "append to" : "create", ConferenceFileName.data());
  // Listed at once: a run stopped in the pass leaves the next run the names to remove.
  if (!seenBefore && !(ZipList.printf(ZipListLineFormat, ConferenceFileName.data()) && ZipList.flush()))
    host::abortRun("%s", ZipListWriteText);
}

}  // namespace

void resetIndexFiles() {
  if (ConferenceFile) closeStream(ConferenceFile);
  if (PersonalFile) closeStream(PersonalFile);
  if (ZipList.isOpen()) ZipList.close();
  if (ConferenceBitmap) host::releaseParagraphs(ConferenceBitmap);
  ConferenceBitmap = nullptr;
  CurrentConference = NoConference;
}

void openIndexFiles() {
  resetIndexFiles();
  ConferenceBitmap = static_cast<unsigned char*>(host::requestParagraphs(host::paragraphsFor(BitmapBytes)));
  if (!ConferenceBitmap) host::abortRun("%s", NoMemoryText);
  std::memset(ConferenceBitmap, 0, BitmapBytes);

  PersonalFile = host::openStream(PersonalFileName, "wb");
  if (!PersonalFile) host::abortRun("%s", PersonalCreateText);
  if (!ZipList.open(ZipListFileName, "w")) host::abortRun("%s", ZipListCreateText);
  if (!ZipList.write(PersonalListLine)) host::abortRun("%s", ZipListWriteText);
}

void indexMessage(std::uint16_t conference, std::uint32_t blockNumber, bool personal) {
  if (conference != CurrentConference) switchConference(conference);

  std::uint32_t mbf = longToMbf(blockNumber);
  const std::array<unsigned char, RecordSize> record{
      static_cast<unsigned char>(mbf), static_cast<unsigned char>(mbf >> 8),
      static_cast<unsigned char>(mbf >> 16), static_cast<unsigned char>(mbf >> 24),
      static_cast<unsigned char>(conference)};

  if (std::fwrite(record.data(), 1, record.size(), ConferenceFile) != record.size())
    host::abortRun(IndexWriteFormat, ConferenceFileName.data());
  if (personal && std::fwrite(record.data(), 1, record.size(), PersonalFile) != record.size())
    host::abortRun("%s", PersonalWriteText);
}

void closeIndexFiles() {
  closeConferenceFile();
  if (PersonalFile && !closeStream(PersonalFile)) host::abortRun("%s", PersonalWriteText);
  if (ZipList.isOpen() && !ZipList.close()) host::abortRun("%s", ZipListWriteText);
  resetIndexFiles();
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

int testAndSetBit(unsigned char* bitmap, unsigned n) {
  unsigned char& byte = bitmap[n / 8];
  unsigned char mask = static_cast<unsigned char>(0x80u >> (n % 8));
  int wasSet = (byte & mask) ? 1 : 0;
  byte |= mask;
  return wasSet;
}
