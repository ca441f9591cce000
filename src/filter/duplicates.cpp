// Duplicate detection: a table of hashes and header places of the messages
// written so far, searched by hash, with a full read-back on equal hashes.
#include "filter/duplicates.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/output.h"
#include "host/console.h"
#include "host/memory.h"
#include "qwk/message_layout.h"

namespace {

static_assert(sizeof(DuplicateEntry) == 8);

using DigestState = DuplicateIndex::DigestState;
constexpr std::size_t TableParagraphs = host::paragraphsFor(sizeof(DuplicateEntry) * DuplicateCapacity);
constexpr std::size_t CompareChunk = 4096;
constexpr std::size_t ChunkParagraphs = host::paragraphsFor(CompareChunk);
constexpr std::uint16_t NoEntry = 0;  // index 0 is never used

constexpr char NoTableText[] =
    "\nInsufficient memory available for %ld entries in Duplicate Check Table ...\r\n";
constexpr char UncheckedText[] = "Duplicates will not be checked!\r\n\n";
constexpr char NoCompareMemoryText[] = "\r\nInsufficient memory for compare - aborted\r\n";
constexpr char TableFullLog[] =
    "\n*****   Duplicate Check Table is full -only %ld messages can be checked   *****\n";
constexpr char DeletedLog[] =
    "*****   Duplicate of message number %ld in conference %u - deleted   *****\n";

DuplicateIndex& duplicateIndex() { return passState.duplicates; }

// Scratch space of the digests.
std::array<unsigned char, CompareChunk> digestChunk;

bool fieldsEqual(const MessageHeader& a, const MessageHeader& b, HeaderFieldSpan field) {
  return std::memcmp(fieldOf(a, field), fieldOf(b, field), field.width) == 0;
}

bool headersAgree(const MessageHeader& a, const MessageHeader& b) {
  return fieldsEqual(a, b, HeaderField::From) && fieldsEqual(a, b, HeaderField::Subject) &&
         readBlockCount(a) == readBlockCount(b);
}

// Compares length bytes from each body start, chunk by chunk; a body that
// cannot be read back in full counts as different. MESSAGES.NEW keeps its
// place and its buffer; the current message usually is still staged and
// read from memory.
bool bodiesEqual(std::int32_t earlierBody, std::int32_t currentBody, std::int32_t length) {
  void* first = host::requestParagraphs(ChunkParagraphs);
  if (!first) abortKeepingOutput(NoCompareMemoryText);
  void* second = host::requestParagraphs(ChunkParagraphs);
  if (!second) {
    host::releaseParagraphs(first);
    abortKeepingOutput(NoCompareMemoryText);
  }
  bool equal = true;
  for (std::int32_t done = 0; equal && done < length;) {
    std::size_t chunk = std::min<std::size_t>(CompareChunk, static_cast<std::size_t>(length - done));
    equal = readOutputAt(earlierBody + done, first, chunk) && readOutputAt(currentBody + done, second, chunk) &&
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
  MessageHeader header;
  bool readable = readOutputAt(position, header.data(), BlockSize);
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
      std::size_t count = std::min<std::size_t>(digestChunk.size(), static_cast<std::size_t>(length - done));
      readable = readOutputAt(position + BlockSize + done, digestChunk.data(), count);
      d.fold(digestChunk.data(), count);
      done += static_cast<std::int32_t>(count);
    }
  }
  digest = d.value;
  return readable ? DuplicateIndex::DigestKnown : DuplicateIndex::DigestUnreadable;
}

// The digest of entry i, read back the first time it is needed.
DigestState entryDigest(std::int32_t i) {
  DuplicateIndex& d = duplicateIndex();
  if (d.digestState[i] == DuplicateIndex::DigestUnknown)
    d.digestState[i] = readDigest(d.table[i].blockIndex * BlockSize, d.digest[i]);
  return d.digestState[i];
}

std::uint32_t bucketOf(std::uint32_t hash) { return (hash ^ (hash >> 13) ^ (hash >> 26)) % DuplicateIndex::Buckets; }

// Takes the entries from `from` up out of the index, highest first, before
// the table's entry `from` is written anew. An index is only ever entered
// again when it is the highest (the next message takes a deleted
// duplicate's index), and the highest is the last of its bucket.
void unindexFrom(std::int32_t from) {
  DuplicateIndex& d = duplicateIndex();
  for (; d.highestIndexed >= from && d.highestIndexed > 0; --d.highestIndexed) {
    const std::int32_t i = d.highestIndexed;
    if (!d.indexed[i]) continue;
    const std::uint32_t bucket = bucketOf(d.table[i].hash);
    const std::uint16_t previous = d.previousInBucket[i];
    if (previous == NoEntry)
      d.bucketFirst[bucket] = NoEntry;
    else
      d.nextInBucket[previous] = NoEntry;
    d.bucketLast[bucket] = previous;
    d.indexed[i] = false;
  }
}

