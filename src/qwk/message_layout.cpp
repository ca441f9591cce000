// The message header's fields: block count text, conference number, names.
#include "qwk/message_layout.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "host/names.h"

namespace {

// The white space C's atol passes over.
bool isCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::int32_t readDecimalField(const unsigned char* text, int width) {
  // A terminated copy, so the reading stops at the field's end.
  std::array<unsigned char, 32> scratch{};
  int length = width < 0 ? 0 : width;
  // Stopping at 31 bytes leaves the last zero of scratch in place, and that zero ends both loops
  // below.
  if (length > static_cast<int>(scratch.size()) - 1) length = static_cast<int>(scratch.size()) - 1;
  std::memcpy(scratch.data(), text, static_cast<std::size_t>(length));

  const unsigned char* p = scratch.data();
  while (isCSpace(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;

  // The 64-bit value never exceeds 2147483648 before a step, so times ten plus a digit cannot
  // overflow. Keeping limit + 1 lets "-2147483648" come out exact, while the same digits unsigned
  // give 2147483647.
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit + 1) value = limit + 1;  // saturate; the sign decides below
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value > limit ? limit : value);
}

std::int32_t readBlockCount(const MessageHeader& header) {
  return readDecimalField(fieldOf(header, HeaderField::BlockCount), HeaderField::BlockCount.width);
}

bool writeBlockCount(MessageHeader& header, std::int32_t count) {
  constexpr int width = HeaderField::BlockCount.width;
  std::array<char, 16> text{};
  // Padding makes a short count exactly six characters, 12 becoming "12" and four spaces; 1000000
  // gives length 7 and is refused before the header is touched.
  int length = std::snprintf(text.data(), text.size(), "%-*ld", width, static_cast<long>(count));
  if (length != width) return false;
  // Copies without the terminating zero, which would land on the Active field at offset 122.
  std::memcpy(fieldOf(header, HeaderField::BlockCount), text.data(), width);
  return true;
}

std::uint16_t conferenceNumber(const MessageHeader& header) {
  const unsigned char* field = fieldOf(header, HeaderField::Conference);
  // Low byte first: 0x34 0x12 gives 0x1234, conference 4660.
  return static_cast<std::uint16_t>(field[0] | (field[1] << 8));
}

bool namesEqual(const unsigned char* a, const unsigned char* b) {
  return host::equalIgnoringCase(std::string_view(reinterpret_cast<const char*>(a), NameLength),
                                 std::string_view(reinterpret_cast<const char*>(b), NameLength));
}

// b needs 25 readable bytes, padded like the field; a shorter C string will not do.
bool namesEqual(const unsigned char* a, const char* b) {
  return namesEqual(a, reinterpret_cast<const unsigned char*>(b));
}
