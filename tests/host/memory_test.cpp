/*
 * Checks that memory is handed out in paragraphs of 16 bytes and that failRequestsAfter makes
 * requests fail once a given number have succeeded.
 */
#include "host/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Memory, GivesBlocksOfWholeParagraphs) {
  void* block = host::requestParagraphs(4096);
  ASSERT_NE(block, nullptr);
  // Filling all 65536 bytes touches the whole block, not just its start.
  std::memset(block, 0xAB, 4096 * 16);
  host::releaseParagraphs(block);
  block = host::requestParagraphs(0);
  EXPECT_NE(block, nullptr);
  host::releaseParagraphs(block);
  // Multiplied by 16 this count would wrap round, so it must yield null and not a short block.
  EXPECT_EQ(host::requestParagraphs(~std::size_t{0}), nullptr);
}

TEST(Memory, FailsRequestsAfterTheGivenCount) {
  for (int skip : {0, 1, 3}) {
    host::failRequestsAfter(skip);
    for (int i = 0; i < skip; ++i) {
      void* block = host::requestParagraphs(1);
      EXPECT_NE(block, nullptr) << "skip " << skip << " request " << i;
      host::releaseParagraphs(block);
    }
    EXPECT_EQ(host::requestParagraphs(1), nullptr) << "skip " << skip;
    EXPECT_EQ(host::requestParagraphs(1), nullptr) << "skip " << skip;
    // A count of -1 ends the forced failures, which otherwise would reach later requests too.
    host::failRequestsAfter(-1);
    void* block = host::requestParagraphs(1);
    EXPECT_NE(block, nullptr);
    host::releaseParagraphs(block);
  }
}

}  // namespace
