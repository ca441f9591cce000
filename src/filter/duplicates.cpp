// Duplicate detection: a table of hashes and header places of the messages
// written so far, searched by hash, with a full read-back on equal hashes.
#include "filter/duplicates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/hash.h"
#include "filter/message_pass.h"
#include "filter/output.h"
#include "host/console.h"
#include "host/memory.h"
#include "qwk/message_layout.h"

namespace {

struct DuplicateEntry {
  std::uint32_t hash;       // MessageHash of the message
  std::int32_t blockIndex;  // its header's byte position in MESSAGES.NEW / 128
};
static_assert(sizeof(DuplicateEntry) == 8);

constexpr std::size_t TableParagraphs = host::paragraphsFor(sizeof(DuplicateEntry) * DuplicateCapacity);
constexpr std::size_t CompareChunk = 4096;
constexpr std::size_t ChunkParagraphs = host::paragraphsFor(CompareChunk);

constexpr char NoTableText[] =
    "\nInsufficient memory available for %ld entries in Duplicate Check Table ...\r\n";
constexpr char UncheckedText[] = "Duplicates will not be checked!\r\n\n";
constexpr char NoCompareMemoryText[] = "\r\nInsufficient memory for compare - aborted\r\n";
constexpr char TableFullLog[] =
    "\n*****   Duplicate Check Table is full -only %ld messages can be checked   *****\n";
constexpr char DeletedLog[] =
    "*****   Duplicate of message number %ld in conference %u - deleted   *****\n";

// Entries 1 to DuplicateCapacity - 1 are used; index 0 never is.
DuplicateEntry* DuplicateCheckTable = nullptr;

// The earlier message that compareMessages last found with agreeing headers.
struct NotedDuplicate {
  std::int32_t number = 0;
  std::uint16_t conference = 0;
};
NotedDuplicate Noted;

// Reads count bytes at position of MESSAGES.NEW; false on a short read.
bool readBackAt(std::int32_t position, void* bytes, std::size_t count) {
  if (std::fseek(MessagesOut, position, SEEK_SET) != 0) return false;
  return std::fread(bytes, 1, count, MessagesOut) == count;
}

bool fieldsEqual(const MessageHeader& a, const MessageHeader& b, HeaderFieldSpan field) {
  return std::memcmp(fieldOf(a, field), fieldOf(b, field), field.width) == 0;
}

bool headersAgree(const MessageHeader& a, const MessageHeader& b) {
  return fieldsEqual(a, b, HeaderField::From) && fieldsEqual(a, b, HeaderField::Subject) &&
         readBlockCount(a) == readBlockCount(b);
}

void noteEarlier(const MessageHeader& earlier) {
  Noted.number = readDecimalField(fieldOf(earlier, HeaderField::Number), HeaderField::Number.width);
  Noted.conference = conferenceNumber(earlier);
}

// Compares length bytes from each body start, chunk by chunk; a body that
// cannot be read back in full counts as different.
bool bodiesEqual(std::int32_t earlierBody, std::int32_t currentBody, std::int32_t length) {
  void* first = host::requestParagraphs(ChunkParagraphs);
  if (!first) host::abortRun("%s", NoCompareMemoryText);
  void* second = host::requestParagraphs(ChunkParagraphs);
  if (!second) {
    host::releaseParagraphs(first);
    host::abortRun("%s", NoCompareMemoryText);
  }
  bool equal = true;
  for (std::int32_t done = 0; equal && done < length;) {
    std::size_t chunk = std::min<std::size_t>(CompareChunk, static_cast<std::size_t>(length - done));
    equal = readBackAt(earlierBody + done, first, chunk) && readBackAt(currentBody + done, second, chunk) &&
            std::memcmp(first, second, chunk) == 0;
    done += static_cast<std::int32_t>(chunk);
  }
  host::releaseParagraphs(second);
  host::releaseParagraphs(first);
  return equal;
}

bool searchEarlier(std::int32_t count, std::int32_t outputStart) {
  for (std::int32_t i = 1; i < count; ++i) {
    const DuplicateEntry& entry = DuplicateCheckTable[i];
    if (entry.hash == MessageHash && compareMessages(entry.blockIndex * BlockSize, outputStart)) return true;
  }
  return false;
}

}  // namespace

void setUpDuplicateTable() {
  releaseDuplicateTable();
  if (Options.Duplicates != DuplicatesKill) return;
  DuplicateCheckTable = static_cast<DuplicateEntry*>(host::requestParagraphs(TableParagraphs));
  if (DuplicateCheckTable) return;
  host::consolePrintf(NoTableText, static_cast<long>(DuplicateCapacity));
  host::consolePrintf("%s", UncheckedText);
}

bool checkDuplicate(std::int32_t outputStart) {
  if (!DuplicateCheckTable) return false;
  const std::int32_t count = MessageCount;
  if (count < 1) return false;  // nothing written: nothing to compare
  if (count < DuplicateCapacity)
    DuplicateCheckTable[count] = {MessageHash, outputStart / BlockSize};
  else if (count == DuplicateCapacity)
    logPrintf(TableFullLog, static_cast<long>(DuplicateCapacity));
  if (count > DuplicateCapacity) return false;

  if (!searchEarlier(count, outputStart)) return false;
  logPrintf(DeletedLog, static_cast<long>(Noted.number), static_cast<unsigned>(Noted.conference));
  return true;
}

bool compareMessages(std::int32_t earlierStart, std::int32_t currentStart) {
  const long entryPosition = std::ftell(MessagesOut);
  MessageHeader earlier{};
  MessageHeader current{};
  bool equal = readBackAt(earlierStart, earlier.data(), BlockSize) &&
               readBackAt(currentStart, current.data(), BlockSize) && headersAgree(earlier, current);
  if (equal) {
    noteEarlier(earlier);
    const std::int32_t blocks = readBlockCount(earlier);
    const std::int32_t bodyLength = blocks > 1 ? (blocks - 1) * BlockSize : 0;
    equal = bodiesEqual(earlierStart + BlockSize, currentStart + BlockSize, bodyLength);
  }
  // Always a real positioning: the stream passes from reading to writing.
  std::fseek(MessagesOut, entryPosition, SEEK_SET);
  return equal;
}

void releaseDuplicateTable() {
  if (DuplicateCheckTable) host::releaseParagraphs(DuplicateCheckTable);
  DuplicateCheckTable = nullptr;
}

bool duplicateTableExists() { return DuplicateCheckTable != nullptr; }
