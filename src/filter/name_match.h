// The comparison of names that the twit, personal, alias and Stripmine
// tests make: a name matches a message's sender (addressee) when it
// matches its 25-byte field in code page 437 or in UTF-8, or, for a UTF-8
// message, the whole name HEADERS.DAT gives. Case is ignored throughout:
// code page 437's letter pairs and Unicode's simple case folding
// (host/case_folding.h).
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "config/options.h"
#include "host/names.h"
#include "qwk/headers_facts.h"
#include "qwk/message_layout.h"

// A name made ready once for the comparisons of every message.
struct NameKey {
  NameField cp437Folded{};  // its code page 437 form, every byte through foldCp437
  bool inCp437 = false;
  NameField utf8Field{};  // its UTF-8 form as a 25-byte field: cut at 25 bytes, space filled
  int asciiLead = 0;      // how many of utf8Field's first bytes are ASCII
  std::string utf8;       // its UTF-8 form whole
};

NameKey keyOf(const NameForms& name);

// The names of the pass: the twits, the aliases and the user, from
// Options and UserNameForms.
struct PassNames {
  std::array<NameKey, MaxListEntries> twits;
  int twitCount = 0;
  std::array<NameKey, MaxListEntries> aliases;
  int aliasCount = 0;
  NameKey user;
};

// Sets passState.names from the settings in force (at the start of a pass).
void prepareNames();

// A message's names as the tests see them.
struct MessageNames {
  const unsigned char* from;  // the 25-byte fields of its header
  const unsigned char* to;
  // A UTF-8 message's Sender and To of HEADERS.DAT; empty for none (and a
  // readdressed message's To is no longer its addressee).
  std::string_view fullFrom;
  std::string_view fullTo;
};

// The names of the message with this header and the facts of its section.
MessageNames namesOf(const MessageHeader& header, const MessageFacts& facts = {});

// The 25-byte field matches the name in code page 437 or in UTF-8.
bool fieldMatchesFully(const NameKey& name, const unsigned char* field);
inline bool fieldMatches(const NameKey& name, const unsigned char* field) {
  // Most fields differ from a name in their first letter, in ASCII: that
  // settles it for both character sets at once (foldCp437 gives the
  // capital there).
  if (name.inCp437 && name.asciiLead > 0 && field[0] < 0x80 &&
      host::upperAscii(static_cast<char>(field[0])) != name.cp437Folded[0])
    return false;
  return fieldMatchesFully(name, field);
}

// The whole name of HEADERS.DAT matches the name.
bool fullNameMatches(const NameKey& name, std::string_view full);

inline bool namesSender(const NameKey& name, const MessageNames& message) {
  return fieldMatches(name, message.from) || (!message.fullFrom.empty() && fullNameMatches(name, message.fullFrom));
}
inline bool namesAddressee(const NameKey& name, const MessageNames& message) {
  return fieldMatches(name, message.to) || (!message.fullTo.empty() && fullNameMatches(name, message.fullTo));
}

// The index of the first name of the list that is the sender's or the
// addressee's, or -1.
int findName(const std::array<NameKey, MaxListEntries>& list, int count, const MessageNames& message);
