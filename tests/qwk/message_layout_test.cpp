/*
 * Checks the fixed-width header fields of a message: the block count kept as text, the two-byte
 * conference number, and the comparison of space-padded names. The tests build a header block with
 * the shared message builder, copy it into a MessageHeader, and reach single fields through
 * fieldOf. Block counts are tested in both directions, with writes compared byte for byte against
 * a copy taken beforehand. Each test builds its own headers, so they can run in any order.
 */
#include "qwk/message_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "support/message_builder.h"

namespace {

// Copies header.size() bytes whatever the length of the string, so block must hold at least a full
// header.
MessageHeader toHeader(const std::string& block) {
  MessageHeader header{};
  std::memcpy(header.data(), block.data(), header.size());
  return header;
}

// The raw copy after the builder has run puts exactly these bytes in the field, NULs included. It
// reads the field's full width, so a shorter string would be overrun.
MessageHeader headerWithCountField(const std::string& six) {
  testing_support::MessageSpec spec;
  spec.blockCountField = six;
  MessageHeader header = toHeader(testing_support::headerBlock(spec));
  std::memcpy(fieldOf(header, HeaderField::BlockCount), six.data(), HeaderField::BlockCount.width);
  return header;
}

// The explicit length keeps trailing spaces and NULs, so a comparison covers the whole field.
std::string countField(const MessageHeader& header) {
  return std::string(reinterpret_cast<const char*>(fieldOf(header, HeaderField::BlockCount)),
                     HeaderField::BlockCount.width);
}

TEST(BlockCount, ReadsTheFieldAsAtolDoes) {
  struct Case {
    std::string field;
    std::int32_t expected;
  };
  // Leading whitespace is skipped, one sign may follow, and digits count up to the first other
  // byte; without digits the result is 0. So "1 2   " gives 1, and "- 4   " gives 0 because a
  // space follows the sign. The split literal in the last row keeps \0 from absorbing the 3 and 4
  // as octal digits.
  const Case cases[] = {
      {"    12", 12},
      {"12    ", 12},
      {"7a    ", 7},
      {"      ", 0},
      {std::string(6, '\0'), 0},
      {"a12   ", 0},
      {"-3    ", -3},
      {"+5    ", 5},
      {"\t\n\v\f\r9", 9},
      {"999999", 999999},
      {"1 2   ", 1},
      {"- 4   ", 0},
      {std::string("12\0" "34 ", 6), 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readBlockCount(headerWithCountField(c.field)), c.expected) << '"' << c.field << '"';
  }
}

TEST(BlockCount, ReadingStopsAtTheFieldsEnd) {
  // The Active flag right after the field must not be read as a digit.
  MessageHeader header = headerWithCountField("    12");
  *fieldOf(header, HeaderField::Active) = '7';
  // Reading one byte too far would give 127.
  EXPECT_EQ(readBlockCount(header), 12);
}

TEST(DecimalField, SaturatesInsteadOfOverflowing) {
  struct Case {
    std::string text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    auto text = reinterpret_cast<const unsigned char*>(c.text.data());
    EXPECT_EQ(readDecimalField(text, static_cast<int>(c.text.size())), c.expected) << c.text;
  }
  // The length ends the number here, not a terminator: three of the eight digits give 123.
  EXPECT_EQ(readDecimalField(reinterpret_cast<const unsigned char*>("12345678"), 3), 123);
}

TEST(BlockCount, WritesLeftAlignedAndSpaceFilled) {
  struct Case {
    std::int32_t count;
    std::string field;
  };
  const Case cases[] = {{10, "10    "}, {2, "2     "}, {999999, "999999"}, {0, "0     "}};
  for (const auto& c : cases) {
    MessageHeader header = headerWithCountField("9     ");
    MessageHeader before = header;
    ASSERT_TRUE(writeBlockCount(header, c.count)) << c.count;
    EXPECT_EQ(countField(header), c.field);
    // Nothing outside the field moves.
    std::memcpy(fieldOf(header, HeaderField::BlockCount), fieldOf(before, HeaderField::BlockCount),
                HeaderField::BlockCount.width);
    // The old field has just been copied back, so any difference left is a byte changed elsewhere
    // in the header.
    EXPECT_EQ(header, before);
  }
}

TEST(BlockCount, RefusesSevenDigits) {
  // -100000 has six digits, but its sign makes it seven characters. A refused count must leave the
  // old "9     " in place.
  for (std::int32_t count : {1000000, INT32_MAX, -100000}) {
    MessageHeader header = headerWithCountField("9     ");
    MessageHeader before = header;
    EXPECT_FALSE(writeBlockCount(header, count)) << count;
    EXPECT_EQ(header, before);
  }
}

TEST(ConferenceNumber, IsLittleEndianUnsigned) {
  // 40000 and 65535 lie beyond the signed 16-bit range; read as signed, 40000 would become -25536.
  for (std::uint16_t number : {0, 1, 300, 1234, 40000, 65535}) {
    testing_support::MessageSpec spec;
    spec.conference = number;
    EXPECT_EQ(conferenceNumber(toHeader(testing_support::headerBlock(spec))), number);
  }
  // Setting the bytes by hand pins their order independently of the builder: 0x2C + 0x01 * 256 =
  // 44 + 256 = 300.
  MessageHeader header{};
  fieldOf(header, HeaderField::Conference)[0] = 0x2C;
  fieldOf(header, HeaderField::Conference)[1] = 0x01;
  EXPECT_EQ(conferenceNumber(header), 300);
}

// Pads with spaces to NameLength, and would cut a longer text. "ALL" and "ALL " therefore become
// the same field.
std::string name25(const std::string& text) {
  std::string field = text;
  field.resize(NameLength, ' ');
  return field;
}

TEST(NamesEqual, IgnoresOnlyTheCaseOfAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {name25("ALL"), name25("all"), true},
      {name25("Joe User"), name25("JOE USER"), true},
      {name25("zaphod z"), name25("ZAPHOD Z"), true},
      {name25("ALL"), name25("ALL "), true},
      {name25("ALL"), name25("ALLX"), false},
      {name25("Joe User"), name25("Joe  User"), false},
      {name25("[x]"), name25("{x}"), false},  // differ by 0x20 but are no letters
      {name25("@home"), name25("`home"), false},
      {name25("caf\x82"), name25("CAF\x90"), false},  // no mapping beyond ASCII
      {name25("\xE4"), name25("\xC4"), false},
      {name25("AB") , std::string("AB\0" "X", 4) + std::string(21, ' '), false},  // no stop at NUL
      {std::string("AB\0" "x", 4) + std::string(21, ' '), std::string("AB\0" "X", 4) + std::string(21, ' '), true},
      {std::string(24, ' ') + "a", std::string(24, ' ') + "B", false},  // the last byte counts
  };
  for (const auto& c : cases) {
    auto a = reinterpret_cast<const unsigned char*>(c.a.data());
    auto b = reinterpret_cast<const unsigned char*>(c.b.data());
    EXPECT_EQ(namesEqual(a, b), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
    // Swapped arguments must give the same answer, so a case mapping applied to one side only
    // would show.
    EXPECT_EQ(namesEqual(b, a), c.equal) << '"' << c.b << "\" \"" << c.a << '"';
    EXPECT_EQ(namesEqual(a, c.b.data()), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
  }
}

}  // namespace
