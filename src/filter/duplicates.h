// Duplicate detection: a message whose sender, subject and written body
// repeat an earlier message of the run is taken out again.
#pragma once
#include <cstdint>

constexpr std::int32_t DuplicateCapacity = 8000;

// Allocates the DuplicateCheckTable when Duplicates is Kill; without memory
// says so and leaves checking off.
void setUpDuplicateTable();

// Enters the message just written (header at outputStart in MESSAGES.NEW)
// and searches the earlier ones; true when it is a duplicate (logged).
bool checkDuplicate(std::int32_t outputStart);

// Compares two messages of MESSAGES.NEW in full; MESSAGES.NEW is put back
// where it stood, positioned for writing.
bool compareMessages(std::int32_t earlierStart, std::int32_t currentStart);

// Frees the table; afterwards there is none (checkDuplicate answers false).
void releaseDuplicateTable();

// True while the DuplicateCheckTable exists.
bool duplicateTableExists();
