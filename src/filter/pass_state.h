// Everything the message pass changes while it runs, in one record with one
// reset: the two message files, the pass-wide counters, the kept header
// lines, the message held back in memory and the duplicate index. The
// modules of the pass reach it here, and only here.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "config/options.h"
#include "filter/name_match.h"
#include "host/buffered_file.h"
#include "host/files.h"
#include "qwk/headers_facts.h"

// Messages with an index from 1 to DuplicateCapacity - 1 are entered in the
// DuplicateCheckTable; the one with the index DuplicateCapacity is still
// checked, later ones are not.
constexpr std::int32_t DuplicateCapacity = 8000;

// One kept Internet header line: 256 characters and a terminator.
constexpr int HeaderSlotSize = 257;
using HeaderSlot = std::array<char, HeaderSlotSize>;

// The message being written, held in memory (output.cpp) as far as it
// fits, so that its header can be rewritten in place and a duplicate be
// dropped before it reaches MESSAGES.NEW.
struct StagedMessage {
  static constexpr std::size_t Capacity = 64 * 1024;
  std::array<unsigned char, Capacity> bytes;
  std::size_t length = 0;
  bool active = false;     // from beginStagedMessage until it is written or dropped
  std::int64_t start = 0;  // its place in MESSAGES.NEW, where the file stands meanwhile
};

// What duplicates taken out while staged would have left in MESSAGES.NEW
// beyond the messages written over them: the bytes of [start, end). Only a
// run that ends midway writes them out (output.cpp); a complete one cuts
// MESSAGES.NEW after its last kept message.
struct DroppedBytes {
  std::array<unsigned char, StagedMessage::Capacity> bytes;
  std::int64_t start = 0;
  std::int64_t end = 0;  // start when there are none
};

// One entry of the DuplicateCheckTable.
struct DuplicateEntry {
  std::uint32_t hash;       // MessageHash of the message
  std::int32_t blockIndex;  // its header's byte position in MESSAGES.NEW / 128
};

// The DuplicateCheckTable and what duplicates.cpp keeps beside it to search
// it fast; its fields are that module's alone.
struct DuplicateIndex {
  enum DigestState : unsigned char { DigestUnknown, DigestKnown, DigestUnreadable };
  static constexpr std::uint32_t Buckets = 8192;

  // From setUpDuplicateTable to releaseDuplicateTable (none when Duplicates
  // is Ignore or the memory was refused); entries 1 to DuplicateCapacity - 1.
  DuplicateEntry* table = nullptr;
  // Per entry, a digest of all that the full comparison looks at (From,
  // Subject, block count, the body as written), read back once when first
  // needed. Unequal digests prove two messages unequal without reading
  // them again; equal ones still go to the full comparison.
  std::array<std::uint64_t, DuplicateCapacity> digest;
  std::array<DigestState, DuplicateCapacity> digestState;
  // The entries by hash: each bucket lists its entries in ascending index
  // order (0 ends a list; index 0 is never used), so that a search visits
  // exactly the entries of equal hash, in the order a scan of the table
  // meets them.
  std::array<std::uint16_t, Buckets> bucketFirst;
  std::array<std::uint16_t, Buckets> bucketLast;
  std::array<std::uint16_t, DuplicateCapacity> nextInBucket;
  std::array<std::uint16_t, DuplicateCapacity> previousInBucket;
  std::array<bool, DuplicateCapacity> indexed;
  std::int32_t highestIndexed = 0;
};

// One message's way from MESSAGES.DAT to MESSAGES.NEW (message_places.cpp).
struct PlaceRecord {
  std::int32_t from;    // its header's byte position in MESSAGES.DAT
  std::int32_t to;      // in MESSAGES.NEW, or -1 when it was deleted
  bool readdressed;     // the pass gave it a new addressee,
  bool utf8;            // it is a UTF-8 message,
  NameField addressee;  // its To field as written then (else zero bytes)
};

// The records of the pass, in a nameless scratch file, and the stretch of
// them read back last; their fields are message_places.cpp's alone.
struct MessagePlaces {
  static constexpr std::size_t Stretch = 1024;
  host::BufferedFile file;
  bool recording = false;
  std::int64_t count = 0;  // records written
  std::array<PlaceRecord, Stretch> stretch;
  std::int64_t stretchFirst = 0;  // the index of stretch[0]
  std::size_t stretchLength = 0;
};

// A size and CRC-32 of bytes written.
struct OutputSum {
  std::int64_t size = 0;
  std::uint32_t crc = 0;
};

struct PassState {
  host::BufferedFile input;   // MESSAGES.DAT
  host::BufferedFile output;  // MESSAGES.NEW, written and read back

  // Messages written so far, less deleted duplicates; while a message is
  // decided, its index among the kept messages.
  std::int32_t messageCount = 0;
  // Bytes written after the current message's header (the alias marker
  // line, kept header lines, copied blocks).
  std::int32_t bodyByteCount = 0;
  // The running hash of the current message: From, Subject and every byte
  // written after its header.
  std::uint32_t messageHash = 0;
  // Messages found to begin with Internet headers.
  std::uint32_t headerMessageCount = 0;
  // How far MESSAGES.NEW has been written: raised when a duplicate is
  // taken out, so that the file is cut where what is left of it begins.
  std::int32_t furthestOutput = 0;
  std::size_t spinnerIndex = 0;
  // What MESSAGES.NEW holds for good, summed as it is written: the header
  // block, then each message once it is kept (output.h).
  OutputSum kept;
  // The CRC-32 of what the current message wrote after its header, once
  // it outgrew the stage (output.cpp sums a staged message at once).
  std::uint32_t bodyCrc = 0;
  host::FileIdentity outputIdentity;  // of MESSAGES.NEW as the pass made it

  // The kept header lines of the current message, one per KeepList entry.
  std::array<HeaderSlot, MaxKeepEntries> headerSlots;
  StagedMessage staged;
  DroppedBytes dropped;
  DuplicateIndex duplicates;
  // Kept after the pass, for the rewrite of HEADERS.DAT.
  MessagePlaces places;
  // What HEADERS.DAT says of each message (nothing without one).
  HeadersFacts headers;
  // The twits, aliases and the user, ready for the name tests.
  PassNames names;
};

extern PassState passState;

// Sets the whole record to the start of a pass: files closed (what they
// hold written out, errors ignored), the duplicate table released and its
// index emptied, counters at 0, header slots empty, nothing staged, no
// places recorded, HEADERS.DAT closed, the names prepared afresh from the
// settings (prepareNames).
void resetPassState();

// Releases the table and empties the index (part of resetPassState).
void emptyDuplicateIndex(DuplicateIndex& index);
