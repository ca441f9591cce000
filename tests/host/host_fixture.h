// Small helpers shared by the host layer's tests.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "support/run_program.h"

namespace host_testing {

// True when the temporary directory tells "a" from "A" (not so on a
// default macOS volume); tests of exact-case preference need it.
inline bool caseSensitive(const testing_support::TempDir& dir) {
  dir.write("case-probe", "");
  struct stat status;
  return stat(dir.file("CASE-PROBE").c_str(), &status) != 0;
}

inline void makeReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }

inline mode_t modeOf(const std::string& path) {
  struct stat status{};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Local time as the host's time.
inline std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

inline bool setModificationTime(const std::string& path, std::time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

inline bool setModificationTime(const std::string& path, int year, int month, int day, int hour, int minute,
                                int second) {
  return setModificationTime(path, localTime(year, month, day, hour, minute, second));
}

inline std::time_t modificationTime(const std::string& path) {
  struct stat status{};
  stat(path.c_str(), &status);
  return status.st_mtime;
}

}  // namespace host_testing
