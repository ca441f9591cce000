// writeOut and putOut, and the pass frame's closing of MESSAGES.NEW.
#include "filter/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/options.h"
#include "filter/hash.h"
#include "filter/pass_frame.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/pass_runner.h"
#include "support/run_program.h"

namespace {

constexpr char WriteFailed[] = "I/O error on Write - is your disk full?\r\n";

// Works out the expected hash apart from the code under test: rotate left by three bits, then XOR
// in the byte. From 0x12345678, 'a' (0x61) gives 0x91A2B3C0 ^ 0x61 = 0x91A2B3A1.
std::uint32_t fold(std::uint32_t hash, const std::string& bytes) {
  // The bytes are taken as unsigned char because a signed 0xE3 would widen to 0xFFFFFFE3 and flip
  // the upper 24 bits too.
  for (unsigned char c : bytes) hash = ((hash << 3) | (hash >> 29)) ^ c;
  return hash;
}

class OutputTest : public ::testing::Test {
 protected:
  // Options and passState are globals shared by the tests, so both are set afresh before each one.
  void SetUp() override {
    resetOptions();
    Options.Log = LogNone;
    Options.Ndxfiles = false;
    Options.Duplicates = DuplicatesIgnore;
    resetPassState();
  }
  void TearDown() override { resetPassState(); }

  testing_support::TempDir dir;
};

TEST_F(OutputTest, WritersWriteAndFoldEveryByte) {
  ASSERT_TRUE(passState.output.open(dir.file("out"), host::BufferedFile::Mode::Create));
  // A seed other than zero shows that the writers carry on from the hash they find instead of
  // starting over.
  passState.messageHash = 0x12345678;
  writeOut("abc\xE3", 4);
  putOut(0xFF);
  putOut(' ');
  // An empty write must change neither the hash nor the file.
  writeOut("", 0);
  EXPECT_EQ(passState.messageHash, fold(0x12345678, "abc\xE3\xFF "));
  // Closed before the file is read back, so that bytes still buffered are on disk.
  EXPECT_TRUE(passState.output.close());
  EXPECT_EQ(dir.read("out"), "abc\xE3\xFF ");
}

TEST_F(OutputTest, FailedWritesEndTheRun) {
  struct Case {
    const char* what;
    bool fullDevice;  // else a file open for reading only
    // A plain function pointer takes only lambdas without captures, which is why big is static.
    void (*write)();
  };
  // More than any buffer holds, so that the write reaches the device.
  static const std::string big(4 << 20, 'x');
  dir.write("readonly", "data");
  const Case cases[] = {
      {"writeOut on a full device", true, [] { writeOut(big.data(), big.size()); }},
      {"putOut on a full device", true,
       [] {
         for (char c : big) putOut(static_cast<unsigned char>(c));
       }},
      {"writeOut on a file not open for writing", false, [] { writeOut("x", 1); }},
      {"putOut on a file not open for writing", false, [] { putOut('x'); }},
  };
  for (const auto& c : cases) {
    // /dev/full opens normally but fails each write with "no space left".
    if (c.fullDevice)
      passState.output.adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    else
      ASSERT_TRUE(passState.output.open(dir.file("readonly"), host::BufferedFile::Mode::Read));
    auto result = testing_support::runInProcess(c.write);
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_EQ(result.console, WriteFailed) << c.what;
    // Frees passState.output for the next case, which opens it again.
    passState.output.close();
  }
  EXPECT_EQ(dir.read("readonly"), "data");
}

// The last buffer of MESSAGES.NEW reaches the disk only when the frame
// closes it: a full disk then must not pass for a complete file.
TEST_F(OutputTest, LastBufferLostAtTheCloseEndsTheRun) {
  testing_support::MessageSpec message;
  message.lines = {"Hello"};
  testing_support::MessagesDat dat;
  dat.add(message);
  dir.write("messages.dat", dat.bytes());
  auto result = testing_support::runPassOver(dir.file("messages.dat"), "/dev/full");
  EXPECT_EQ(result.exitCode, 1);
  // The pass's usual console text comes first, as the failure shows up only at the close.
  EXPECT_EQ(result.console, testing_support::passConsole("-\b") + WriteFailed);
}

TEST_F(OutputTest, FrameClosesBothFilesAfterACompletePass) {
  testing_support::MessageSpec message;
  message.lines = {"Hello"};
  testing_support::MessagesDat dat;
  dat.add(message);
  dir.write("messages.dat", dat.bytes());
  auto result = testing_support::runInProcess([&] {
    // The temporary strings behind both c_str() pointers live until passMessages returns.
    passMessages({dir.file("messages.dat").c_str(), dir.file("messages.new").c_str()});
  });
  EXPECT_EQ(result.exitCode, -1) << result.console;
  EXPECT_FALSE(passState.input.isOpen());
  EXPECT_FALSE(passState.output.isOpen());
  // Nothing is deleted or changed here, so the output must equal the input byte for byte.
  EXPECT_EQ(dir.read("messages.new"), dat.bytes());
}

}  // namespace
