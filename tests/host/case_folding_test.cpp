// Case folding: Unicode's simple folding, code page 437's letter pairs, and
// names compared in UTF-8.
#include "host/case_folding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/codepage.h"

namespace {

TEST(CaseFolding, FoldsAsCaseFoldingTxtsSimpleRowsSay) {
  struct Case {
    char32_t code;
    char32_t folded;
  };
  const Case cases[] = {
      {U'A', U'a'},           {U'z', U'z'},           {U'@', U'@'},
      {0x00DC, 0x00FC},       {0x00FC, 0x00FC},       {0x00DF, 0x00DF},  // sharp s: full folding only
      {0x0100, 0x0101},       {0x0101, 0x0101},       {0x012E, 0x012F},  // pairs of a stride of two
      {0x0130, 0x0130},       // I with a dot: no simple folding
      {0x017F, U's'},         {0x212A, U'k'},         {0x00B5, 0x03BC},  // long s, Kelvin, micro
      {0x03A3, 0x03C3},       {0x03C2, 0x03C3},       {0x0391, 0x03B1},  // final sigma, Greek capitals
      {0x0416, 0x0436},       {0x10A0, 0x2D00},       {0x1E9E, 0x00DF},  // Cyrillic, Georgian, capital sharp s
      {0x3042, 0x3042},       {0xFF21, 0xFF41},       {0x10400, 0x10428},
      {0x1E921, 0x1E943},     {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(host::foldCase(c.code), c.folded) << std::hex << static_cast<unsigned>(c.code);
}

TEST(CaseFolding, CodePage437PairsAreTheLettersThatFoldAlike) {
  std::set<std::pair<int, int>> pairs;
  for (int a = 0; a < 256; ++a)
    for (int b = a + 1; b < 256; ++b)
      if (host::foldCp437(static_cast<unsigned char>(a)) == host::foldCp437(static_cast<unsigned char>(b)))
        pairs.insert({a, b});
  std::set<std::pair<int, int>> expected;
  for (int c = 'A'; c <= 'Z'; ++c) expected.insert({c, c + 32});
  // Ç/ç, ü/Ü, é/É, ä/Ä, å/Å, æ/Æ, ö/Ö, ñ/Ñ, Σ/σ, Φ/φ.
  for (auto pair : {std::pair{0x80, 0x87}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92},
                    {0x94, 0x99}, {0xA4, 0xA5}, {0xE4, 0xE5}, {0xE8, 0xED}})
    expected.insert(pair);
  EXPECT_EQ(pairs, expected);
}

TEST(CaseFolding, Utf8TextsCompareCharacterByCharacter) {
  struct Case {
    const char* what;
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"ASCII case", "Loud Mouth", "LOUD mouth", true},
      {"umlauts", "J\xC3\xBCrgen M\xC3\xBCller", "J\xC3\x9CRGEN M\xC3\x9CLLER", true},
      {"Cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\xB8\xD0\x92\xD0\x90\xD0\x9D", true},
      {"Kelvin sign, one byte against three", "\xE2\x84\xAA" "arl", "karl", true},
      {"Japanese holds no case", "\xE3\x81\x82\xE3\x81\x84", "\xE3\x81\x82\xE3\x81\x84", true},
      {"another letter", "J\xC3\xBCrgen", "J\xC3\xB6rgen", false},
      {"longer", "Bob", "Bobby", false},
      {"bytes of no UTF-8 compare as bytes", "J\x81rgen", "J\x81RGEN", true},
      {"...and not folded", "J\x81rgen", "J\x9Argen", false},
      {"a cut sequence", "Fran\xC3", "FRAN\xC3", true},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::equalFoldedUtf8(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(host::equalFoldedUtf8(c.b, c.a), c.equal) << c.what;
  }
}

}  // namespace
