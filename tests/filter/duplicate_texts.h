// Log texts of duplicate detection, as the tests of it expect them.
#pragma once
#include <cstddef>
#include <string>

namespace duplicate_texts {

constexpr char TableFullLine[] =
    "\r\n*****   Duplicate Check Table is full -only 8000 messages can be checked   *****\r\n";

// The log line of a message deleted as a copy of `number` in `conference`.
inline std::string deletedLine(long number, unsigned conference) {
  return "*****   Duplicate of message number " + std::to_string(number) + " in conference " +
         std::to_string(conference) + " - deleted   *****\r\n";
}

// How often `part` stands in `text`, overlaps counted.
inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace duplicate_texts
