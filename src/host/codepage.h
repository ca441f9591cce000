// Text in UTF-8, as the host's editors write it, and in code page 437, the
// character set of the packet's names.
#pragma once
#include <string>
#include <string_view>

namespace host {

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

// The text with each byte beyond ASCII read as code page 437 and written
// as UTF-8 (with iconv; a byte the system cannot convert stays as it is).
std::string cp437ToUtf8(std::string_view text);

// True when the locale the environment names for the character set
// (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set. The program's
// own locale stays "C".
bool environmentLocaleIsUtf8();

}  // namespace host
