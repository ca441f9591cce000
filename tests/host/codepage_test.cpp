// UTF-8 recognised as it is defined, and converted to code page 437.
#include "host/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Overlong forms decode to a value that fits fewer bytes: C0 AF carries 0x2F, the slash, which has
// a one-byte form, so it must be refused although its bit pattern looks regular. F4 8F BF BF gives
// U+10FFFF and F4 90 80 80 gives U+110000, the two sides of the upper bound.
TEST(CodePage, RecognisesWellFormedUtf8Only) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"ASCII", "Twit = Loud Mouth\r\n", true},
      {"two, three and four bytes", "\xC3\x9C \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"code page 437", "J\x9ARGEN M\x9ALLER", false},
      {"stray continuation byte", "a\x80" "b", false},
      {"lead byte at the end", "abc\xC3", false},
      {"missing continuation", "\xE2\x82" "x", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host::isUtf8(c.text), c.utf8) << c.what;
}

TEST(CodePage, ConvertsToCodePage437OrNamesTheFirstCharacterItLacks) {
  struct Case {
    const char* what;
    std::string utf8;
    bool converted;
    std::string result;  // the converted text, or the lacking character
    char32_t lackingCode;
  };
  // A sequence cut off at the end counts as converted and its bytes are dropped. In the euro row
  // the ü before the sign has a place in the code page, so the reported character is the first
  // that lacks one: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
  const Case cases[] = {
      {"ASCII unchanged", "From: x", true, "From: x", 0},
      {"letters and signs", "\xC3\x9C\xC3\xA9\xC3\x9F\xC2\xBB\xE2\x96\x91", true, "\x9A\x82\xE1\xAF\xB0", 0},
      {"cut inside a character", "ab\xC3", true, "ab", 0},
      {"euro sign", "J\xC3\xBCrgen \xE2\x82\xAC\xE2\x82\xAC", false, "\xE2\x82\xAC", 0x20AC},
      {"emoji", "\xF0\x9F\x98\x80", false, "\xF0\x9F\x98\x80", 0x1F600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Cp437Conversion conversion = host::convertToCp437(c.utf8);
    ASSERT_FALSE(conversion.unavailable);
    EXPECT_EQ(conversion.converted, c.converted);
    // The expected result is compared with a different field depending on the outcome.
    EXPECT_EQ(c.converted ? conversion.text : conversion.lacking, c.result);
    EXPECT_EQ(conversion.lackingCode, c.lackingCode);
  }
}

}  // namespace
