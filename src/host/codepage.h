// Text in UTF-8, as the host's editors write it, and in code page 437, the
// character set of the packet's names.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The characters of code page 437's bytes 0x80 to 0xFF; bytes below are
// ASCII.
inline constexpr std::array<char32_t, 128> Cp437Characters{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The character of a code page 437 byte.
constexpr char32_t cp437Character(unsigned char byte) { return byte < 0x80 ? byte : Cp437Characters[byte - 0x80]; }

// The length of the well-formed UTF-8 sequence at the start of the text,
// with its code point; 0 when there is none there.
std::size_t decodeUtf8(std::string_view text, char32_t& code);

// The text's length without a sequence cut off at its end (a lead byte
// and fewer continuation bytes than it needs), as a field cut at 25 bytes
// or a line cut at 256 may end.
std::size_t withoutCutSequence(std::string_view text);

// Appends the code point in UTF-8.
void appendUtf8(std::string& text, char32_t code);

// Code page 437 text in UTF-8: every byte one character.
std::string cp437ToUtf8(std::string_view text);

// A name or text of a packet that is to stand in UTF-8: kept when it is
// well-formed UTF-8 (a sequence cut off at its end dropped), else read as
// code page 437, as a board that writes UTF-8 messages may write their
// names either way.
std::string asUtf8(std::string_view text);

// True when the text is well-formed UTF-8: no stray or missing
// continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF. ASCII text is UTF-8.
bool isUtf8(std::string_view text);

// True when the text holds a byte beyond ASCII (128 or above).
bool beyondAscii(std::string_view text);

// A conversion of UTF-8 text to code page 437.
struct Cp437Conversion {
  bool converted = false;  // every character had its code page 437 form
  std::string text;        // the converted bytes, when converted
  std::string lacking;     // else the first character without one, in UTF-8
  char32_t lackingCode = 0;
  bool unavailable = false;  // the system cannot convert to code page 437
};

// Converts with iconv. A sequence cut off at the end of the text (a long
// line read in pieces) is dropped; a malformed one counts as lacking.
Cp437Conversion convertToCp437(std::string_view utf8);

// True when the locale the environment names for the character set
// (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set. The program's
// own locale stays "C".
bool environmentLocaleIsUtf8();

}  // namespace host
