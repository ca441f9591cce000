// Duplicate detection: a message whose sender, subject and written body
// repeat an earlier message of the run is taken out again.
#pragma once
#include <cstdint>
#include <optional>

#include "filter/pass_state.h"

// Allocates the DuplicateCheckTable (with an empty index) when Duplicates is
// Kill; without memory says so and leaves checking off.
void setUpDuplicateTable();

// Enters the message just written (its index among the kept messages, 1
// up, its MessageHash and its header's place in MESSAGES.NEW) and searches
// the earlier ones; true when it repeats one (logged).
bool checkDuplicate(std::int32_t index, std::uint32_t hash, std::int32_t outputStart);

// The earlier of two equal messages, as the deletion's log line names it.
struct EarlierMessage {
  std::int32_t number = 0;
  std::uint16_t conference = 0;
};
// Compares two messages of MESSAGES.NEW in full; the earlier one when they
// are equal. MESSAGES.NEW keeps its place.
std::optional<EarlierMessage> compareMessages(std::int32_t earlierStart, std::int32_t currentStart);

// Frees the table; afterwards there is none (checkDuplicate answers false).
void releaseDuplicateTable();

// True while the DuplicateCheckTable exists.
bool duplicateTableExists();
