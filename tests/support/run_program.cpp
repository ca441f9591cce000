/*
 * Gives tests scratch directories and runs programs in them as child processes, collecting output
 * and exit code. runProgram prepares the pipes or pseudo-terminal, the arguments and the
 * environment before it forks; the child rearranges descriptors, limits and signals and calls
 * execve, while the parent polls both outputs until they end or the deadline passes. An
 * Interruption, asked on each round of that loop, decides when the requested signal is sent.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "msgsieve-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A directory gets its owner permissions before the iterator's next step descends into it, so
  // one without read or search permission can still be entered.
  std::error_code ignored;
  // Read-only files and directories are made writable so they can go.
  for (auto& entry : fs::recursive_directory_iterator(path_, ignored))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const { writeFile(file(name), bytes); }
std::string TempDir::read(const std::string& name) const { return readFile(file(name)); }
bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // In one piece: byte by byte is slow for the large packets of some tests.
  std::ostringstream bytes;
  // An empty file inserts nothing and only sets the string stream's failbit, so the result is an
  // empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

std::string binDir() { return MSGSIEVE_BIN_DIR; }
std::string helperDir() { return MSGSIEVE_HELPER_DIR; }
std::string msgsievePath() { return binDir() + "/msgsieve"; }

// binDir() and helperDir() here are the members, below root_; msgsievePath() is the free function
// naming the built program.
MsgsieveCopy::MsgsieveCopy() {
  fs::create_directories(binDir());
  fs::create_directories(helperDir());
  fs::copy_file(msgsievePath(), path());
}

std::string MsgsieveCopy::helperDir() const {
  return (fs::path(binDir()) / MSGSIEVE_HELPERS_FROM_BIN).lexically_normal().string();
}

namespace {

// Later layers win: the test runner's own environment, then the fixed PATH and XDG_CONFIG_HOME,
// then the changes, which can therefore replace or remove either of the two.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["PATH"] = "/usr/bin:/bin";
  env["XDG_CONFIG_HOME"] = NoUserConfig;
  for (auto& [name, value] : changes) {
    if (value.empty())
      env.erase(name);
    else
      env[name] = value;
  }
  std::vector<std::string> list;
  for (auto& [name, value] : env) list.push_back(name + "=" + value);
  return list;
}

// Makes a single read. At the end of the output or on an error nothing is appended, and runProgram
// takes the unchanged size as the sign to stop reading that descriptor.
void drain(int fd, std::string& into) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
}

// The kill -9 that a RunSpec may ask for, at its moment.
class Interruption {
 public:
  explicit Interruption(const RunSpec& spec) : spec_(spec), pending_(spec.killAfterMicroseconds >= 0) {}
  bool pending() const { return pending_; }
  // True once, when the moment has come.
  bool due() {
    if (!pending_) return false;
    auto now = std::chrono::steady_clock::now();
    // The first phase asks killWhen until it answers true and then fixes at_; the second waits for
    // that time. With a delay of 0 both pass in the same call.
    if (!triggered_) {
      if (spec_.killWhen && !spec_.killWhen()) return false;
      triggered_ = true;
      at_ = now + std::chrono::microseconds(spec_.killAfterMicroseconds);
    }
    if (now < at_) return false;
    pending_ = false;
    return true;
  }

 private:
  const RunSpec& spec_;
  bool pending_;
  bool triggered_ = false;
  std::chrono::steady_clock::time_point at_;
};

// A pseudo-terminal for the child's standard output: out[0] is its master
// side, out[1] its other side, set raw so that output arrives unchanged.
void openTerminal(int out[2]) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test runner.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  int other = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (other < 0) throw std::runtime_error("pseudo-terminal cannot be opened");
  termios mode;
  if (tcgetattr(other, &mode) != 0) throw std::runtime_error("tcgetattr failed");
  // Without raw mode the terminal's output processing could turn a written "\n" into "\r\n".
  cfmakeraw(&mode);
  if (tcsetattr(other, TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr failed");
  out[0] = master;
  out[1] = other;
}

}  // namespace

RunResult runProgram(const RunSpec& spec) {
  int out[2], err[2];
  if (spec.terminal)
    openTerminal(out);
  else if (pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  if (pipe(err) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{spec.program};
  args.insert(args.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  // argv and envp point into the strings of args and envList, so those vectors must stay unchanged
  // until execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envList = childEnvironment(spec.environment);
  std::vector<char*> envp;
  for (auto& e : envList) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leads a process group of its own, so that kill(-pid) reaches it and its
    // descendants but not the test runner.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(spec.terminal && spec.errorsOnTerminal ? out[1] : err[1], 2);
    close(out[0]);
    close(err[0]);
    if (spec.fileSizeLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(spec.fileSizeLimit), static_cast<rlim_t>(spec.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      // With SIGXFSZ ignored, which execve preserves, a write past the limit fails with EFBIG
      // instead of ending the program.
      signal(SIGXFSZ, SIG_IGN);
    }
    if (spec.killSignal != SIGKILL)
      for (int caught : {SIGINT, SIGTERM, SIGHUP}) signal(caught, SIG_DFL);
    // A failed chdir shows up as exit code 126 and a failed execve as 127. _exit skips the exit
    // handlers and stdio flushing inherited from the test runner.
    if (chdir(spec.directory.c_str()) != 0) _exit(126);
    execve(spec.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up its write ends, or it would never see the end of the output.
  close(out[1]);
  close(err[1]);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec.timeoutSeconds);
  Interruption interruption(spec);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // The short wait lets killWhen be asked about every millisecond; otherwise 200 ms is enough to
    // keep checking the deadline.
    int ready = poll(fds, 2, interruption.pending() ? 1 : 200);
    if (interruption.due()) {
      kill(spec.killWholeGroup ? -pid : pid, spec.killSignal);
      // This records that the signal was sent; a child that catches it can still exit with a code
      // of its own.
      result.killed = true;
    }
    if (ready > 0) {
      if (fds[0].revents) {
        std::size_t before = result.console.size();
        drain(out[0], result.console);
        if (result.console.size() == before) outOpen = false;
      }
      if (fds[1].revents) {
        std::size_t before = result.errors.size();
        drain(err[0], result.errors);
        if (result.errors.size() == before) errOpen = false;
      }
    }
    // On a timeout the whole group is killed and reading stops. A child still running then yields
    // 128 + 9 = 137, with killed left as it was.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::map<std::string, std::string> directoryContents(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    files[fs::relative(entry.path(), directory).string()] =
        entry.is_regular_file() ? readFile(entry.path().string()) : "directory";
  return files;
}

bool runAsUserKeptOut(RunSpec& spec) {
  if (geteuid() != 0) return true;
  const char* setpriv = "/usr/bin/setpriv";
  if (!fs::exists(setpriv)) return false;
  const std::string nobody = "65534";
  // The program's path must move into the arguments before it is overwritten below. The command
  // becomes setpriv, its options, "--", the program and its original arguments.
  spec.arguments.insert(spec.arguments.begin(),
                        {"--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--", spec.program});
  spec.program = setpriv;
  return true;
}

RunResult runMsgsieve(const std::string& directory, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::string& program) {
  // Everything not set here keeps the RunSpec defaults: output through pipes, a 60 second timeout
  // and no interruption.
  RunSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.directory = directory;
  spec.environment = environment;
  return runProgram(spec);
}

}  // namespace testing_support
