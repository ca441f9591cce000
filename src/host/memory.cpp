// DOS memory blocks counted in 16-byte paragraphs.
#include "host/memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace host {
namespace {

// Requests still allowed to succeed; negative when failing is off.
int RequestsBeforeFailure = -1;

bool requestShouldFail() {
  if (RequestsBeforeFailure < 0) return false;
  if (RequestsBeforeFailure == 0) return true;
  --RequestsBeforeFailure;
  return false;
}

}  // namespace

void* requestParagraphs(std::size_t count) {
  if (requestShouldFail()) return nullptr;
  if (count > SIZE_MAX / ParagraphBytes) return nullptr;
  // A request for no paragraphs still gives a block, so nullptr always means failure.
  return std::malloc(count == 0 ? 1 : count * ParagraphBytes);
}

void releaseParagraphs(void* block) { std::free(block); }

void returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // glibc raises its mapping threshold each time a mapped block is freed,
  // so the next round's blocks land on the heap, which keeps them. Set to
  // its default, the threshold stays.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
}

void failRequestsAfter(int skip) { RequestsBeforeFailure = skip < 0 ? -1 : skip; }

}  // namespace host
