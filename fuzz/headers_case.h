// One fuzzing case of the HEADERS.DAT and VOTING.DAT rewrites: the input is
// taken as either file. Each place that a section names (in hexadecimal) is
// made, by a hash of it, a kept message with a new place, a kept message
// readdressed to a name the hash gives (which may hold a line end, and then
// leaves the old one; a UTF-8 message's is written in UTF-8), a deleted
// one, or no message; the places go through the pass's own record
// (message_places.h). Each new file must be what a model written here,
// independently of the program, makes of the old one; a line over the
// limit must be refused with the message that names the file. The facts
// the pass reads of each place named (headers_facts.h) must be the model's
// too.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/message_places.h"
#include "filter/pass_state.h"
#include "fuzz_support.h"
#include "qwk/headers_facts.h"
#include "qwk/headers_file.h"

namespace fuzzing {
namespace headers {

struct Fate {
  std::int64_t place;       // new place, MessageDeleted or NoMessageThere
  std::string addressee;    // 25 bytes when readdressed, else empty
  bool utf8 = false;        // a UTF-8 message: its addressee goes out in UTF-8
};

// What the case makes of a place. Places past 2 GiB can hold no message:
// MESSAGES.DAT is smaller.
inline Fate fateOf(std::uint32_t place) {
  if (place > 0x7FFFFFFFu) return {NoMessageThere, {}};
  std::uint32_t h = place * 2654435761u;
  switch (h >> 30) {
    case 0:
      return {MessageDeleted, {}};
    case 1:
      return {NoMessageThere, {}};
    default:
      break;
  }
  Fate fate{(h >> 4) & 0x0FFFFFFF, {}};
  // Bit 7 alternates from one message place (a multiple of 128) to the next.
  if (((h >> 7) & 1) != 0) {
    // Names of 0 to 25 bytes with blanks inside, space filled, in code
    // page 437 (a u umlaut) or, now and then, UTF-8 (an e acute).
    static constexpr char Letters[] = "Main Board Chat of J\x81rgen Q. Ren\xC3\xA9 User ";
    std::size_t length = (h >> 8) % 26;
    for (std::size_t i = 0; i < length; ++i) fate.addressee += Letters[(i + (h >> 13)) % (sizeof Letters - 1)];
    // Now and then a line end inside (a CONTROL.DAT may give one).
    if (length > 1 && (h >> 20) % 8 == 0) fate.addressee[1] = (h >> 23) % 2 ? '\r' : '\n';
    fate.addressee.resize(NameLength, ' ');
    fate.utf8 = ((h >> 5) & 1) != 0;
  }
  return fate;
}

// The place a section line names, when it is one: "[" 1 to 8 hex digits "]".
inline std::optional<std::uint32_t> namedPlace(std::string_view line, bool& isSection) {
  isSection = line.size() >= 2 && line.front() == '[' && line.back() == ']';
  if (!isSection) return std::nullopt;
  std::string_view name = line.substr(1, line.size() - 2);
  if (name.empty() || name.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

struct Line {
  std::string_view text, end;
};

// The lines of the input: CR LF, LF and a lone CR each end one.
inline std::vector<Line> linesOf(std::string_view input) {
  std::vector<Line> lines;
  std::size_t start = 0, at = 0;
  while (at < input.size()) {
    char c = input[at];
    if (c != '\r' && c != '\n') {
      ++at;
      continue;
    }
    std::size_t endLength = c == '\r' && at + 1 < input.size() && input[at + 1] == '\n' ? 2 : 1;
    lines.push_back({input.substr(start, at - start), input.substr(at, endLength)});
    at += endLength;
    start = at;
  }
  if (start < input.size()) lines.push_back({input.substr(start), {}});
  return lines;
}

// A "To" key opening the line, blanks, ":" or "=", blanks: the length of all
// that, or 0.
inline std::size_t toKeyLength(std::string_view text) {
  if (text.size() < 3 || (text.substr(0, 2) != "To" && text.substr(0, 2) != "TO" && text.substr(0, 2) != "to" &&
                          text.substr(0, 2) != "tO"))
    return 0;
  std::size_t sign = text.find_first_not_of(" \t", 2);
  if (sign == std::string_view::npos || (text[sign] != ':' && text[sign] != '=')) return 0;
  std::size_t value = text.find_first_not_of(" \t", sign + 1);
  return value == std::string_view::npos ? text.size() : value;
}

struct Model {
  bool tooLong = false;
  std::string headers, voting;
  std::map<std::uint32_t, Fate> places;  // the message places the file names
};

inline Model model(std::string_view input) {
  Model m;
  const std::vector<Line> lines = linesOf(input);
  for (const Line& line : lines)
    if (line.text.size() > HeadersLineLimit) {
      m.tooLong = true;
      return m;
    }
  // HEADERS.DAT: a section runs to the next one.
  bool leftOut = false, toDue = false;
  std::string addressee;
  for (const Line& line : lines) {
    bool isSection = false;
    std::optional<std::uint32_t> place = namedPlace(line.text, isSection);
    if (isSection) {
      Fate fate = place ? fateOf(*place) : Fate{NoMessageThere, {}};
      if (place && fate.place != NoMessageThere) m.places[*place] = fate;
      leftOut = fate.place == MessageDeleted;
      toDue = !fate.addressee.empty() && fate.addressee.find_first_of("\r\n") == std::string::npos;
      addressee = fate.addressee;
      while (!addressee.empty() && addressee.back() == ' ') addressee.pop_back();
      if (fate.utf8) addressee = nameInUtf8(addressee);
      if (fate.place >= 0) {
        char name[24];
        std::snprintf(name, sizeof name, "[%llx]", static_cast<unsigned long long>(fate.place));
        m.headers += std::string(name) + std::string(line.end);
        continue;
      }
    }
    if (leftOut) continue;
    std::size_t key = toDue ? toKeyLength(line.text) : 0;
    if (key > 0) {
      toDue = false;
      m.headers += std::string(line.text.substr(0, key)) + addressee + std::string(line.end);
      continue;
    }
    m.headers += std::string(line.text) + std::string(line.end);
  }
  // VOTING.DAT: a place's sections run to the next place; no addressee.
  leftOut = false;
  for (const Line& line : lines) {
    bool isSection = false;
    std::optional<std::uint32_t> place = namedPlace(line.text, isSection);
    if (isSection && place) {
      Fate fate = fateOf(*place);
      leftOut = fate.place == MessageDeleted;
      if (fate.place >= 0) {
        char name[24];
        std::snprintf(name, sizeof name, "[%llx]", static_cast<unsigned long long>(fate.place));
        m.voting += std::string(name) + std::string(line.end);
        continue;
      }
    }
    if (!leftOut) m.voting += std::string(line.text) + std::string(line.end);
  }
  return m;
}

// What the pass must learn of a place: from the first section it names,
// its first Utf8, Sender and To keys (a key opens its line; blanks around
// it and its value go; lines over the limit are passed over).
struct Facts {
  bool utf8 = false;
  std::string sender, to;
  bool operator==(const Facts&) const = default;
};

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

inline bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20) || ((a[i] | 0x20) < 'a' && a[i] != b[i])) return false;
  return true;
}

inline std::map<std::uint32_t, Facts> factsModel(std::string_view input) {
  std::map<std::uint32_t, Facts> facts;
  Facts* current = nullptr;
  bool seenUtf8 = false, seenSender = false, seenTo = false;
  for (const Line& line : linesOf(input)) {
    if (line.text.size() > HeadersLineLimit) continue;
    bool isSection = false;
    std::optional<std::uint32_t> place = namedPlace(line.text, isSection);
    if (isSection) {
      current = place && !facts.count(*place) ? &facts[*place] : nullptr;
      seenUtf8 = seenSender = seenTo = false;
      continue;
    }
    if (!current || line.text.empty() || line.text[0] == ' ' || line.text[0] == '\t') continue;
    const std::size_t sign = line.text.find_first_of(":=");
    if (sign == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.text.substr(0, sign)), value = trimmed(line.text.substr(sign + 1));
    if (sameWord(key, "Utf8") && !seenUtf8) {
      seenUtf8 = true;
      current->utf8 = sameWord(value, "true");
    } else if (sameWord(key, "Sender") && !seenSender && !value.empty()) {
      seenSender = true;
      current->sender = value;
    } else if (sameWord(key, "To") && !seenTo && !value.empty()) {
      seenTo = true;
      current->to = value;
    }
  }
  for (auto& [place, f] : facts)
    if (!f.utf8) f = Facts{};
  return facts;
}

// Asks for every place named, in rising order, as the pass does.
inline void checkFacts(std::string_view input) {
  const std::map<std::uint32_t, Facts> expected = factsModel(input);
  HeadersFacts headers;
  openHeadersFacts(headers, "HEADERS.DAT");
  for (const auto& [place, e] : expected) {
    const MessageFacts& got = factsOfMessage(headers, place);
    check(Facts{got.utf8, got.sender, got.to} == e,
          "the pass learns of each place what its first section says: Utf8, Sender and To");
  }
  closeHeadersFacts(headers);
}

inline void runCase(const std::uint8_t* data, std::size_t size) {
  clearDirectory();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  writeWholeFile("HEADERS.DAT", data, size);
  writeWholeFile("VOTING.DAT", data, size);
  const Model expected = model(input);

  resetPassState();
  int headersExit, votingExit;
  std::string headersText, votingText;
  {
    ConsoleCapture console;
    headersExit = runEndingByThrow([&] {
      startRecordingPlaces();
      for (const auto& [from, fate] : expected.places)
        recordPlace(static_cast<std::int32_t>(from), fate.place,
                    fate.addressee.empty() ? nullptr : reinterpret_cast<const unsigned char*>(fate.addressee.data()),
                    fate.utf8);
      finishRecordingPlaces();
      rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", fateOfMessage);
    });
    headersText = console.text();
  }
  {
    ConsoleCapture console;
    votingExit = runEndingByThrow([] { rewriteVotingFile("VOTING.DAT", "VOTING.NEW", fateOfMessage); });
    votingText = console.text();
  }
  resetPassState();
  checkFacts(input);

  if (expected.tooLong) {
    check(headersExit == 1 && votingExit == 1, "a line over the limit ends the run");
    check(contains(headersText, "HEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n") &&
              contains(votingText, "VOTING.DAT holds a line longer than 65536 bytes - aborted\r\n"),
          "a line over the limit is named on the console with its file");
    return;
  }
  check(headersExit == -1 && votingExit == -1, "files of lines within the limit are taken");
  check(readWholeFile("HEADERS.NEW") == expected.headers,
        "HEADERS.DAT: sections follow their messages, those of deleted ones go, the To line of a readdressed one "
        "names its new addressee, every other byte stays");
  check(readWholeFile("VOTING.NEW") == expected.voting,
        "VOTING.DAT: sections follow their messages, a deleted one's go up to the next place, every other byte stays");
}

}  // namespace headers
}  // namespace fuzzing
