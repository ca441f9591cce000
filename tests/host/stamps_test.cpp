/*
 * Checks the conversion between file modification times and the packed DOS date and time words, in
 * both directions and through handles as well as streams. Expected times are built as local time,
 * so the results do not depend on the time zone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/files.h"
#include "host_fixture.h"
#include "support/run_program.h"

namespace {

using testing_support::TempDir;

// The year has seven bits, which is why the range runs from 1980 to 2107. Nothing is clamped here,
// so callers must pass a year within it.
constexpr std::uint16_t dateWord(int year, int month, int day) { return ((year - 1980) << 9) | (month << 5) | day; }
// The division drops an odd second: 59 is stored as 29 and reads back as 58.
constexpr std::uint16_t timeWord(int hour, int minute, int second) { return (hour << 11) | (minute << 5) | (second / 2); }

TEST(DosStamps, EncodeLocalModificationTimeWithClamping) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::uint16_t date, time;
  };
  // The first row uses literal words, so it does not rely on the helpers above: 15 << 9 is 0x1E00,
  // 3 << 5 is 0x60, and with day 7 that makes 0x1E67. A moment out of range is clamped as a whole:
  // noon in 1975 becomes midnight on 1 January 1980 and does not keep its hour.
  const Case cases[] = {
      {1995, 3, 7, 8, 5, 4, 0x1E67, 0x40A2},
      {1995, 3, 7, 8, 5, 5, dateWord(1995, 3, 7), timeWord(8, 5, 4)},  // two-second steps
      {1980, 1, 1, 0, 0, 0, dateWord(1980, 1, 1), timeWord(0, 0, 0)},
      {2107, 12, 31, 23, 59, 59, dateWord(2107, 12, 31), timeWord(23, 59, 58)},
      {1975, 6, 15, 12, 30, 0, dateWord(1980, 1, 1), timeWord(0, 0, 0)},
      {1979, 12, 31, 23, 59, 59, dateWord(1980, 1, 1), timeWord(0, 0, 0)},
      {2108, 1, 1, 0, 0, 0, dateWord(2107, 12, 31), timeWord(23, 59, 58)},
      {2150, 7, 4, 10, 0, 0, dateWord(2107, 12, 31), timeWord(23, 59, 58)},
  };
  TempDir dir;
  dir.write("PACKET.QWK", "data");
  for (const Case& c : cases) {
    ASSERT_TRUE(host_testing::setModificationTime(dir.file("PACKET.QWK"), c.year, c.month, c.day, c.hour, c.minute,
                                                  c.second));
    int handle = host::openForReading(dir.file("packet.qwk"));
    ASSERT_GE(handle, 0);
    std::uint16_t date = 0, time = 0;
    EXPECT_EQ(host::getHandleStamp(handle, date, time), 0);
    EXPECT_EQ(date, c.date) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(time, c.time) << c.hour << ":" << c.minute << ":" << c.second;
    host::closeHandle(handle);
  }
}

TEST(DosStamps, SetThroughHandleSurvivesClose) {
  TempDir dir;
  int handle = host::createFile(dir.file("COPY.QWK"), 0);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(host::writeHandle(handle, "abc", 3), 3);
  // The stamp is set after the data, since a later write would move the modification time again.
  // It is compared after the close, which must leave it alone.
  EXPECT_EQ(host::setHandleStamp(handle, 0x1E67, 0x40A2), 0);
  EXPECT_EQ(host::closeHandle(handle), 0);
  EXPECT_EQ(host_testing::modificationTime(dir.file("COPY.QWK")), host_testing::localTime(1995, 3, 7, 8, 5, 4));

  FILE* stream = host::openStream(dir.file("copy.qwk"), "rb");
  ASSERT_NE(stream, nullptr);
  std::uint16_t date = 0, time = 0;
  EXPECT_EQ(host::getStreamStamp(stream, date, time), 0);
  EXPECT_EQ(date, 0x1E67);
  EXPECT_EQ(time, 0x40A2);
  EXPECT_EQ(host::streamFileSize(stream), 3);
  std::fclose(stream);
}

TEST(DosStamps, FailOnBadHandle) {
  std::uint16_t date, time;
  EXPECT_EQ(host::getHandleStamp(-1, date, time), -1);
  EXPECT_EQ(host::setHandleStamp(-1, 0x1E67, 0x40A2), -1);
}

}  // namespace
