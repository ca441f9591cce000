// The keywords of the configuration file and the rules for their values.
#include "config/settings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "config/options.h"
#include "host/codepage.h"
#include "host/console.h"
#include "host/names.h"

namespace {

constexpr char InvalidParameter[] = "Invalid parameter (%s) in configuration file - aborted\r\n";
constexpr char FlagRejected[] = "%s must be Y(es) or N(o)\r\n";
constexpr char LogRejected[] = "Log must be N(one), O(verwrite) or A(ppend)\r\n";
constexpr char DuplicatesRejected[] = "Duplicates must be I(gnore) or K(ill)\r\n";
constexpr char LogfileRejected[] = "Invalid path specified for Logfile\r\n";
constexpr char HighlightRejected[] = "Highlight must be a decimal value in the range 0 to 254\r\n";
constexpr char PacktypeRejected[] = "Packtype must be x, n, f, s or 0 or blank\r\n";
constexpr char StripmineRejected[] = "Stripmine must be N(one), F(rom), T(o) or B(oth)\r\n";
constexpr char ListFull[] = "%s list is full - Maximum of %d entries\r\n";
constexpr char LacksCharacter[] = "%s holds the character %s (U+%04X), which code page 437 lacks - aborted\r\n";
constexpr char NoConversion[] = "UTF-8 cannot be converted to code page 437 on this system - aborted\r\n";

constexpr int HighestHighlight = 254;

// The first character of the whole value upper-cased; NUL for an empty one.
char upperFirst(char* value) {
  // The whole value changes in place, but the callers go by its first letter: "yes" becomes "YES"
  // and counts as Y.
  for (char* c = value; *c; ++c) *c = host::upperAscii(*c);
  return value[0];
}

template <bool RunOptions::*Flag>
void storeFlag(const char* keyword, char* value, bool) {
  switch (upperFirst(value)) {
    case 'Y': Options.*Flag = true; break;
    case 'N': Options.*Flag = false; break;
    default: host::abortRun(FlagRejected, keyword);
  }
}

void storeLog(const char*, char* value, bool) {
  switch (upperFirst(value)) {
    case 'N': Options.Log = LogNone; break;
    case 'O': Options.Log = LogOverwrite; break;
    case 'A': Options.Log = LogAppend; break;
    default: host::abortRun("%s", LogRejected);
  }
}

void storeDuplicates(const char*, char* value, bool) {
  switch (upperFirst(value)) {
    case 'I': Options.Duplicates = DuplicatesIgnore; break;
    case 'K': Options.Duplicates = DuplicatesKill; break;
    default: host::abortRun("%s", DuplicatesRejected);
  }
}

void storeLogfile(const char*, char* value, bool) {
  std::string_view path = value;
  if (path.empty()) return;
  if (path.size() > LogfileLength) host::abortRun("%s", LogfileRejected);
  std::fill(Options.Logfile.begin(), Options.Logfile.end(), '\0');
  std::copy(path.begin(), path.end(), Options.Logfile.begin());
}

// A leading decimal integer, optionally signed, read as strtol reads it,
// with anything after it ignored. The magnitude stops growing once it is out
// of range, so a long number never wraps round into the range.
void storeHighlight(const char*, char* value, bool) {
  const char* c = value;
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  if (*c < '0' || *c > '9') host::abortRun("%s", HighlightRejected);
  long long magnitude = 0;
  for (; *c >= '0' && *c <= '9'; ++c)
    if (magnitude <= HighestHighlight) magnitude = magnitude * 10 + (*c - '0');
  if (magnitude > HighestHighlight || (negative && magnitude != 0)) host::abortRun("%s", HighlightRejected);
  Options.Highlight = static_cast<unsigned char>(magnitude);
}

void storePacktype(const char*, char* value, bool) {
  char letter = host::lowerAscii(value[0]);
  if (letter != '\0' && !std::strchr("xnfs0", letter)) host::abortRun("%s", PacktypeRejected);
  Options.Packtype = letter;
}

void storeStripmine(const char*, char* value, bool) {
  switch (host::lowerAscii(value[0])) {
    case '\0':
    case 'n': Options.Stripmine = 0; break;
    case 'f': Options.Stripmine = StripmineFrom; break;
    case 't': Options.Stripmine = StripmineTo; break;
    case 'b': Options.Stripmine = StripmineFrom | StripmineTo; break;
    default: host::abortRun("%s", StripmineRejected);
  }
}

// The text as typed in a UTF-8 editor, converted to the code page 437
// bytes that the packet holds; ends the run when the system cannot convert.
host::Cp437Conversion convertOrStop(const char* value) {
  host::Cp437Conversion conversion = host::convertToCp437(value);
  if (conversion.unavailable) host::abortRun("%s", NoConversion);
  return conversion;
}

// A name list entry, in both character sets. A name in UTF-8 whose
// characters code page 437 lacks is kept in UTF-8 alone: only UTF-8
// messages can name it.
template <std::array<NameForms, MaxListEntries> RunOptions::*List, int RunOptions::*Count>
void storeName(const char* keyword, char* value, bool fromUtf8) {
  std::string_view name = value;
  if (name.empty()) return;
  int& count = Options.*Count;
  if (count == MaxListEntries) host::abortRun(ListFull, keyword, MaxListEntries);
  (Options.*List)[count++] = fromUtf8 ? nameFromUtf8(name, convertOrStop(value)) : nameFromCp437(name);
}

// A header text typed in a UTF-8 editor becomes the code page 437 bytes
// that the packet holds; the value never grows.
void storeKeep(const char* keyword, char* value, bool fromUtf8) {
  std::string_view start = value;
  if (start.empty()) return;
  if (fromUtf8) {
    host::Cp437Conversion conversion = convertOrStop(value);
    if (!conversion.converted)
      host::abortRun(LacksCharacter, keyword, conversion.lacking.c_str(),
                     static_cast<unsigned>(conversion.lackingCode));
    std::memcpy(value, conversion.text.c_str(), conversion.text.size() + 1);
    start = value;
  }
  if (Options.KeepCount == MaxKeepEntries) host::abortRun(ListFull, keyword, MaxKeepEntries);
  auto& entry = Options.KeepList[Options.KeepCount++];
  start = start.substr(0, KeepEntryLength);
  std::fill(entry.begin(), entry.end(), '\0');
  std::copy(start.begin(), start.end(), entry.begin());
}

struct Keyword {
  const char* name;  // as messages spell it
  // Names and header texts are matched against the packet's bytes: they
  // are told whether the file is in UTF-8.
  void (*store)(const char* name, char* value, bool fromUtf8);
};

constexpr std::array<Keyword, 13> Keywords{{
    {"Backup", storeFlag<&RunOptions::Backup>},
    {"Ndxfiles", storeFlag<&RunOptions::Ndxfiles>},
    {"Readdress", storeFlag<&RunOptions::Readdress>},
    {"All2Conf", storeFlag<&RunOptions::All2Conf>},
    {"Log", storeLog},
    {"Duplicates", storeDuplicates},
    {"Logfile", storeLogfile},
    {"Highlight", storeHighlight},
    {"Packtype", storePacktype},
    {"Stripmine", storeStripmine},
    {"Alias", storeName<&RunOptions::AliasList, &RunOptions::AliasCount>},
    {"Keep", storeKeep},
    {"Twit", storeName<&RunOptions::TwitList, &RunOptions::TwitCount>},
}};

}  // namespace

void applySetting(const char* keyword, char* value, bool fromUtf8) {
  for (const Keyword& k : Keywords) {
    if (host::equalIgnoringCase(keyword, k.name)) {
      k.store(k.name, value, fromUtf8);
      return;
    }
  }
  host::abortRun(InvalidParameter, keyword);
}
