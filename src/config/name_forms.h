// A name in both character sets of today's packets: code page 437, as the
// 25-byte fields of most messages hold it, and UTF-8, as the fields of a
// UTF-8 message and HEADERS.DAT may hold it.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "host/codepage.h"

// A 25-character name field, space filled and unterminated.
using NameField = std::array<char, 25>;

struct NameForms {
  NameField cp437{};     // cut at 25 bytes, space filled (meaningless without inCp437)
  bool inCp437 = false;  // code page 437 has every character of the name
  std::string utf8;      // the whole name, trailing spaces dropped
};

// A name given in code page 437 (or ASCII): its bytes, and each of them in
// UTF-8.
NameForms nameFromCp437(std::string_view name);

// A name given in UTF-8, with its conversion to code page 437
// (host::convertToCp437): without a code page 437 form where that lacks a
// character of it or the system could not convert.
NameForms nameFromUtf8(std::string_view name, const host::Cp437Conversion& conversion);
