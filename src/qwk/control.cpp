// The reader of CONTROL.DAT: the user's name and the conference list.
#include "qwk/control.h"

#include <cstring>
#include <string_view>

#include "config/runlog.h"
#include "host/codepage.h"
#include "host/console.h"
#include "host/memory.h"
#include "host/textfile.h"
#include "qwk/work_names.h"

NameField UserName;
NameForms UserNameForms;

namespace {

constexpr const char* ControlFileName = work_names::ControlMember;
constexpr const char* OpenFailedText = "\nUnable to open CONTROL.DAT - aborted\r\n";
constexpr const char* InvalidDataText = "Invalid data in CONTROL.DAT - aborted\r\n";
constexpr const char* NoMemoryText = "\nInsufficient memory for conference name list - aborted\r\n\n";
constexpr const char* UserNameLogLine = "**     User Name = %-.*s\n";

constexpr int UserNameLine = 7;
constexpr int ConferenceCountLine = 11;
constexpr int LineReadSize = LineBufferSize - 1;  // 255 characters and the terminator
constexpr long MaxConferenceNumber = 65535;

ConferenceEntry* ConferenceTable = nullptr;
long ConferenceCount = 0;

void openControlFile(host::TextFile& file) {
  if (!file.open(ControlFileName, "r")) host::abortRun("%s", OpenFailedText);
}

// The next line into LineBuffer; a file that ends before it is invalid.
char* readNeededLine(host::TextFile& file) {
  char* line = file.readLine(LineBuffer.data(), LineReadSize);
  if (!line) host::abortRun("%s", InvalidDataText);
  return line;
}

void skipLinesTo(host::TextFile& file, int lineNumber) {
  for (int i = 1; i < lineNumber; ++i) readNeededLine(file);
}

bool isCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal number a line begins with, after leading blanks and (when
// allowed) a sign. Saturates far above any count we accept; ends the run
// when the line does not begin with a number.
long readLeadingNumber(const char* line, bool signAllowed) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  while (isCSpace(*p)) ++p;
  bool negative = false;
  if (signAllowed && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (*p < '0' || *p > '9') host::abortRun("%s", InvalidDataText);
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= 10 * MaxConferenceNumber) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

void readConferenceName(const char* line, ConferenceEntry& entry) {
  std::size_t length = std::strlen(line);
  if (length > ConferenceNameLength) length = ConferenceNameLength;
  // Off go the line end, trailing blanks and control characters.
  while (length > 0 && static_cast<unsigned char>(line[length - 1]) <= ' ') --length;
  std::memset(entry.name, ' ', ConferenceNameLength);
  std::memcpy(entry.name, line, length);
}

// One piece of storage for all entries; an empty table needs none.
void allocateConferenceTable(long count) {
  if (count == 0) return;
  std::size_t bytes = static_cast<std::size_t>(count) * sizeof(ConferenceEntry);
  void* block = host::requestParagraphs(host::paragraphsFor(bytes));
  if (!block) host::abortRun("%s", NoMemoryText);
  ConferenceTable = static_cast<ConferenceEntry*>(block);
}

}  // namespace

void readUserName() {
  host::TextFile file;
  openControlFile(file);
  skipLinesTo(file, UserNameLine);
  char* line = readNeededLine(file);

  // Only a line end is taken off: a last line without one keeps its last letter.
  std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') --length;
  const std::string_view whole(line, length);
  UserNameForms = host::beyondAscii(whole) && host::isUtf8(whole)
                      ? nameFromUtf8(whole, host::convertToCp437(whole))
                      : nameFromCp437(whole);
  if (length > UserName.size()) length = UserName.size();
  UserName.fill(' ');
  std::memcpy(UserName.data(), line, length);

  if (runLogOpen()) logPrintf(UserNameLogLine, static_cast<int>(UserName.size()), UserName.data());
  file.close();
}

void readConferenceTable() {
  releaseConferenceTable();
  host::TextFile file;
  openControlFile(file);
  skipLinesTo(file, ConferenceCountLine);

  long lastIndex = readLeadingNumber(readNeededLine(file), true);
  if (lastIndex < -1 || lastIndex > MaxConferenceNumber) host::abortRun("%s", InvalidDataText);
  long count = lastIndex + 1;
  allocateConferenceTable(count);

  // ConferenceCount grows with the entries read, so the table never shows
  // an entry that was not filled.
  while (ConferenceCount < count) {
    ConferenceEntry& entry = ConferenceTable[ConferenceCount];
    long number = readLeadingNumber(readNeededLine(file), false);
    if (number > MaxConferenceNumber) host::abortRun("%s", InvalidDataText);
    entry.number = static_cast<std::uint16_t>(number);
    readConferenceName(readNeededLine(file), entry);
    ++ConferenceCount;
  }
  file.close();
}

const char* findConferenceName(std::uint16_t number) {
  for (long i = 0; i < ConferenceCount; ++i)
    if (ConferenceTable[i].number == number) return ConferenceTable[i].name;
  return nullptr;
}

void releaseConferenceTable() {
  if (ConferenceTable) host::releaseParagraphs(ConferenceTable);
  ConferenceTable = nullptr;
  ConferenceCount = 0;
}
