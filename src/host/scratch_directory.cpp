// A private scratch directory, removed however the process ends.
#include "host/scratch_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/signals.h"

namespace host {
namespace {

constexpr std::array<int, 3> EndingSignals = {SIGINT, SIGTERM, SIGHUP};

std::string ScratchPath;
// Opened when the directory is made, so that a signal handler can empty it
// without allocating anything.
DIR* ScratchListing = nullptr;
std::array<struct sigaction, EndingSignals.size()> EarlierHandling;
std::array<bool, EndingSignals.size()> Replaced{};
bool RemovalAtExit = false;

// Removes what the directory holds, one level deep (its files, and
// directories that are empty): only system calls on the open listing.
void emptyListing() {
  int handle = dirfd(ScratchListing);
  for (int round = 0; round < 4; ++round) {
    bool removedAny = false;
    rewinddir(ScratchListing);
    while (dirent* entry = readdir(ScratchListing)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (unlinkat(handle, entry->d_name, 0) == 0 || unlinkat(handle, entry->d_name, AT_REMOVEDIR) == 0)
        removedAny = true;
    }
    if (!removedAny) return;
  }
}

void removeOnSignal(int signal) {
  if (ScratchListing) {
    emptyListing();
    rmdir(ScratchPath.c_str());
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

// Where the program catches them itself, a signal ends it at a safe point
// through exit, which removes the directory; only where it does not is the
// directory removed in the handler.
void catchEndingSignals() {
  struct sigaction removal {};
  removal.sa_handler = removeOnSignal;
  sigemptyset(&removal.sa_mask);
  for (int signal : EndingSignals) sigaddset(&removal.sa_mask, signal);
  for (std::size_t i = 0; i < EndingSignals.size(); ++i) {
    Replaced[i] = !catchesSignal(EndingSignals[i]);
    if (Replaced[i]) sigaction(EndingSignals[i], &removal, &EarlierHandling[i]);
  }
}

void restoreEndingSignals() {
  for (std::size_t i = 0; i < EndingSignals.size(); ++i)
    if (Replaced[i]) sigaction(EndingSignals[i], &EarlierHandling[i], nullptr);
  Replaced = {};
}

}  // namespace

std::string temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = tmpdir && *tmpdir ? tmpdir : "/tmp";
  if (directory.front() != '/') {
    char current[PATH_MAX];
    if (getcwd(current, sizeof current)) directory = std::string(current) + "/" + directory;
  }
  return directory;
}

std::string makeScratchDirectory(const char* prefix) {
  if (!ScratchPath.empty()) {
    errno = EEXIST;
    return {};
  }
  std::string pattern = temporaryDirectory() + "/" + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  DIR* listing = opendir(pattern.c_str());
  if (!listing || chmod(pattern.c_str(), S_IRWXU) != 0) {
    int error = errno;
    if (listing) closedir(listing);
    rmdir(pattern.c_str());
    errno = error;
    return {};
  }
  ScratchPath = pattern;
  ScratchListing = listing;
  if (!RemovalAtExit) RemovalAtExit = std::atexit(removeScratchDirectory) == 0;
  catchEndingSignals();
  return ScratchPath;
}

void removeScratchDirectory() {
  if (ScratchPath.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(ScratchPath, ignored);
  restoreEndingSignals();
  closedir(ScratchListing);
  ScratchListing = nullptr;
  ScratchPath.clear();
}

}  // namespace host