// Appends the entry, the highest so far, to its bucket.
void indexEntry(std::int32_t i) {
  DuplicateIndex& d = duplicateIndex();
  const std::uint32_t bucket = bucketOf(d.table[i].hash);
  const auto entry = static_cast<std::uint16_t>(i);
  d.previousInBucket[i] = d.bucketLast[bucket];
  d.nextInBucket[i] = NoEntry;
  if (d.bucketLast[bucket] == NoEntry)
    d.bucketFirst[bucket] = entry;
  else
    d.nextInBucket[d.bucketLast[bucket]] = entry;
  d.bucketLast[bucket] = entry;
  d.indexed[i] = true;
  d.highestIndexed = i;
}

// The first earlier message, in index order, that the current one (index
// count) repeats.
std::optional<EarlierMessage> searchEarlier(std::int32_t count, std::uint32_t hash, std::int32_t outputStart) {
  DuplicateIndex& d = duplicateIndex();
  std::uint64_t digest = 0;
  DigestState state = DuplicateIndex::DigestUnknown;
  bool first = true;
  for (std::int32_t i = d.bucketFirst[bucketOf(hash)]; i != NoEntry && i < count; i = d.nextInBucket[i]) {
    const DuplicateEntry& entry = d.table[i];
    if (entry.hash != hash) continue;
    // The first candidate is compared at once: usually it is the only one.
    if (first) {
      first = false;
      if (auto earlier = compareMessages(entry.blockIndex * BlockSize, outputStart)) return earlier;
      continue;
    }
    if (state == DuplicateIndex::DigestUnknown) {
      state = readDigest(outputStart, digest);
      if (count < DuplicateCapacity) {
        d.digest[count] = digest;
        d.digestState[count] = state;
      }
    }
    if (state == DuplicateIndex::DigestUnreadable) return std::nullopt;
    if (entryDigest(i) != DuplicateIndex::DigestKnown || d.digest[i] != digest) continue;
    if (auto earlier = compareMessages(entry.blockIndex * BlockSize, outputStart)) return earlier;
  }
  return std::nullopt;
}

}  // namespace

void setUpDuplicateTable() {
  emptyDuplicateIndex(duplicateIndex());
  if (Options.Duplicates != DuplicatesKill) return;
  duplicateIndex().table = static_cast<DuplicateEntry*>(host::requestParagraphs(TableParagraphs));
  if (duplicateIndex().table) return;
  host::consolePrintf(NoTableText, static_cast<long>(DuplicateCapacity));
  host::consolePrintf("%s", UncheckedText);
}

bool checkDuplicate(std::int32_t count, std::uint32_t hash, std::int32_t outputStart) {
  DuplicateIndex& d = duplicateIndex();
  if (!d.table) return false;
  if (count < 1) return false;  // nothing written: nothing to compare
  if (count < DuplicateCapacity) {
    unindexFrom(count);
    d.table[count] = {hash, outputStart / BlockSize};
    d.digestState[count] = DuplicateIndex::DigestUnknown;
  } else if (count == DuplicateCapacity)
    logPrintf(TableFullLog, static_cast<long>(DuplicateCapacity));
  if (count > DuplicateCapacity) return false;

  const std::optional<EarlierMessage> earlier = searchEarlier(count, hash, outputStart);
  if (count < DuplicateCapacity && count > d.highestIndexed) indexEntry(count);
  if (!earlier) return false;
  logPrintf(DeletedLog, static_cast<long>(earlier->number), static_cast<unsigned>(earlier->conference));
  return true;
}

std::optional<EarlierMessage> compareMessages(std::int32_t earlierStart, std::int32_t currentStart) {
  MessageHeader earlier{};
  MessageHeader current{};
  bool agree = readOutputAt(earlierStart, earlier.data(), BlockSize) &&
               readOutputAt(currentStart, current.data(), BlockSize) && headersAgree(earlier, current);
  if (!agree) return std::nullopt;
  const std::int32_t blocks = readBlockCount(earlier);
  const std::int32_t bodyLength = blocks > 1 ? (blocks - 1) * BlockSize : 0;
  if (!bodiesEqual(earlierStart + BlockSize, currentStart + BlockSize, bodyLength)) return std::nullopt;
  return EarlierMessage{readDecimalField(fieldOf(earlier, HeaderField::Number), HeaderField::Number.width),
                        conferenceNumber(earlier)};
}

void releaseDuplicateTable() {
  if (duplicateIndex().table) host::releaseParagraphs(duplicateIndex().table);
  duplicateIndex().table = nullptr;
}

bool duplicateTableExists() { return duplicateIndex().table != nullptr; }
