/*
 * Checks host::TextFile, which gives DOS text files the line handling of C text streams. Reading
 * turns CR LF into LF and ends at Ctrl-Z; writing turns each LF into CR LF. The tests compare raw
 * bytes on disk with the lines read or written, then cover refused opens and failed writes. One
 * object is opened again after a close or a failure, so neither may leave anything behind.
 */
#include "host/textfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "support/run_program.h"

namespace {

using testing_support::TempDir;

// The size counts the closing NUL, so one call yields at most size - 1 characters. Each buffer is
// copied as a C string, which cuts a line at an embedded NUL.
std::vector<std::string> readAllLines(const std::string& path, int size) {
  host::TextFile file;
  EXPECT_TRUE(file.open(path, "r"));
  std::vector<std::string> lines;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  while (file.readLine(buffer.data(), size)) lines.emplace_back(buffer.data());
  EXPECT_TRUE(file.close());
  return lines;
}

TEST(TextFileReading, TranslatesLineEndsAndStopsAtCtrlZ) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A CR is dropped only directly before an LF and otherwise kept, even at the end of the file.
  // Text before a Ctrl-Z still comes back as a last line. The literal "\x1A" "after" is split
  // because "a" and "f" would be read as further hex digits.
  const std::vector<Case> cases = {
      {"one\r\ntwo\r\n", {"one\n", "two\n"}},
      {"unix\nlines", {"unix\n", "lines"}},
      {"lone\rcr\r\n", {"lone\rcr\n"}},
      {"text\r\n\x1A" "after\r\n", {"text\n"}},
      {"cut\x1A", {"cut"}},
      {"end cr\r", {"end cr\r"}},
      {"cr before eof\r\x1Agone", {"cr before eof\r"}},
      {"\r\n\r\n", {"\n", "\n"}},
      {"", {}},
      {std::string("nul\0byte\r\n", 10), {"nul"}},  // C strings end at the NUL
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("CONTROL.DAT", c.bytes);
    EXPECT_EQ(readAllLines(dir.file("control.dat"), 256), c.lines) << c.bytes;
  }
}

TEST(TextFileReading, SplitsLongLinesAsFgetsDoes) {
  TempDir dir;
  // With a buffer of 256 the 300 characters come back as 255 and then 45 with the line end.
  std::string longLine(300, 'x');
  dir.write("LONG.TXT", longLine + "\r\nshort\r\n");
  std::vector<std::string> lines = readAllLines(dir.file("LONG.TXT"), 256);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], std::string(45, 'x') + "\n");
  EXPECT_EQ(lines[2], "short\n");
  // A line of exactly size - 1 characters leaves its LF for the next call.
  dir.write("EXACT.TXT", std::string(5, 'y') + "\r\n");
  EXPECT_EQ(readAllLines(dir.file("EXACT.TXT"), 6), (std::vector<std::string>{"yyyyy", "\n"}));
}

TEST(TextFileWriting, TurnsLineFeedsIntoCrLf) {
  TempDir dir;
  host::TextFile file;
  ASSERT_TRUE(file.open(dir.file("msgsieve.log"), "w"));
  // Only the LF is expanded, so a CR already in the text stays and the second line ends in CR CR
  // LF.
  EXPECT_TRUE(file.write("first\nsecond\r\n"));
  EXPECT_TRUE(file.printf("%s %d\n\n", "count", 42));
  EXPECT_TRUE(file.write(std::string("\x1A\xAF", 2)));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(dir.read("msgsieve.log"), "first\r\nsecond\r\r\ncount 42\r\n\r\n\x1A\xAF");

  // The upper-case name must reach the existing file; the listing at the end shows that no second
  // one was made.
  ASSERT_TRUE(file.open(dir.file("MSGSIEVE.LOG"), "a"));
  EXPECT_TRUE(file.printf("%s\n", std::string(1000, 'z').c_str()));
  EXPECT_TRUE(file.flush());
  EXPECT_TRUE(file.close());
  // Appending goes to the very end, behind the Ctrl-Z, which is kept as an ordinary byte.
  EXPECT_EQ(dir.read("msgsieve.log"),
            "first\r\nsecond\r\r\ncount 42\r\n\r\n\x1A\xAF" + std::string(1000, 'z') + "\r\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"msgsieve.log"});
}

// Texts longer than any buffer the writing uses, with lines of every length
// and line ends on every boundary, come out translated byte for byte.
TEST(TextFileWriting, LongTextsKeepEveryByte) {
  std::string text;
  std::string expected;
  // The lengths around 1024 move the CR LF pair across that boundary one byte at a time. The
  // letter varies with the length, so a misplaced piece shows up.
  for (std::size_t length : {0, 1, 1021, 1022, 1023, 1024, 1025, 3000, 5, 0}) {
    std::string line(length, static_cast<char>('a' + length % 26));
    text += line + "\n";
    expected += line + "\r\n";
  }
  // A tail without a line end must not be given one.
  text += std::string(2048, 'q');
  expected += std::string(2048, 'q');
  TempDir dir;
  host::TextFile file;
  ASSERT_TRUE(file.open(dir.file("long.log"), "w"));
  EXPECT_TRUE(file.write(text));
  // The worst case for growth: 700 bytes become 1400.
  EXPECT_TRUE(file.write(std::string(700, '\n')));
  EXPECT_TRUE(file.close());
  std::string newlines;
  for (int i = 0; i < 700; ++i) newlines += "\r\n";
  EXPECT_EQ(dir.read("long.log"), expected + newlines);
}

TEST(TextFileWriting, AppendCreatesAMissingFile) {
  TempDir dir;
  host::TextFile file;
  ASSERT_TRUE(file.open(dir.file("NEW.LOG"), "a"));
  EXPECT_TRUE(file.write("x\n"));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(dir.read("NEW.LOG"), "x\r\n");
}

TEST(TextFileOpening, RefusesReadOnlyAndMissingFiles) {
  TempDir dir;
  dir.write("LOCKED.LOG", "kept\r\n");
  host_testing::makeReadOnly(dir.file("LOCKED.LOG"));
  host::TextFile file;
  for (const char* mode : {"w", "a"}) {
    errno = 0;
    EXPECT_FALSE(file.open(dir.file("locked.log"), mode)) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
    // A failed open leaves the object closed, ready for the next attempt.
    EXPECT_FALSE(file.isOpen());
  }
  // The refused "w" must not have emptied the file.
  EXPECT_EQ(dir.read("LOCKED.LOG"), "kept\r\n");
  errno = 0;
  EXPECT_FALSE(file.open(dir.file("absent.cfg"), "r"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file.open(dir.file("x.cfg"), "rw"));
}

TEST(TextFileWriting, ReportsAFailedWriteAtClose) {
  host::TextFile file;
  // On Linux, writes to this device fail for lack of space. The result of the large write is not
  // checked; what counts is that close reports the failure.
  ASSERT_TRUE(file.open("/dev/full", "w"));
  file.write(std::string(10000, 'x'));  // more than the stream buffer holds
  EXPECT_FALSE(file.close());
  // The earlier failure must not stick to the object: the small write succeeds, as nothing has
  // reached the device yet, and only close can tell that it was lost.
  ASSERT_TRUE(file.open("/dev/full", "w"));
  EXPECT_TRUE(file.write("small"));  // still in the buffer
  EXPECT_FALSE(file.close());
}

}  // namespace
