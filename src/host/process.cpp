// The program's own path and child processes.
#include "host/process.h"

#include <fcntl.h>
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
#include "host/signals.h"

extern char** environ;

namespace host {
namespace {

constexpr int BrokenOff = 0x100;
constexpr int CriticalError = 0x200;
#if defined(__CYGWIN__) || defined(_WIN32)
// Where a program file may be a DOS one, its name is tried with the
// extensions DOS would try.
constexpr const char* ProgramSuffixes[] = {"", ".COM", ".EXE"};
#else
constexpr const char* ProgramSuffixes[] = {""};
#endif
#ifndef MSGSIEVE_HELPERS_FROM_BIN
#define MSGSIEVE_HELPERS_FROM_BIN "../libexec/msgsieve"
#endif
// Where the installed helpers lie, from the program's own directory.
constexpr const char* HelpersFromBin = MSGSIEVE_HELPERS_FROM_BIN;
// The environment variable that names a directory of helpers searched
// before all others (for tests and unusual installs).
constexpr const char* HelpersVariable = "MSGSIEVE_LIBEXEC";

// The directory the run stands for, "" for the current one.
std::string RunDirectory;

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

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool hasDirectory(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos || (name.size() >= 2 && name[1] == ':');
}

// A path from the root, with or without a drive in front.
bool isAbsolute(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  return !path.empty() && isSeparator(path[0]);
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

// PATH's directories in their order; an empty entry is the current
// directory, as the shell takes it.
std::vector<std::string> pathDirectories() {
  std::vector<std::string> directories;
  const char* path = std::getenv("PATH");
  if (!path) return directories;
  std::string_view value = path;
  char separator = isDosPathList(value) ? ';' : ':';
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(separator, start);
    if (end == std::string_view::npos) end = value.size();
    directories.push_back(fromRunDirectory(std::string(value.substr(start, end - start))));
    start = end + 1;
  }
  return directories;
}

// The directories to search: the one MSGSIEVE_LIBEXEC names; the helpers'
// directory of an installed program and the program's own directory, both
// found from its resolved path; then PATH. The current directory only
// where PATH names it: a program there is the user's file, not ours.
std::vector<std::string> searchDirectories() {
  std::vector<std::string> directories;
  if (const char* helpers = std::getenv(HelpersVariable); helpers && *helpers)
    directories.push_back(fromRunDirectory(helpers));
  std::string program = executablePath();
  std::size_t slash = program.find_last_of('/');
  if (slash != std::string::npos) {
    std::string own = program.substr(0, slash + 1);
    directories.push_back(own + HelpersFromBin);
    directories.push_back(own);
  }
  for (std::string& directory : pathDirectories()) directories.push_back(std::move(directory));
  return directories;
}

// What a candidate for the program is: a file that can be run, one that
// lacks the permission, or nothing to run (missing, a directory, a device).
enum class Candidate { Runnable, NotExecutable, None };

Candidate examine(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return Candidate::None;
  // The effective ids decide, as they do for exec.
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return Candidate::NotExecutable;
  return Candidate::Runnable;
}

// The first name in the directory (the bare name, and where DOS program
// files can be, name.COM and name.EXE) that holds a program that can be
// run; a file that cannot be run is passed over and noted.
std::string findInDirectory(const std::string& directory, const std::string& name, bool& passedOver) {
  std::string prefix = directory;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\' && prefix.back() != ':') prefix += '/';
  for (const char* suffix : ProgramSuffixes) {
    std::string path = resolvePath(prefix + name + suffix);
    Candidate candidate = examine(path);
    if (candidate == Candidate::NotExecutable) passedOver = true;
    if (candidate == Candidate::Runnable) return path.find('/') == std::string::npos ? "./" + path : path;
  }
  return {};
}

// The program's file; empty when there is none to run, with errno EACCES
// when a file of its name lacked the permission, else ENOENT.
std::string findProgram(const std::string& name) {
  bool passedOver = false;
  std::string path;
  if (hasDirectory(name)) {
    path = findInDirectory("", name, passedOver);
  } else {
    for (const std::string& directory : searchDirectories()) {
      path = findInDirectory(directory, name, passedOver);
      if (!path.empty()) break;
    }
  }
  if (path.empty()) errno = passedOver ? EACCES : ENOENT;
  return path;
}

extern "C" void noteChild(int) {}

// Signals that neither the program nor a child watch ever sets.
bool isLeftAlone(int signal) {
  return signal != SIGPIPE && signal != SIGQUIT && signal != SIGINT && signal != SIGTERM && signal != SIGHUP &&
         signal != SIGCHLD && signal != SIGKILL && signal != SIGSTOP;
}

bool isIgnored(int signal) {
  struct sigaction action {};
  return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// The signals the program's caller had ignored, among those it leaves
// alone: they stay ignored in a child. Looked at once, since nothing
// changes them.
const sigset_t& ignoredByCaller() {
  static const sigset_t ignored = [] {
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal < NSIG; ++signal) {
      if (isLeftAlone(signal) && isIgnored(signal)) sigaddset(&set, signal);
    }
    return set;
  }();
  return ignored;
}

constexpr int WatchedSignals[] = {SIGCHLD, SIGINT, SIGTERM, SIGHUP};

// For the life of a child. SIGQUIT is ignored, and so is SIGINT unless the
// program catches it: the keyboard's break then reaches the child alone,
// as on DOS. SIGCHLD and the signals the program catches are blocked but
// while the wait sleeps, so that none comes between a look and the sleep.
class ChildWatch {
 public:
  ChildWatch() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGQUIT, &ignore, &quit_);
    interruptIgnored_ = !catchesSignal(SIGINT);
    if (interruptIgnored_) sigaction(SIGINT, &ignore, &interrupt_);
    struct sigaction child {};
    child.sa_handler = noteChild;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, &child_);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : WatchedSignals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &mask_);
    sleepMask_ = mask_;
    for (int signal : WatchedSignals) sigdelset(&sleepMask_, signal);
  }
  ~ChildWatch() {
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    sigaction(SIGCHLD, &child_, nullptr);
    if (interruptIgnored_) sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // The child starts with the program's own mask and with the usual
  // disposition of every signal but those the program's caller had
  // ignored: what the watch ignores, SIGPIPE, which the program ignores
  // (see startUp), SIGCHLD and the signals the program catches included.
  // Naming them all lets the child set each once, instead of looking at
  // each first.
  void prepareChild(posix_spawnattr_t& attributes) const {
    sigset_t restored;
    sigfillset(&restored);
    const sigset_t& ignored = ignoredByCaller();
    for (int signal = 1; signal < NSIG; ++signal)
      if (sigismember(&ignored, signal) == 1) sigdelset(&restored, signal);
    if (quit_.sa_handler == SIG_IGN) sigdelset(&restored, SIGQUIT);
    if (interruptIgnored_ && interrupt_.sa_handler == SIG_IGN) sigdelset(&restored, SIGINT);
    for (int signal : {SIGTERM, SIGHUP})
      if (!catchesSignal(signal) && isIgnored(signal)) sigdelset(&restored, signal);
    posix_spawnattr_setsigdefault(&attributes, &restored);
    posix_spawnattr_setsigmask(&attributes, &mask_);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  // Until a signal comes.
  void sleep() const { sigsuspend(&sleepMask_); }

 private:
  struct sigaction interrupt_ {};
  struct sigaction quit_ {};
  struct sigaction child_ {};
  bool interruptIgnored_ = false;
  sigset_t mask_{};
  sigset_t sleepMask_{};
};

// A signal the program catches while the child runs stops the child
// (SIGTERM), which is still waited for: nothing of it runs on after the
// program has ended.
int waitForChild(pid_t child, const ChildWatch& watch) {
  bool stopping = false;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return -1;
    if (!stopping && CaughtSignal != 0) {
      kill(child, SIGTERM);
      stopping = true;
      continue;
    }
    if (done == 0) watch.sleep();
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

void standForDirectory(const std::string& directory) { RunDirectory = directory; }

std::string fromRunDirectory(const std::string& path) {
  if (RunDirectory.empty() || isAbsolute(path)) return path;
  return path.empty() ? RunDirectory : RunDirectory + "/" + path;
}

int runProgram(const std::string& name, const std::vector<std::string>& arguments) {
  consoleFlush();
  std::fflush(stdout);
  if (!fitsExec(name, arguments)) {
    errno = E2BIG;
    return -1;
  }
  std::string path = findProgram(name);
  if (path.empty()) return -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ChildWatch watch;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  watch.prepareChild(attributes);
  pid_t child;
  int error = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int result = waitForChild(child, watch);
  forgetListings();
  return result;
}

}  // namespace host
