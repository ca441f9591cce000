// UTF-8 and code page 437.
#include "host/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <algorithm>
#include <cerrno>

#include "host/names.h"

namespace host {
namespace {

// Closes the conversion descriptor when it goes.
class Converter {
 public:
  // iconv_open takes the target first, then the source. On failure it returns -1 cast to iconv_t,
  // which ready() tests for.
  Converter() : descriptor_(iconv_open("CP437", "UTF-8")) {}
  ~Converter() {
    if (ready()) iconv_close(descriptor_);
  }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ready() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t descriptor() const { return descriptor_; }

 private:
  iconv_t descriptor_;
};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes a sequence with this lead byte takes; 0 for a byte that leads none.
std::size_t sequenceLength(unsigned char lead) {
  // The value ranges are left to decodeUtf8: 0xC0 passes here as a two-byte lead although it only
  // begins overlong forms. Continuation bytes and 0xF8 to 0xFF give 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::size_t decodeUtf8(std::string_view text, char32_t& code) {
  if (text.empty()) return 0;
  auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = sequenceLength(lead);
  if (length == 1) {
    code = lead;
    return 1;
  }
  if (length == 0 || text.size() < length) return 0;
  // Both tables are indexed by the sequence's length. A code point below Smallest would have
  // fitted a shorter sequence: C0 80 decodes to 0, below 0x80, and is refused.
  static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr unsigned char LeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  // The caller's code is written before the sequence is known to be good, so it means nothing when
  // 0 is returned.
  code = lead & LeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return 0;
    // For C3 9C the lead leaves 0x03, and (0x03 << 6) | 0x1C gives 0xDC.
    code = (code << 6) | (byte & 0x3F);
  }
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < Smallest[length] || surrogate || code > 0x10FFFF) return 0;
  return length;
}

std::size_t withoutCutSequence(std::string_view text) {
  // A cut sequence is a lead byte among the last three bytes with fewer
  // continuation bytes after it than it needs.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if (isContinuation(byte)) continue;
    std::size_t needed = sequenceLength(byte);
    // In a text ending in E2 82, the lead is found at back 2 but needs 3 bytes, so both go. A byte
    // that leads nothing needs 0, and the text is kept whole.
    return needed > back ? text.size() - back : text.size();
  }
  return text.size();
}

// The code point isn't checked: surrogates and values above U+10FFFF would be encoded too. 0x2592
// takes the three-byte branch and gives E2 96 92.
void appendUtf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string cp437ToUtf8(std::string_view text) {
  std::string utf8;
  // Only a lower bound, as characters beyond ASCII take two or three bytes.
  utf8.reserve(text.size());
  for (char c : text) appendUtf8(utf8, cp437Character(static_cast<unsigned char>(c)));
  return utf8;
}

std::string asUtf8(std::string_view text) {
  std::string_view whole = text.substr(0, withoutCutSequence(text));
  if (isUtf8(whole)) return std::string(whole);
  // Converts the full text, not the shortened one: in code page 437 the bytes at the end are
  // characters of their own.
  return cp437ToUtf8(text);
}

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t code;
    std::size_t length = decodeUtf8(text, code);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

bool beyondAscii(std::string_view text) {
  // Plain char may be signed, and then no byte would compare as 0x80 or more.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

Cp437Conversion convertToCp437(std::string_view utf8) {
  Cp437Conversion result;
  Converter converter;
  if (!converter.ready()) {
    result.unavailable = true;
    return result;
  }
  // Every character becomes one byte, never more than it took in UTF-8.
  std::string output(utf8.size(), '\0');
  // iconv's parameter isn't const, though it leaves the input bytes alone.
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  // iconv stops with in and inLeft at the sequence it couldn't convert. EINVAL means an incomplete
  // sequence at the end, so what was converted before it counts as the result.
  if (iconv(converter.descriptor(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) &&
      errno != EINVAL) {
    std::string_view rest = utf8.substr(utf8.size() - inLeft);
    std::size_t length = decodeUtf8(rest, result.lackingCode);
    result.lacking = rest.substr(0, length == 0 ? 1 : length);
    // For a malformed sequence, lacking holds its first byte alone and lackingCode that byte's
    // value, not a code point.
    if (length == 0) result.lackingCode = static_cast<unsigned char>(rest[0]);
    return result;
  }
  // Cuts off the unused tail: the two bytes C3 9C become the one byte 9A, leaving outLeft at 1.
  output.resize(output.size() - outLeft);
  result.converted = true;
  result.text = std::move(output);
  return result;
}

namespace {

// Spellings differ between systems, so "UTF-8" and "utf8" must both match.
bool namesUtf8(std::string_view codeset) {
  std::string letters;
  for (char c : codeset)
    if (c != '-' && c != '_') letters += lowerAscii(c);
  return letters == "utf8";
}

}  // namespace

bool environmentLocaleIsUtf8() {
  // The empty name makes newlocale consult the environment. A locale that isn't installed gives 0
  // and counts as not UTF-8.
  locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (environment == static_cast<locale_t>(0)) return false;
  // The codeset string belongs to the locale object, so it's compared before freelocale.
  bool utf8 = namesUtf8(nl_langinfo_l(CODESET, environment));
  freelocale(environment);
  return utf8;
}

}  // namespace host
