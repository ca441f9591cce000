// The layout of MESSAGES.DAT: 128-byte blocks, the message header's fields,
// and the text form of its block count.
#pragma once
#include <array>
#include <cstdint>

constexpr int BlockSize = 128;
constexpr unsigned char LineEnd = 0xE3;  // ends a line of message text

// The character set of a message's text. Code page 437, as QWK has it:
// 0xE3 ends a line (so does LF, as today's boards also write). UTF-8, as a
// board marks a message in HEADERS.DAT (headers_facts.h): only LF ends a
// line, and 0xE3 is a lead byte of Japanese and Chinese text.
enum class Charset : unsigned char { Cp437, Utf8 };

// The 128-byte header block of a message (and the packet's first block).
using MessageHeader = std::array<unsigned char, BlockSize>;

struct HeaderFieldSpan {
  int offset;
  int width;
};

// The header's fields; nothing else in the program repeats these numbers.
namespace HeaderField {
constexpr HeaderFieldSpan Status{0, 1};        // '*' or '+': private
constexpr HeaderFieldSpan Number{1, 7};        // message number, decimal text
constexpr HeaderFieldSpan DateTime{8, 13};     // carried unchanged
constexpr HeaderFieldSpan To{21, 25};          // addressee
constexpr HeaderFieldSpan From{46, 25};        // sender
constexpr HeaderFieldSpan Subject{71, 25};     // subject
constexpr HeaderFieldSpan Password{96, 20};    // password and reference, unchanged
constexpr HeaderFieldSpan BlockCount{116, 6};  // blocks of the message, header included
constexpr HeaderFieldSpan Active{122, 1};      // carried unchanged
constexpr HeaderFieldSpan Conference{123, 2};  // 16-bit little-endian
constexpr HeaderFieldSpan Trailer{125, 3};     // logical number and tag, unchanged
}  // namespace HeaderField

constexpr int NameLength = HeaderField::To.width;  // 25

inline unsigned char* fieldOf(MessageHeader& header, HeaderFieldSpan field) {
  return header.data() + field.offset;
}
inline const unsigned char* fieldOf(const MessageHeader& header, HeaderFieldSpan field) {
  return header.data() + field.offset;
}

// Reads a decimal text field as C's atol does (leading white space, a sign,
// digits; 0 without digits), saturating instead of overflowing.
std::int32_t readDecimalField(const unsigned char* text, int width);

// The block count field read as a signed number.
std::int32_t readBlockCount(const MessageHeader& header);

// Writes count left-aligned in the six-character field, space filled.
// False when it needs more than six characters (the field is then unchanged).
bool writeBlockCount(MessageHeader& header, std::int32_t count);

std::uint16_t conferenceNumber(const MessageHeader& header);

// Two 25-byte name fields are equal when every byte matches after mapping
// ASCII a-z to A-Z on both sides.
bool namesEqual(const unsigned char* a, const char* b);
bool namesEqual(const unsigned char* a, const unsigned char* b);
