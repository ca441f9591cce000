// UTF-8 and code page 437.
#include "host/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>

#include "host/names.h"

namespace host {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of the text, with its
// code point; 0 when there is none.
std::size_t decodeUtf8(std::string_view text, char32_t& code) {
  if (text.empty()) return 0;
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  char32_t smallest;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, smallest = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < smallest || surrogate || code > 0x10FFFF) return 0;
  return length;
}

// Closes the conversion descriptor when it goes.
class Converter {
 public:
  Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
  ~Converter() {
    if (ready()) iconv_close(descriptor_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ready() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t descriptor() const { return descriptor_; }

 private:
  iconv_t descriptor_;
};

}  // namespace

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
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

Cp437Conversion convertToCp437(std::string_view utf8) {
  Cp437Conversion result;
  Converter converter("CP437", "UTF-8");
  if (!converter.ready()) {
    result.unavailable = true;
    return result;
  }
  // Every character becomes one byte, never more than it took in UTF-8.
  std::string output(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  if (iconv(converter.descriptor(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) &&
      errno != EINVAL) {
    std::string_view rest = utf8.substr(utf8.size() - inLeft);
    std::size_t length = decodeUtf8(rest, result.lackingCode);
    result.lacking = rest.substr(0, length == 0 ? 1 : length);
    if (length == 0) result.lackingCode = static_cast<unsigned char>(rest[0]);
    return result;
  }
  output.resize(output.size() - outLeft);
  result.converted = true;
  result.text = std::move(output);
  return result;
}

namespace {

// The UTF-8 form of each byte from 128 on, as code page 437 has it.
std::array<std::string, 128> cp437UpperHalf() {
  std::array<std::string, 128> table;
  Converter converter("UTF-8", "CP437");
  for (std::size_t i = 0; i < table.size(); ++i) {
    char byte = static_cast<char>(0x80 + i);
    table[i] = std::string(1, byte);
    if (!converter.ready()) continue;
    char out[8];
    char* in = &byte;
    std::size_t inLeft = 1;
    char* put = out;
    std::size_t outLeft = sizeof out;
    if (iconv(converter.descriptor(), &in, &inLeft, &put, &outLeft) != static_cast<std::size_t>(-1))
      table[i] = std::string(out, sizeof out - outLeft);
  }
  return table;
}

bool namesUtf8(std::string_view codeset) {
  std::string letters;
  for (char c : codeset)
    if (c != '-' && c != '_') letters += lowerAscii(c);
  return letters == "utf8";
}

}  // namespace

std::string cp437ToUtf8(std::string_view text) {
  static const std::array<std::string, 128> upperHalf = cp437UpperHalf();
  std::string converted;
  converted.reserve(text.size() * 2);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      converted += c;
    else
      converted += upperHalf[byte - 0x80];
  }
  return converted;
}

bool environmentLocaleIsUtf8() {
  locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (environment == static_cast<locale_t>(0)) return false;
  bool utf8 = namesUtf8(nl_langinfo_l(CODESET, environment));
  freelocale(environment);
  return utf8;
}

}  // namespace host
