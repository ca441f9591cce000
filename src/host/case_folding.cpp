// Unicode's simple case folding, from a table of ranges.
#include "host/case_folding.h"

#include <array>
#include <cstdint>

#include "host/codepage.h"

namespace host {
namespace {

// first, first + stride, ... (count of them) fold to themselves plus delta.
struct FoldRange {
  char32_t first;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

constexpr FoldRange FoldRanges[] = {
#include "host/case_folding_table.inc"
};

constexpr char32_t foldWithTable(char32_t code) {
  // The last range that begins at or below the code point.
  std::size_t low = 0, high = std::size(FoldRanges);
  while (low < high) {
    std::size_t middle = (low + high) / 2;
    if (FoldRanges[middle].first <= code)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == 0) return code;
  const FoldRange& range = FoldRanges[low - 1];
  const char32_t offset = code - range.first;
  if (offset % range.stride != 0 || offset / range.stride >= range.count) return code;
  return static_cast<char32_t>(static_cast<std::int32_t>(code) + range.delta);
}

// Each byte stands for the first byte whose character folds alike.
constexpr std::array<unsigned char, 256> FoldTable = [] {
  std::array<char32_t, 256> folded{};
  for (int byte = 0; byte < 256; ++byte) folded[byte] = foldWithTable(cp437Character(static_cast<unsigned char>(byte)));
  std::array<unsigned char, 256> folds{};
  for (int byte = 0; byte < 256; ++byte) {
    int first = 0;
    while (folded[first] != folded[byte]) ++first;
    folds[byte] = static_cast<unsigned char>(first);
  }
  return folds;
}();

static_assert(foldWithTable(U'Z') == U'z' && foldWithTable(U'z') == U'z' && foldWithTable(U'\u00DC') == U'\u00FC');
static_assert(FoldTable['a'] == 'A' && FoldTable['A'] == 'A' && FoldTable[0x81] == FoldTable[0x9A]);

// A character, folded, or a byte that begins no well-formed sequence, as
// a value no character has.
constexpr char32_t NotACharacter = 0x110000;

char32_t nextFolded(std::string_view& text) {
  char32_t code;
  std::size_t length = decodeUtf8(text, code);
  if (length == 0) {
    code = NotACharacter + static_cast<unsigned char>(text[0]);
    length = 1;
  } else if (code >= 0x80) {
    code = foldWithTable(code);
  } else if (code >= 'A' && code <= 'Z') {
    code += 'a' - 'A';
  }
  text.remove_prefix(length);
  return code;
}

}  // namespace

const std::array<unsigned char, 256> Cp437Folds = FoldTable;

char32_t foldCase(char32_t code) { return foldWithTable(code); }


bool equalFoldedUtf8(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty())
    if (nextFolded(a) != nextFolded(b)) return false;
  return a.empty() && b.empty();
}

}  // namespace host
