// Directory search by DOS wildcard.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/dos_time.h"
#include "host/files.h"
#include "host/names.h"

namespace host {
namespace {

// The length of the directory part of a specification: up to the last
// separator, or the drive.
std::size_t directoryLength(std::string_view spec) {
  std::size_t separator = spec.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  if (spec.size() >= 2 && spec[1] == ':') return 2;
  return 0;
}

// Pattern and name matched from their ends backwards, one table row per
// pattern position. '*' takes any run of characters; '?' takes one
// character other than '.', or nothing where a name part ends, as it does
// against DOS's space-filled 8.3 names; a final ".*" also matches a name
// without an extension.
bool globMatch(std::string_view pattern, std::string_view name) {
  const std::size_t width = name.size() + 1;
  std::vector<char> next(width, 0), row(width, 0);
  next[name.size()] = 1;
  for (std::size_t i = pattern.size(); i-- > 0;) {
    char p = lowerAscii(pattern[i]);
    bool finalAnyExtension = p == '.' && i + 2 == pattern.size() && pattern[i + 1] == '*';
    for (std::size_t j = width; j-- > 0;) {
      bool atEnd = j == name.size();
      bool partEnds = atEnd || name[j] == '.';
      char n = atEnd ? '\0' : lowerAscii(name[j]);
      bool match;
      if (p == '*')
        match = next[j] || (!atEnd && row[j + 1]);
      else if (p == '?')
        match = (!partEnds && next[j + 1]) || (partEnds && next[j]);
      else
        match = !atEnd && n == p && next[j + 1];
      if (finalAnyExtension && atEnd) match = true;
      row[j] = match;
    }
    std::swap(next, row);
  }
  return next[0];
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  // DOS reads "NAME." as a name without an extension.
  if (pattern.size() > 1 && pattern.back() == '.' && name.find('.') == std::string_view::npos)
    return globMatch(pattern.substr(0, pattern.size() - 1), name);
  return globMatch(pattern, name);
}

std::vector<FoundFile> findFiles(std::string_view spec, int* error) {
  std::vector<FoundFile> found;
  if (error) *error = 0;
  std::size_t split = directoryLength(spec);
  std::string_view pattern = spec.substr(split);
  if (pattern.empty()) return found;
  std::string directory = split == 0 ? std::string(".") : resolvePath(spec.substr(0, split));
  // The path each match is found under again: the directory as resolved
  // here, so that a later lookup cannot pick a case twin instead.
  std::string prefix = split == 0 ? std::string() : directory;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  DIR* listing = opendir(directory.c_str());
  if (!listing) {
    // No such directory holds no files; one that cannot be read says why.
    if (error && errno != ENOENT && errno != ENOTDIR) *error = errno;
    return found;
  }
  int directoryHandle = dirfd(listing);
  for (;;) {
    errno = 0;
    dirent* entry = readdir(listing);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.' || !wildcardMatch(pattern, name)) continue;
    struct stat status;
    if (fstatat(directoryHandle, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
    FoundFile file{std::string(name), prefix + std::string(name), 0, 0};
    encodeDosStamp(status.st_mtime, file.date, file.time);
    found.push_back(std::move(file));
  }
  if (error && errno != 0) *error = errno;
  closedir(listing);
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace host
