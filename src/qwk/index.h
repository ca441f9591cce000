// The index files: one per conference, PERSONAL.NDX and the list ZIPLIST.NDX.
#pragma once
#include <cstdint>
#include <string_view>

// Conference index files stay open from one message to the next, this
// many at most, each with its records gathered in memory and written a few
// thousand bytes at a time; the least recently used one is closed when
// another conference needs its place (or when the process has no handle
// left), and opened again for appending when its conference comes back.
constexpr int IndexFilesKeptOpen = 128;

// Creates PERSONAL.NDX and ZIPLIST.NDX. Ends the run on failure.
void openIndexFiles();

// Adds the 5-byte record of a kept message (its header's block number in the
// new MESSAGES.DAT) to its conference's file, and to PERSONAL.NDX when
// personal. Ends the run on failure.
void indexMessage(std::uint16_t conference, std::uint32_t blockNumber, bool personal);

// Writes out and closes every index file (the current conference's first);
// ends the run when any of them failed to write. What the files became is
// kept for writtenIndexFile until the next openIndexFiles or
// resetIndexFiles.
void closeIndexFiles();

// The size and CRC-32 of an index file of this run ("PERSONAL.NDX",
// "001.NDX"), summed as it was written, so that nothing needs to read it
// back; false when the run made no such file or the name no longer holds
// the very file it made, of that size.
bool writtenIndexFile(std::string_view name, std::int64_t& size, std::uint32_t& crc);

// The conference whose index file the name is ("001.NDX" to "65535.NDX",
// the number with at least three digits, as the index files are named),
// or -1 for any other name.
int conferenceOfIndexFile(std::string_view name);

// Closes whatever index file is still open, without checks, frees the
// bitmap and what the files became, and forgets the current conference
// (for in-process tests after an aborted run; openIndexFiles() starts with
// it).
void resetIndexFiles();

// The number in Microsoft Binary Format single precision, exponent in the
// most significant byte; exact for 1 to 16,777,215, 0 for 0 and above.
std::uint32_t longToMbf(std::uint32_t value);

// Bit n of the 65,536-bit map (MSB of each byte first).
bool testBit(const unsigned char* bitmap, unsigned n);

// Sets bit n of the 65,536-bit map (MSB of each byte first) and returns its
// previous value (0 or 1).
int testAndSetBit(unsigned char* bitmap, unsigned n);
