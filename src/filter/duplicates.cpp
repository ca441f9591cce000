// Duplicate detection: a table of hashes and header places of the messages
// written so far, searched by hash, with a full read-back on equal hashes.
#include "filter/duplicates.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/hash.h"
#include "filter/message_pass.h"
#include "filter/output.h"
#include "host/console.h"
#include "host/memory.h"
#include "host/stream.h"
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

// Beside the table, one digest per entry of all that the full comparison
// looks at: From, Subject, block count and the body as written. It is read
// back once, when the entry is needed past a message's first candidate of
// equal hash (the first is simply compared in full). Unequal digests prove
// two messages unequal without reading them back again, so a packet full of
// equal hashes costs one read-back per message instead of one per pair;
// equal digests still go to the full comparison, which alone decides.
enum DigestState : unsigned char { DigestUnknown, DigestKnown, DigestUnreadable };
std::array<std::uint64_t, DuplicateCapacity> EntryDigest;
std::array<DigestState, DuplicateCapacity> EntryDigestState;

// Beside the table too, its entries by hash: each bucket lists its entries
// in ascending index order, so that a search visits exactly the entries of
// equal hash, in the order a scan of the table meets them, and the cost of a
// message does not grow with the number of messages before it. An index is
// only ever entered again when it is the highest (the next message takes a
// deleted duplicate's index), and the highest is the last of its bucket.
constexpr std::uint32_t HashBuckets = 8192;
constexpr std::uint16_t NoEntry = 0;  // index 0 is never used
std::array<std::uint16_t, HashBuckets> BucketFirst;
std::array<std::uint16_t, HashBuckets> BucketLast;
std::array<std::uint16_t, DuplicateCapacity> NextInBucket;
std::array<std::uint16_t, DuplicateCapacity> PreviousInBucket;
std::array<bool, DuplicateCapacity> Indexed;
std::int32_t HighestIndexed = 0;

// The earlier message that compareMessages last found with agreeing headers.
struct NotedDuplicate {
  std::int32_t number = 0;
  std::uint16_t conference = 0;
};
NotedDuplicate Noted;

// Reads count bytes at position of MESSAGES.NEW; false on a short read.
// MESSAGES.NEW stays where it stands, its buffer kept: a comparison costs
// no positioning back and forth, and writing goes on from there. The
// current message usually is still staged and read from memory.
bool readBackAt(std::int32_t position, void* bytes, std::size_t count) { return readOutputAt(position, bytes, count); }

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

// A 64-bit hash of whole 8-byte words; any of its collisions only costs a
// full comparison.
struct Digest {
  std::uint64_t value = 0x84222325CBF29CE4u;
  void fold(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      value = (value ^ word) * 0x9E3779B97F4A7C15u;
      value ^= value >> 29;
    }
  }
};

// The digest of the message whose header is at position in MESSAGES.NEW.
// A message that cannot be read back in full is unreadable: the full
// comparison finds it equal to none.
DigestState readDigest(std::int32_t position, std::uint64_t& digest) {
  static std::array<unsigned char, CompareChunk> chunk;
  MessageHeader header;
  bool readable = readBackAt(position, header.data(), BlockSize);
  Digest d;
  if (readable) {
    const std::int32_t blocks = readBlockCount(header);
    std::array<unsigned char, 56> fields{};  // From, Subject, count; whole words
    std::memcpy(fields.data(), fieldOf(header, HeaderField::From), HeaderField::From.width);
    std::memcpy(fields.data() + 25, fieldOf(header, HeaderField::Subject), HeaderField::Subject.width);
    std::memcpy(fields.data() + 50, &blocks, sizeof blocks);
    d.fold(fields.data(), fields.size());
    // The body's length is a whole number of blocks, so every chunk holds
    // whole words.
    const std::int32_t length = blocks > 1 ? (blocks - 1) * BlockSize : 0;
    for (std::int32_t done = 0; readable && done < length;) {
      std::size_t count = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(length - done));
      readable = readBackAt(position + BlockSize + done, chunk.data(), count);
      d.fold(chunk.data(), count);
      done += static_cast<std::int32_t>(count);
    }
  }
  digest = d.value;
  return readable ? DigestKnown : DigestUnreadable;
}

