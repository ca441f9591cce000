// One fuzzing case of the configuration reader: the input is MSGSIEVE.CFG.
// A file is either refused with a message and exit code 1, or it gives
// settings within their ranges which, written back out as a configuration
// file and read again, come back the same.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "config/configuration.h"
#include "config/options.h"
#include "fuzz_support.h"
#include "host/codepage.h"

namespace fuzzing {
namespace configuration {

constexpr const char* ProgramFile = "MSGSIEVE.EXE";
constexpr const char* ConfigFile = "MSGSIEVE.CFG";

inline bool terminatedWithin(const char* text, std::size_t size, std::size_t& length) {
  length = strnlen(text, size);
  return length < size;
}

inline void checkRanges(const RunOptions& o) {
  check(o.Log >= LogNone && o.Log <= LogAppend, "Log is None, Overwrite or Append");
  check(o.Duplicates == DuplicatesIgnore || o.Duplicates == DuplicatesKill, "Duplicates is Ignore or Kill");
  check(o.Stripmine >= 0 && o.Stripmine <= 3, "Stripmine is a set of From and To");
  check(o.Highlight <= 254, "Highlight is 0 to 254");
  check(o.Packtype == 0 || std::strchr("xnfs0", o.Packtype), "Packtype is none or x, n, f, s, 0");
  std::size_t length;
  check(terminatedWithin(o.Logfile.data(), o.Logfile.size(), length) && length >= 1 && length <= 80,
        "Logfile holds 1 to 80 characters");
  check(o.KeepCount >= 0 && o.KeepCount <= 32, "at most 32 Keep entries");
  for (int i = 0; i < o.KeepCount; ++i)
    check(terminatedWithin(o.KeepList[i].data(), o.KeepList[i].size(), length) && length >= 1 && length <= 16,
          "a Keep entry holds 1 to 16 characters");
  check(o.AliasCount >= 0 && o.AliasCount <= 20 && o.TwitCount >= 0 && o.TwitCount <= 20,
        "at most 20 Alias and 20 Twit entries");
}

// Can the entry be written as a value and read back as it is? A value never
// begins with a space nor ends with a blank or control character.
inline bool writable(const std::string& value) {
  return !value.empty() && value[0] != ' ' && static_cast<unsigned char>(value.back()) > ' ';
}

// A name is written back as its whole UTF-8 form; a file with such a name
// beyond ASCII is a UTF-8 file, its header texts written in UTF-8 too.
inline bool utf8Names(const RunOptions& o) {
  for (int i = 0; i < o.AliasCount; ++i)
    if (host::beyondAscii(o.AliasList[i].utf8)) return true;
  for (int i = 0; i < o.TwitCount; ++i)
    if (host::beyondAscii(o.TwitList[i].utf8)) return true;
  return false;
}

// The settings as a configuration file; false when a value cannot be written.
inline bool writeBack(const RunOptions& o, std::string& file) {
  const char* yesNo[] = {"N", "Y"};
  const char* log[] = {"N", "O", "A"};
  const char* stripmine[] = {"N", "F", "T", "B"};
  const bool utf8 = utf8Names(o);
  file = std::string("Backup=") + yesNo[o.Backup] + "\r\nNdxfiles=" + yesNo[o.Ndxfiles] +
         "\r\nReaddress=" + yesNo[o.Readdress] + "\r\nAll2Conf=" + yesNo[o.All2Conf] + "\r\nLog=" + log[o.Log] +
         "\r\nDuplicates=" + (o.Duplicates == DuplicatesKill ? "K" : "I") + "\r\nStripmine=" + stripmine[o.Stripmine] +
         "\r\nHighlight=" + std::to_string(o.Highlight) +
         "\r\nPacktype=" + (o.Packtype ? std::string(1, o.Packtype) : std::string()) +
         "\r\nLogfile=" + o.Logfile.data() + "\r\n";
  bool ok = writable(o.Logfile.data());
  auto add = [&](const char* keyword, const std::string& value) {
    ok = ok && writable(value) && value.size() < 200;  // a line holds at most 255 characters
    file += std::string(keyword) + "=" + value + "\r\n";
  };
  for (int i = 0; i < o.KeepCount; ++i)
    add("Keep", utf8 ? host::cp437ToUtf8(o.KeepList[i].data()) : std::string(o.KeepList[i].data()));
  for (int i = 0; i < o.AliasCount; ++i) add("Alias", o.AliasList[i].utf8);
  for (int i = 0; i < o.TwitCount; ++i) add("Twit", o.TwitList[i].utf8);
  // A UTF-8 file must read as one; code page 437 bytes that happen to form
  // UTF-8 would be read as UTF-8.
  const bool readAsUtf8 = host::beyondAscii(file) && host::isUtf8(file);
  return ok && readAsUtf8 == utf8;
}

inline bool sameName(const NameForms& a, const NameForms& b) {
  return a.inCp437 == b.inCp437 && (!a.inCp437 || a.cp437 == b.cp437) && a.utf8 == b.utf8;
}

inline bool sameSettings(const RunOptions& a, const RunOptions& b) {
  bool same = a.Backup == b.Backup && a.Ndxfiles == b.Ndxfiles && a.Readdress == b.Readdress &&
              a.All2Conf == b.All2Conf && a.Log == b.Log && a.Duplicates == b.Duplicates &&
              a.Stripmine == b.Stripmine && a.Highlight == b.Highlight && a.Packtype == b.Packtype &&
              std::strcmp(a.Logfile.data(), b.Logfile.data()) == 0 && a.KeepCount == b.KeepCount &&
              a.AliasCount == b.AliasCount && a.TwitCount == b.TwitCount;
  for (int i = 0; same && i < a.KeepCount; ++i) same = std::strcmp(a.KeepList[i].data(), b.KeepList[i].data()) == 0;
  for (int i = 0; same && i < a.AliasCount; ++i) same = sameName(a.AliasList[i], b.AliasList[i]);
  for (int i = 0; same && i < a.TwitCount; ++i) same = sameName(a.TwitList[i], b.TwitList[i]);
  return same;
}

// Reads MSGSIEVE.CFG as it stands; the exit code (-1: none) and the console.
inline int readFile(std::string& console) {
  resetOptions();
  ConsoleCapture capture;
  int exitCode = runEndingByThrow([] {
    readConfiguration(ProgramFile);
    reportKeepList();
  });
  console = capture.text();
  return exitCode;
}

inline void runCase(const std::uint8_t* data, std::size_t size) {
  clearDirectory();
  writeWholeFile(ConfigFile, data, size);
  std::string console;
  int exitCode = readFile(console);
  if (exitCode != -1) {
    check(exitCode == 1, "a refused configuration ends the run with exit code 1");
    check(console.size() >= 2 && console.compare(console.size() - 2, 2, "\r\n") == 0,
          "a refused configuration is reported by a console line");
    return;
  }
  check(console.rfind("Configuration file (", 0) != 0, "a configuration file that exists is read");
  checkRanges(Options);
  RunOptions first = Options;
  std::string again;
  if (!writeBack(first, again)) return;
  writeWholeFile(ConfigFile, again.data(), again.size());
  check(readFile(console) == -1, "settings written back out are accepted");
  check(sameSettings(first, Options), "settings written back out read back the same");
}

}  // namespace configuration
}  // namespace fuzzing
