// Names compared in both character sets, case ignored.
#include "filter/name_match.h"

#include <algorithm>

#include "filter/pass_state.h"
#include "host/case_folding.h"
#include "qwk/control.h"

namespace {

// The 25 bytes without their trailing spaces.
std::string_view fieldText(const char* field) {
  // Only trailing spaces go, so a field of 25 spaces gives an empty view and a zero byte stays
  // part of the text.
  std::size_t length = NameLength;
  while (length > 0 && field[length - 1] == ' ') --length;
  return std::string_view(field, length);
}

}  // namespace

NameKey keyOf(const NameForms& name) {
  NameKey key;
  key.inCp437 = name.inCp437;
  for (int i = 0; i < NameLength; ++i) key.cp437Folded[i] = static_cast<char>(host::foldCp437(name.cp437[i]));
  // A longer name is cut by bytes, which can split its last character just as a 25-byte header
  // field would.
  key.utf8Field.fill(' ');
  std::copy_n(name.utf8.begin(), std::min<std::size_t>(name.utf8.size(), NameLength), key.utf8Field.begin());
  // The padding counts as ASCII too: BOB gives 25, while JOSÉ gives 3.
  while (key.asciiLead < NameLength && static_cast<unsigned char>(key.utf8Field[key.asciiLead]) < 0x80)
    ++key.asciiLead;
  key.utf8 = name.utf8;
  return key;
}

void prepareNames() {
  // The clamped counts keep both loops, and findName later, within the arrays.
  PassNames& names = passState.names;
  names.twitCount = std::clamp(Options.TwitCount, 0, MaxListEntries);
  for (int i = 0; i < names.twitCount; ++i) names.twits[i] = keyOf(Options.TwitList[i]);
  names.aliasCount = std::clamp(Options.AliasCount, 0, MaxListEntries);
  for (int i = 0; i < names.aliasCount; ++i) names.aliases[i] = keyOf(Options.AliasList[i]);
  names.user = keyOf(UserNameForms);
}

MessageNames namesOf(const MessageHeader& header, const MessageFacts& facts) {
  // These two point into the header itself, so it must outlive the result, and a To field
  // rewritten later shows through.
  MessageNames names{fieldOf(header, HeaderField::From), fieldOf(header, HeaderField::To), {}, {}};
  if (facts.utf8) {
    names.fullFrom = facts.sender;
    names.fullTo = facts.to;
  }
  return names;
}

// Compares all 25 bytes in code page 437 first, then the trimmed UTF-8 forms. Against JOSÉ, JOHN
// differs at byte 2, inside the ASCII lead of 3, and fails at once; JOSE differs at 3 and goes on
// to the UTF-8 comparison.
bool fieldMatchesFully(const NameKey& name, const unsigned char* field) {
  int differs = 0;
  if (name.inCp437) {
    while (differs < NameLength && host::foldCp437(field[differs]) ==
                                       static_cast<unsigned char>(name.cp437Folded[differs]))
      ++differs;
    // Past this return differs is below 25, which keeps the range read below inside the field.
    if (differs == NameLength) return true;
  }
  // Up to the first difference both are ASCII, and there the UTF-8 forms
  // differ as the code page 437 ones do.
  if (name.inCp437 && differs < name.asciiLead &&
      std::all_of(field, field + differs + 1, [](unsigned char c) { return c < 0x80; }))
    return false;
  const std::string_view text = fieldText(reinterpret_cast<const char*>(field));
  return host::equalFoldedUtf8(fieldText(name.utf8Field.data()), text);
}

bool fullNameMatches(const NameKey& name, std::string_view full) { return host::equalFoldedUtf8(name.utf8, full); }

int findName(const std::array<NameKey, MaxListEntries>& list, int count, const MessageNames& message) {
  // The lowest index wins when several names match.
  for (int i = 0; i < count; ++i)
    if (namesSender(list[i], message) || namesAddressee(list[i], message)) return i;
  return -1;
}
