// DOS path names on a POSIX host: both separators, no drive, ASCII case ignored.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "host/names.h"

namespace host {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Names without regard to ASCII case, and names that differ only in case in
// byte order: the names one component may stand for lie side by side, the
// one the resolver prefers first.
struct NameOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      auto x = static_cast<unsigned char>(lowerAscii(a[i]));
      auto y = static_cast<unsigned char>(lowerAscii(b[i]));
      if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

// What the resolver knows of a directory it had to search: the names it
// read there, and the names the program made there since. Each name is
// checked before it is used, since the file may be gone.
struct Listing {
  int handle = -1;  // held open, so that no other directory can take its inode number
  dev_t device = 0;
  ino_t inode = 0;
  // true: a name the resolver handed out for a file that did not exist;
  // the caller may have created it, or not.
  std::map<std::string, bool, NameOrder> names;
};

// Few directories are searched in a run: the current one, the packet's,
// the program's. The oldest listing makes way for a new one.
constexpr std::size_t MaxListings = 8;
std::vector<Listing> Listings;

bool entryExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

bool readNames(Listing& listing) {
  listing.names.clear();
  int copy = openat(listing.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* stream = fdopendir(copy);
  if (!stream) {
    close(copy);
    return false;
  }
  // A listing read only in part would hide names: it is no listing.
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.names.emplace(name, false);
  }
  bool complete = errno == 0;
  closedir(stream);
  return complete;
}

void dropListing(std::size_t index) {
  close(Listings[index].handle);
  Listings.erase(Listings.begin() + static_cast<std::ptrdiff_t>(index));
}

// The listing of the directory ("" is the current one); read now when
// there is none yet and scan is set. nullptr when it cannot be read.
Listing* findListing(const std::string& directory, bool scan) {
  if (Listings.empty() && !scan) return nullptr;
  const char* path = directory.empty() ? "." : directory.c_str();
  struct stat status;
  if (stat(path, &status) != 0) return nullptr;
  for (Listing& listing : Listings)
    if (listing.device == status.st_dev && listing.inode == status.st_ino) return &listing;
  if (!scan) return nullptr;
  int handle = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0 && handle <= 2) {
    // Never a standard handle, which the program redirects onto its files.
    int moved = fcntl(handle, F_DUPFD_CLOEXEC, 3);
    close(handle);
    handle = moved;
  }
  if (handle < 0 || fstat(handle, &status) != 0) {
    if (handle >= 0) close(handle);
    return nullptr;
  }
  if (Listings.size() >= MaxListings) dropListing(0);
  Listings.push_back(Listing{handle, status.st_dev, status.st_ino, {}});
  if (!readNames(Listings.back())) {
    dropListing(Listings.size() - 1);
    return nullptr;
  }
  return &Listings.back();
}

// The first name of the listing that the component stands for and that
// still exists; empty when none. stale: a name read from the directory or
// made by the program is gone, so the listing cannot be trusted (a name
// that takes its place would not be in it).
std::string pickEntry(Listing& listing, std::string_view component, bool& stale) {
  // The upper-case form is the smallest in byte order of the names equal to
  // the component but for case.
  auto name = listing.names.lower_bound(upperAscii(component));
  while (name != listing.names.end() && equalIgnoringCase(name->first, component)) {
    struct stat status;
    if (fstatat(listing.handle, name->first.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      name->second = false;
      return name->first;
    }
    if (!name->second) {
      stale = true;
      return {};
    }
    name = listing.names.erase(name);
  }
  return {};
}

// The directory's entry for the component: the exact name when it exists,
// else the case-insensitive match that sorts first; empty when none.
std::string findEntry(const std::string& directory, std::string_view component) {
  std::string exact = directory + std::string(component);
  if (entryExists(exact)) return std::string(component);
  Listing* listing = findListing(directory, true);
  if (!listing) return {};
  bool stale = false;
  std::string entry = pickEntry(*listing, component, stale);
  if (stale) {
    if (!readNames(*listing)) {
      dropListing(static_cast<std::size_t>(listing - Listings.data()));
      return {};
    }
    entry = pickEntry(*listing, component, stale);
  }
  // The caller may create the file under the name as written.
  if (entry.empty()) listing->names.emplace(component, true);
  return entry;
}

// The listing that holds the host path's directory, if there is one, and
// the path's last component.
Listing* listingOf(std::string_view hostPath, std::string& name) {
  std::size_t slash = hostPath.find_last_of('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  name = hostPath.substr(start);
  if (name.empty() || name == "." || name == "..") return nullptr;
  return findListing(std::string(hostPath.substr(0, start)), false);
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

void noteCreated(std::string_view hostPath) {
  std::string name;
  if (Listing* listing = listingOf(hostPath, name)) listing->names[name] = false;
}

void noteRemoved(std::string_view hostPath) {
  std::string name;
  if (Listing* listing = listingOf(hostPath, name)) listing->names.erase(name);
}

void forgetListings() {
  while (!Listings.empty()) dropListing(Listings.size() - 1);
}

}  // namespace host
