// DOS memory blocks counted in 16-byte paragraphs.
#pragma once
#include <cstddef>

namespace host {

constexpr std::size_t ParagraphBytes = 16;

// The paragraphs that hold `bytes` bytes, the last one part-filled.
constexpr std::size_t paragraphsFor(std::size_t bytes) {
  return (bytes + ParagraphBytes - 1) / ParagraphBytes;
}

// One block of count paragraphs, or nullptr when the request fails. A
// request for 0 paragraphs still gives a (tiny) block.
void* requestParagraphs(std::size_t count);
void releaseParagraphs(void* block);

// Large blocks (128 KiB and more) go back to the system as soon as they are
// freed, so that a process that takes and frees them in turn (pkzip's
// deflaters, one per file) does not grow with each round; smaller ones
// freed at the top of the heap stay with the process up to 4 MiB, so that
// the next round takes them without the system handing over and clearing
// fresh pages (for 65,536 index files, more than half of pkzip's time).
// Called first thing in main.
void returnLargeBlocksWhenFreed();

// For tests: the next `skip` requests succeed, the one after them fails
// (and every later one, until failRequestsAfter(-1) turns failing off).
void failRequestsAfter(int skip);

}  // namespace host
