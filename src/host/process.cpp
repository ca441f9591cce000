// The program's own path and child processes.
#include "host/process.h"

#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/console.h"
#include "host/files.h"

extern char** environ;

namespace host {
namespace {

constexpr int BrokenOff = 0x100;
constexpr int CriticalError = 0x200;
constexpr const char* ProgramSuffixes[] = {"", ".COM", ".EXE"};
#ifndef MSGSIEVE_HELPERS_FROM_BIN
#define MSGSIEVE_HELPERS_FROM_BIN "../libexec/msgsieve"
#endif
// Where the installed helpers lie, from the program's own directory.
constexpr const char* HelpersFromBin = MSGSIEVE_HELPERS_FROM_BIN;

// The directory searched first, "" for the current one.
std::string FirstSearchDirectory;

std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string();
}

std::string executablePath() {
#if defined(__linux__)
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
#elif defined(__APPLE__)
  char buffer[PATH_MAX];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) == 0) {
    std::string path = realPath(buffer);
    if (!path.empty()) return path;
  }
#endif
  return {};
}

// What exec takes: argument 0, the arguments and the environment, each
// string with its terminator and its pointer, within ARG_MAX. The kernel's
// limit on one string alone is left to exec, which reports E2BIG itself.
bool fitsExec(const std::string& name, const std::vector<std::string>& arguments) {
  long limit = sysconf(_SC_ARG_MAX);
  if (limit <= 0) return true;
  std::size_t size = name.size() + 1 + sizeof(char*);
  for (const std::string& argument : arguments) size += argument.size() + 1 + sizeof(char*);
  for (char** variable = environ; *variable; ++variable) size += std::strlen(*variable) + 1 + sizeof(char*);
  return size <= static_cast<std::size_t>(limit);
}

bool hasDirectory(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos || (name.size() >= 2 && name[1] == ':');
}

// A DOS-style PATH separates with ";" and uses ":" only after a drive letter.
bool isDosPathList(std::string_view value) {
  if (value.find(';') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    std::size_t colon = value.find(':', start);
    if (colon < end && colon != start + 1) return false;
    if (colon < end && value.find(':', colon + 1) < end) return false;
    start = end + 1;
  }
  return true;
}

// The directories to search: the current one ("") first, or the one that
// stands for it; then the helpers' directory of an installed program and
// the program's own directory, both found from its resolved path; then PATH.
std::vector<std::string> searchDirectories() {
  std::vector<std::string> directories{FirstSearchDirectory};
  std::string program = executablePath();
  std::size_t slash = program.find_last_of('/');
  if (slash != std::string::npos) {
    std::string own = program.substr(0, slash + 1);
    directories.push_back(own + HelpersFromBin);
    directories.push_back(own);
  }
  const char* path = std::getenv("PATH");
  if (!path) return directories;
  std::string_view value = path;
  char separator = isDosPathList(value) ? ';' : ':';
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(separator, start);
    if (end == std::string_view::npos) end = value.size();
    directories.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return directories;
}

bool isRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The first of name, name.COM and name.EXE that exists in the directory.
std::string findInDirectory(const std::string& directory, const std::string& name) {
  std::string prefix = directory;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\' && prefix.back() != ':') prefix += '/';
  for (const char* suffix : ProgramSuffixes) {
    std::string path = resolvePath(prefix + name + suffix);
    if (isRegularFile(path)) return path.find('/') == std::string::npos ? "./" + path : path;
  }
  return {};
}

std::string findProgram(const std::string& name) {
  if (hasDirectory(name)) return findInDirectory("", name);
  for (const std::string& directory : searchDirectories()) {
    std::string path = findInDirectory(directory, name);
    if (!path.empty()) return path;
  }
  return {};
}

// Ignores SIGINT and SIGQUIT for its lifetime, as system() does while it waits.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~InterruptsIgnored() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;
  void (*previous(int signal) const)(int) { return signal == SIGINT ? interrupt_.sa_handler : quit_.sa_handler; }

 private:
  struct sigaction interrupt_ {};
  struct sigaction quit_ {};
};

int waitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return BrokenOff;
  return CriticalError;
}

}  // namespace

std::string programPath(const char* argv0) {
  std::string path = executablePath();
  if (path.empty() && argv0) path = realPath(argv0);
  if (path.empty()) path = argv0 ? argv0 : "";
  std::size_t slash = path.find_last_of('/');
  std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  if (path.find('.', baseStart) == std::string::npos) path += ".EXE";
  return path;
}

void searchProgramsFirstIn(const std::string& directory) { FirstSearchDirectory = directory; }

int runProgram(const std::string& name, const std::vector<std::string>& arguments) {
  consoleFlush();
  std::fflush(stdout);
  if (!fitsExec(name, arguments)) {
    errno = E2BIG;
    return -1;
  }
  std::string path = findProgram(name);
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // As DOS does, the keyboard's break reaches the child alone: the program
  // ignores it while it waits, and reports the child as broken off.
  InterruptsIgnored ignored;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t restored;
  sigemptyset(&restored);
  for (int signal : {SIGINT, SIGQUIT})
    if (ignored.previous(signal) != SIG_IGN) sigaddset(&restored, signal);
  // The program itself ignores SIGPIPE (see startUp); its children start
  // with the usual disposition.
  sigaddset(&restored, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &restored);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child;
  int error = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int result = waitForChild(child);
  forgetListings();
  return result;
}

}  // namespace host
