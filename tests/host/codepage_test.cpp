// UTF-8 recognised as it is defined, and converted to and from code page
// 437.
#include "host/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

TEST(CodePage, RecognisesWellFormedUtf8Only) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  };
  // Malformed rows each break one rule: C0 AF would decode to 2F, which fits in one byte; ED A0 80
  // to D800, a surrogate; F4 90 80 80 to 110000, one past the highest code point. The literal
  // before "b" is split because a hex escape takes every hex digit that follows it.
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
  // A sequence cut off at the end is dropped and still counts as converted, so "ab" plus C3 gives
  // "ab". The euro row holds two euro signs, yet one is expected back: the first stops the
  // conversion.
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
    // Checked before the rest, since the results mean nothing when no conversion could be made.
    ASSERT_FALSE(conversion.unavailable);
    EXPECT_EQ(conversion.converted, c.converted);
    EXPECT_EQ(c.converted ? conversion.text : conversion.lacking, c.result);
    EXPECT_EQ(conversion.lackingCode, c.lackingCode);
  }
}

// Every byte of code page 437 in UTF-8, against the system's iconv.
TEST(CodePage, EveryCodePage437ByteBecomesTheCharacterIconvGives) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  // iconv_open reports failure as -1 cast to the handle type, not as null.
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  for (int byte = 1; byte < 256; ++byte) {
    // iconv advances both pointers and lowers both counts, so they are set up afresh for each
    // byte. The output length is what was used of the 8 bytes: 9A becomes C3 9C, leaving 6, hence
    // 2.
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* from = in;
    char* to = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &from, &inLeft, &to, &outLeft), static_cast<std::size_t>(-1)) << byte;
    EXPECT_EQ(host::cp437ToUtf8(std::string(1, static_cast<char>(byte))), std::string(out, sizeof out - outLeft))
        << "byte " << byte;
  }
  iconv_close(converter);
  // The loop starts at 1, so the zero byte is tested here. The explicit length 2 keeps the string
  // from ending at it.
  EXPECT_EQ(host::cp437ToUtf8(std::string("\0x", 2)), std::string("\0x", 2));
}

TEST(CodePage, TextStandsInUtf8AsItIsOrReadAsCodePage437) {
  struct Case {
    const char* what;
    std::string text;
    std::string utf8;
  };
  // A cut sequence at the end doesn't turn the text into code page 437, but a broken one earlier
  // does: C3 before 28 makes the whole text read that way.
  const Case cases[] = {
      {"ASCII", "John Reader   ", "John Reader   "},
      {"UTF-8 kept", "J\xC3\xBCrgen M\xC3\xBCller", "J\xC3\xBCrgen M\xC3\xBCller"},
      {"UTF-8 cut in a character at the end", "Fran\xC3\xA7ois L\xC3", "Fran\xC3\xA7ois L"},
      {"a cut four-byte sequence", "ab\xF0\x9F\x98", "ab"},
      {"code page 437", "J\x81rgen M\x81ller", "J\xC3\xBCrgen M\xC3\xBCller"},
      {"code page 437 that is no UTF-8 in the middle", "\xC3\x28x", "\xE2\x94\x9C(x"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::asUtf8(c.text), c.utf8) << c.what;
}

TEST(CodePage, CutSequencesAreFoundAtTheEndOnly) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  // The result is the length to keep. A stray 80 or FF begins no sequence that could be completed,
  // so it stays counted.
  const Case cases[] = {
      {"", 0},           {"abc", 3},
      {"a\xC3", 1},      {"a\xC3\xBC", 3},
      {"\xE3\x81", 0},   {"\xE3\x81\x82", 3},
      {"\xF0\x9F\x98", 0}, {"\xF0\x9F\x98\x80", 4},
      {"a\x80", 2},      {"\xFF", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(host::withoutCutSequence(c.text), c.length) << c.text;
}

}  // namespace
