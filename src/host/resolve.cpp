// DOS path names on a POSIX host: both separators, no drive, ASCII case ignored.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "host/files.h"

namespace host {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool entryExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The directory's entry for the component: the exact name when it exists,
// else the case-insensitive match that sorts first; empty when none.
std::string findEntry(const std::string& directory, std::string_view component) {
  std::string exact = directory + std::string(component);
  if (entryExists(exact)) return std::string(component);
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return {};
  std::string best;
  while (dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (equalIgnoringCase(name, component) && (best.empty() || name < best)) best = name;
  }
  closedir(listing);
  return best;
}

}  // namespace

std::string resolvePath(std::string_view dosPath) {
  if (dosPath.size() >= 2 && dosPath[1] == ':' && lowerAscii(dosPath[0]) >= 'a' && lowerAscii(dosPath[0]) <= 'z') {
    dosPath.remove_prefix(2);
    if (dosPath.empty()) return ".";
  }
  std::string resolved;
  bool searching = true;
  std::size_t position = 0;
  while (position < dosPath.size()) {
    if (isSeparator(dosPath[position])) {
      if (resolved.empty() || resolved.back() != '/') resolved += '/';
      ++position;
      continue;
    }
    std::size_t end = position;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    std::string_view component = dosPath.substr(position, end - position);
    position = end;
    if (searching && component != "." && component != "..") {
      std::string entry = findEntry(resolved, component);
      if (!entry.empty()) {
        resolved += entry;
        continue;
      }
      searching = false;
    }
    resolved += component;
  }
  return resolved;
}

}  // namespace host