// The digest of entry i, read back the first time it is needed.
DigestState entryDigest(std::int32_t i) {
  if (EntryDigestState[i] == DigestUnknown)
    EntryDigestState[i] = readDigest(DuplicateCheckTable[i].blockIndex * BlockSize, EntryDigest[i]);
  return EntryDigestState[i];
}

std::uint32_t bucketOf(std::uint32_t hash) { return (hash ^ (hash >> 13) ^ (hash >> 26)) % HashBuckets; }

void emptyHashIndex() {
  BucketFirst.fill(NoEntry);
  BucketLast.fill(NoEntry);
  Indexed.fill(false);
  HighestIndexed = 0;
}

// Takes the entries from `index` up out of the index, highest first, before
// the table's entry `index` is written anew.
void unindexFrom(std::int32_t index) {
  for (; HighestIndexed >= index && HighestIndexed > 0; --HighestIndexed) {
    const std::int32_t i = HighestIndexed;
    if (!Indexed[i]) continue;
    const std::uint32_t bucket = bucketOf(DuplicateCheckTable[i].hash);
    const std::uint16_t previous = PreviousInBucket[i];
    if (previous == NoEntry)
      BucketFirst[bucket] = NoEntry;
    else
      NextInBucket[previous] = NoEntry;
    BucketLast[bucket] = previous;
    Indexed[i] = false;
  }
}

// Appends the entry, the highest so far, to its bucket.
void indexEntry(std::int32_t index) {
  const std::uint32_t bucket = bucketOf(DuplicateCheckTable[index].hash);
  const auto entry = static_cast<std::uint16_t>(index);
  PreviousInBucket[index] = BucketLast[bucket];
  NextInBucket[index] = NoEntry;
  if (BucketLast[bucket] == NoEntry)
    BucketFirst[bucket] = entry;
  else
    NextInBucket[BucketLast[bucket]] = entry;
  BucketLast[bucket] = entry;
  Indexed[index] = true;
  HighestIndexed = index;
}

bool searchEarlier(std::int32_t count, std::int32_t outputStart) {
  std::uint64_t digest = 0;
  DigestState state = DigestUnknown;
  bool first = true;
  for (std::int32_t i = BucketFirst[bucketOf(MessageHash)]; i != NoEntry && i < count; i = NextInBucket[i]) {
    const DuplicateEntry& entry = DuplicateCheckTable[i];
    if (entry.hash != MessageHash) continue;
    // The first candidate is compared at once: usually it is the only one.
    if (first) {
      first = false;
      if (compareMessages(entry.blockIndex * BlockSize, outputStart)) return true;
      continue;
    }
    if (state == DigestUnknown) {
      state = readDigest(outputStart, digest);
      if (count < DuplicateCapacity) {
        EntryDigest[count] = digest;
        EntryDigestState[count] = state;
      }
    }
    if (state == DigestUnreadable) return false;
    if (entryDigest(i) != DigestKnown || EntryDigest[i] != digest) continue;
    if (compareMessages(entry.blockIndex * BlockSize, outputStart)) return true;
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
  if (count < DuplicateCapacity) {
    unindexFrom(count);
    DuplicateCheckTable[count] = {MessageHash, outputStart / BlockSize};
    EntryDigestState[count] = DigestUnknown;
  } else if (count == DuplicateCapacity)
    logPrintf(TableFullLog, static_cast<long>(DuplicateCapacity));
  if (count > DuplicateCapacity) return false;

  const bool duplicate = searchEarlier(count, outputStart);
  if (count < DuplicateCapacity && count > HighestIndexed) indexEntry(count);
  if (!duplicate) return false;
  logPrintf(DeletedLog, static_cast<long>(Noted.number), static_cast<unsigned>(Noted.conference));
  return true;
}

bool compareMessages(std::int32_t earlierStart, std::int32_t currentStart) {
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
  return equal;
}

void releaseDuplicateTable() {
  if (DuplicateCheckTable) host::releaseParagraphs(DuplicateCheckTable);
  DuplicateCheckTable = nullptr;
  emptyHashIndex();
}

bool duplicateTableExists() { return DuplicateCheckTable != nullptr; }
