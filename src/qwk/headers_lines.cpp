// The lines and sections of HEADERS.DAT and VOTING.DAT.
#include "qwk/headers_lines.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Cuts buffered input into lines and picks section names, places and keys out of them. Callers
// read with readHeadersLine, try sectionName and placeNamed on the text, and give other lines to
// splitKeyLine. Text, names and keys are views into the caller's buffer, so the next read into it
// overwrites them.
constexpr std::string_view lineEndOf(int first, bool thenLf) {
  if (first == '\n') return "\n";
  return thenLf ? "\r\n" : "\r";
}

bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// After the first byte of a line end: an LF after a CR belongs to it.
std::string_view takeLineEnd(host::BufferedFile& input, int first) {
  // The CR must already be skipped, so that the peek sees the byte after it.
  const bool thenLf = first == '\r' && input.peekByte() == '\n';
  if (thenLf) input.skip(1);
  return lineEndOf(first, thenLf);
}

}  // namespace

// The buffer is searched, not read byte by byte.
LineRead readHeadersLine(host::BufferedFile& input, char* into, HeadersLine& line) {
  std::size_t length = 0;
  for (;;) {
    std::size_t available;
    const unsigned char* bytes = input.buffered(available);
    // A last line without a line end still counts; the call after it gives NoMore.
    if (!bytes) {
      line = {std::string_view(into, length), {}};
      return length > 0 ? LineRead::Taken : LineRead::NoMore;
    }
    const unsigned char* stop = std::find_if(bytes, bytes + available, isLineEnd);
    auto taken = static_cast<std::size_t>(stop - bytes);
    // Checked before the copy and before any skip: with 65000 bytes held, 536 more fit and 537 do
    // not.
    if (taken > HeadersLineLimit - length) return LineRead::TooLong;
    std::memcpy(into + length, bytes, taken);
    length += taken;
    if (stop == bytes + available) {
      input.skip(taken);
      continue;
    }
    const int first = *stop;
    input.skip(taken + 1);
    line = {std::string_view(into, length), takeLineEnd(input, first)};
    return LineRead::Taken;
  }
}

void skipHeadersLine(host::BufferedFile& input) {
  for (;;) {
    std::size_t available;
    const unsigned char* bytes = input.buffered(available);
    if (!bytes) return;
    const unsigned char* stop = std::find_if(bytes, bytes + available, isLineEnd);
    if (stop == bytes + available) {
      input.skip(available);
      continue;
    }
    const int first = *stop;
    input.skip(static_cast<std::size_t>(stop - bytes) + 1);
    takeLineEnd(input, first);
    return;
  }
}

std::string_view sectionName(std::string_view text) {
  // "[]" gives an empty name with a non-null pointer, so it still counts as a header.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return {};
  return text.substr(1, text.size() - 2);
}

std::int64_t placeNamed(std::string_view name) {
  if (name.empty() || name.size() > 8) return -1;
  // from_chars would stop quietly at a bad character and take "7fxy" as 7f.
  for (char c : name)
    if (!isHexDigit(c)) return -1;
  std::uint32_t value = 0;
  std::from_chars(name.data(), name.data() + name.size(), value, 16);
  // Widened from unsigned, so "ffffffff" is 4294967295 and not -1.
  return value;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool splitKeyLine(std::string_view text, std::string_view& key, std::size_t& valueAt) {
  if (text.empty() || isBlank(text.front())) return false;
  // The earlier sign wins: "To: a=b" has the key "To" and valueAt 4.
  const std::size_t sign = text.find_first_of(":=");
  if (sign == std::string_view::npos) return false;
  key = text.substr(0, sign);
  while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
  valueAt = sign + 1;
  while (valueAt < text.size() && isBlank(text[valueAt])) ++valueAt;
  return true;
}
