// One fuzzing case of the CONTROL.DAT reader: the input is CONTROL.DAT. The
// user name and the conference table must be what a reading of the file
// written here, independently of the program, gives; a file that lacks a
// needed line or number must be refused with the invalid-data message.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "fuzz_support.h"
#include "qwk/control.h"

namespace fuzzing {
namespace control {

constexpr std::size_t ReadSize = 255;  // characters of a line one read takes
constexpr std::size_t NameWidth = 25, ConferenceNameWidth = 22;
constexpr long long MaxNumber = 65535;

// The reads a DOS text-mode reader makes of the file: it ends at a Ctrl-Z,
// CR LF counts as LF, and a read ends after an LF or 255 characters.
inline std::vector<std::string> textReads(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    text += static_cast<char>(data[i]);
  }
  std::vector<std::string> reads;
  std::string read;
  for (char c : text) {
    read += c;
    if (c == '\n' || read.size() == ReadSize) {
      reads.push_back(read);
      read.clear();
    }
  }
  if (!read.empty()) reads.push_back(read);
  return reads;
}

// A read as a C string: up to its first NUL.
inline std::string asCString(const std::string& read) { return read.substr(0, read.find('\0')); }

// The leading decimal number, or nothing when the text does not begin with one.
inline std::optional<long long> leadingNumber(const std::string& text, bool signAllowed) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (signAllowed && i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(value * 10 + (text[i] - '0'), 1LL << 40);
  return negative ? -value : value;
}

struct Entry {
  long long number;
  std::string name;  // 22 characters
};

struct Expected {
  bool userValid = false;
  std::string user;  // 25 characters
  bool tableValid = false;
  std::vector<Entry> table;
};

inline Expected expectedReading(const std::uint8_t* data, std::size_t size) {
  Expected e;
  std::vector<std::string> reads = textReads(data, size);
  if (reads.size() < 7) return e;
  std::string user = asCString(reads[6]);
  if (!user.empty() && user.back() == '\n') user.pop_back();
  user = user.substr(0, NameWidth);
  user.resize(NameWidth, ' ');
  e.userValid = true;
  e.user = user;

  if (reads.size() < 11) return e;
  std::optional<long long> last = leadingNumber(asCString(reads[10]), true);
  if (!last || *last < -1 || *last > MaxNumber) return e;
  std::size_t next = 11;
  for (long long i = 0; i <= *last; ++i) {
    if (next >= reads.size()) return e;
    std::optional<long long> number = leadingNumber(asCString(reads[next]), false);
    if (!number || *number > MaxNumber) return e;
    if (next + 1 >= reads.size()) return e;
    std::string name = asCString(reads[next + 1]).substr(0, ConferenceNameWidth);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.pop_back();
    name.resize(ConferenceNameWidth, ' ');
    e.table.push_back({*number, name});
    next += 2;
  }
  e.tableValid = true;
  return e;
}

inline void checkTable(const Expected& e) {
  std::map<long long, const Entry*> first;
  for (const Entry& entry : e.table) first.emplace(entry.number, &entry);
  for (const auto& [number, entry] : first) {
    const char* name = findConferenceName(static_cast<std::uint16_t>(number));
    check(name && std::memcmp(name, entry->name.data(), ConferenceNameWidth) == 0,
          "a conference's name is that of its first entry");
  }
  for (unsigned absent : {7u, 4242u, 65534u})
    check(first.count(absent) || findConferenceName(static_cast<std::uint16_t>(absent)) == nullptr,
          "a conference that is not listed has no name");
}

inline void runCase(const std::uint8_t* data, std::size_t size) {
  clearDirectory();
  writeWholeFile("control.dat", data, size);
  resetOptions();
  Options.Log = LogNone;
  UserName.fill('?');
  releaseConferenceTable();

  Expected e = expectedReading(data, size);
  ConsoleCapture console;
  bool userRead = false;
  int exitCode = runEndingByThrow([&] {
    readUserName();
    userRead = true;
    readConferenceTable();
  });
  std::string text = console.text();

  check(userRead == e.userValid, "the user name is read exactly when CONTROL.DAT has a seventh line");
  if (userRead)
    check(std::memcmp(UserName.data(), e.user.data(), NameWidth) == 0, "the user name is line 7, 25 characters");
  bool invalid = !e.userValid || !e.tableValid;
  check(exitCode == (invalid ? 1 : -1), "CONTROL.DAT is refused exactly when a needed line or number is missing");
  if (invalid)
    check(contains(text, "Invalid data in CONTROL.DAT - aborted\r\n"), "a refused CONTROL.DAT is invalid data");
  if (!invalid) checkTable(e);
  releaseConferenceTable();
}

}  // namespace control
}  // namespace fuzzing
