// The frame of the message pass: the one way the pass is set up, run and
// ended, for the run driver, the tests, the fuzzing harness and the
// benchmark alike.
#pragma once
#include <cstdint>
#include <string_view>

#include "qwk/work_names.h"

// The two files of the pass; the run's are its fixed work files in the
// current directory.
struct PassFiles {
  const char* input = work_names::Messages;
  const char* output = work_names::MessagesNew;
  // Where each message went is recorded (message_places.h), for a packet
  // with HEADERS.DAT or VOTING.DAT.
  bool recordPlaces = false;
  // HEADERS.DAT, which tells each message's character set and whole names
  // (headers_facts.h); none: every message is code page 437.
  const char* headers = nullptr;
};

// In this order: resetPassState; the record of places (when asked for);
// HEADERS.DAT read through (when given); the DuplicateCheckTable
// (Duplicates Kill);
// MESSAGES.DAT opened for reading and MESSAGES.NEW created, each with its
// buffer; "Processing messages:   "; the PacketHeaderBlock copied; the
// message pass to its last message; the DuplicateCheckTable and the
// ConferenceTable released, HEADERS.DAT closed; the count of messages with
// Internet headers; both files closed. Ends the run with its message on any failure: a file
// that does not open or get its buffer, an empty MESSAGES.DAT, bad data, a
// failed write (also the last one, at the close).
void passMessages(const PassFiles& files = {});

// The size and CRC-32 of the MESSAGES.NEW the last pass wrote, as it summed
// them while writing, where the name (MESSAGES.DAT once it took that name)
// still holds that very file at that size; false otherwise.
bool writtenMessageFile(std::string_view name, std::int64_t& size, std::uint32_t& crc);
