// One fuzzing case of the HEADERS.DAT rewrite: the input is HEADERS.DAT.
// Each place that a section names (in hexadecimal) is made, by a hash of
// it, a kept message with a new place, a deleted one, or no message; the
// places go through the pass's own record (message_places.h). The new file
// must be what a model written here, independently of the program, makes
// of the old one; a line over the limit must be refused with its message.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "filter/message_places.h"
#include "filter/pass_state.h"
#include "fuzz_support.h"
#include "qwk/headers_file.h"

namespace fuzzing {
namespace headers {

// What the case makes of a place: deleted, no message, or a new place.
// Places past 2 GiB can hold no message: MESSAGES.DAT is smaller.
inline std::int64_t fateOf(std::uint32_t place) {
  if (place > 0x7FFFFFFFu) return NoMessageThere;
  std::uint32_t h = place * 2654435761u;
  switch (h >> 30) {
    case 0:
      return MessageDeleted;
    case 1:
      return NoMessageThere;
    default:
      return (h >> 4) & 0x0FFFFFFF;
  }
}

// The place a section line names, when it is one: "[" 1 to 8 hex digits "]",
// a CR before the line end aside.
inline std::optional<std::uint32_t> namedPlace(std::string_view line, bool& isSection) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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

struct Model {
  bool tooLong = false;
  std::string text;
  std::map<std::uint32_t, std::int64_t> places;  // the message places the file names
};

inline Model model(std::string_view input) {
  Model m;
  bool leftOut = false;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    std::size_t next = end == std::string_view::npos ? input.size() : end + 1;
    std::string_view content = input.substr(start, (end == std::string_view::npos ? input.size() : end) - start);
    if (content.size() > HeadersLineLimit) {
      m.tooLong = true;
      return m;
    }
    std::string_view whole = input.substr(start, next - start);
    bool isSection = false;
    std::optional<std::uint32_t> place = namedPlace(content, isSection);
    if (isSection) {
      std::int64_t fate = place ? fateOf(*place) : NoMessageThere;
      if (place && fate != NoMessageThere) m.places[*place] = fate;
      leftOut = fate == MessageDeleted;
      if (fate >= 0) {
        char name[24];
        std::snprintf(name, sizeof name, "[%llx]", static_cast<unsigned long long>(fate));
        m.text += name;
        if (content.back() == '\r') m.text += '\r';
        if (end != std::string_view::npos) m.text += '\n';
        start = next;
        continue;
      }
    }
    if (!leftOut) m.text += whole;
    start = next;
  }
  return m;
}

inline void runCase(const std::uint8_t* data, std::size_t size) {
  clearDirectory();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  writeWholeFile("HEADERS.DAT", data, size);
  const Model expected = model(input);

  resetPassState();
  ConsoleCapture console;
  int exitCode = runEndingByThrow([&] {
    startRecordingPlaces();
    for (const auto& [from, to] : expected.places) recordPlace(static_cast<std::int32_t>(from), to);
    finishRecordingPlaces();
    rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", newPlaceOf);
  });
  std::string text = console.text();
  resetPassState();

  if (expected.tooLong) {
    check(exitCode == 1, "a line over the limit ends the run");
    check(contains(text, "HEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n"),
          "a line over the limit is named on the console");
    return;
  }
  check(exitCode == -1, "a HEADERS.DAT of lines within the limit is taken");
  check(readWholeFile("HEADERS.NEW") == expected.text,
        "sections follow their messages, those of deleted ones go, every other byte stays");
}

}  // namespace headers
}  // namespace fuzzing
