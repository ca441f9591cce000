// writeOut, putOut, seekIfMoved and the closing of the message streams.
#include "filter/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "filter/hash.h"
#include "host/console.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

constexpr char WriteFailed[] = "I/O error on Write - is your disk full?\r\n";

std::uint32_t fold(std::uint32_t hash, const std::string& bytes) {
  for (unsigned char c : bytes) hash = ((hash << 3) | (hash >> 29)) ^ c;
  return hash;
}

class OutputTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (MessagesIn) std::fclose(MessagesIn);
    if (MessagesOut) std::fclose(MessagesOut);
    MessagesIn = MessagesOut = nullptr;
  }

  testing_support::TempDir dir;
};

TEST_F(OutputTest, WritersWriteAndFoldEveryByte) {
  MessagesOut = std::fopen(dir.file("out").c_str(), "w+b");
  MessageHash = 0x12345678;
  writeOut("abc\xE3", 4);
  putOut(0xFF);
  putOut(' ');
  writeOut("", 0);
  EXPECT_EQ(MessageHash, fold(0x12345678, "abc\xE3\xFF "));
  std::fclose(MessagesOut);
  MessagesOut = nullptr;
  EXPECT_EQ(dir.read("out"), "abc\xE3\xFF ");
}

TEST_F(OutputTest, FailedWritesEndTheRun) {
  struct Case {
    const char* what;
    const char* path;
    const char* mode;
    void (*write)();
  };
  static const std::string big(3 * MessageStreamBuffer, 'x');
  dir.write("readonly", "data");
  const std::string readOnly = dir.file("readonly");
  const Case cases[] = {
      {"writeOut on a full device", "/dev/full", "wb", [] { writeOut(big.data(), big.size()); }},
      {"putOut on a full device", "/dev/full", "wb",
       [] {
         for (char c : big) putOut(static_cast<unsigned char>(c));
       }},
      {"writeOut on a stream not open for writing", readOnly.c_str(), "rb", [] { writeOut("x", 1); }},
      {"putOut on a stream not open for writing", readOnly.c_str(), "rb", [] { putOut('x'); }},
      {"last buffer lost at the close", "/dev/full", "wb",
       [] {
         writeOut("x", 1);
         closeMessageStreams();
       }},
  };
  for (const auto& c : cases) {
    MessagesOut = std::fopen(c.path, c.mode);
    ASSERT_NE(MessagesOut, nullptr) << c.path;
    std::setvbuf(MessagesOut, nullptr, _IOFBF, MessageStreamBuffer);
    auto result = testing_support::runInProcess(c.write);
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_EQ(result.console, WriteFailed) << c.what;
    if (MessagesOut) std::fclose(MessagesOut);
    MessagesOut = nullptr;
  }
}

TEST_F(OutputTest, CloseEndsNothingAfterAWriteThatReachedTheFile) {
  MessagesIn = std::fopen(dir.file("in").c_str(), "w+b");
  MessagesOut = std::fopen(dir.file("out").c_str(), "w+b");
  writeOut("block", 5);
  auto result = testing_support::runInProcess([] { closeMessageStreams(); });
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(MessagesIn, nullptr);
  EXPECT_EQ(MessagesOut, nullptr);
  EXPECT_EQ(dir.read("out"), "block");
}

// A pushed-back byte survives only while the stream is not positioned, so it
// shows whether seekIfMoved positioned the stream.
TEST_F(OutputTest, SeekIfMovedSkipsOnlyASeekToWhereTheStreamStands) {
  dir.write("in", "ABCDEF");
  MessagesIn = std::fopen(dir.file("in").c_str(), "rb");
  ASSERT_EQ(std::fgetc(MessagesIn), 'A');
  std::ungetc('Z', MessagesIn);
  EXPECT_EQ(seekIfMoved(MessagesIn, 0, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(MessagesIn), 'Z');  // not positioned

  std::ungetc('Z', MessagesIn);
  EXPECT_EQ(seekIfMoved(MessagesIn, 3, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(MessagesIn), 'D');

  std::ungetc('Z', MessagesIn);
  EXPECT_EQ(seekIfMoved(MessagesIn, 0, SEEK_CUR), 0);  // other origins always position
  EXPECT_EQ(std::fgetc(MessagesIn), 'D');
  EXPECT_NE(seekIfMoved(MessagesIn, -10, SEEK_SET), 0);
}

}  // namespace
