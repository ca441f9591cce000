// Fresh temporary directories and runs of the built programs in them.
#pragma once
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the directory's entries, sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Where the build put msgsieve (and the benchmark tools), and where pkzip
// and pkunzip, as in an installed tree: msgsieve finds them there itself.
std::string binDir();
std::string helperDir();
std::string msgsievePath();

constexpr char NoUserConfig[] = "/nonexistent/msgsieve-test-config";

// A copy of the built msgsieve in a fresh tree of the installed layout,
// bin/msgsieve, with an empty helpers' directory (libexec/msgsieve): it
// finds no archiver of its own until a test puts one beside it or into
// helperDir(), only those in the current directory and along PATH.
class MsgsieveCopy {
 public:
  MsgsieveCopy();
  const std::string& root() const { return root_.path(); }
  std::string binDir() const { return root() + "/bin"; }
  std::string helperDir() const;
  std::string path() const { return binDir() + "/msgsieve"; }

 private:
  TempDir root_;
};

struct RunResult {
  int exitCode = -1;    // exit code, or 128 + signal number
  std::string console;  // what the program wrote to its standard output
  std::string errors;   // standard error
  bool killed = false;  // ended by the interruption that RunSpec asked for
};

struct RunSpec {
  std::string program;                 // full path
  std::vector<std::string> arguments;  // after argument 0
  std::string directory;               // working directory
  // Environment changes; an empty value removes the variable. PATH, unless
  // given, is /usr/bin:/bin.
  std::map<std::string, std::string> environment;
  long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes for the child, -1 none
  // Standard output on a pseudo-terminal in raw mode (no line-end
  // translation) instead of a pipe, as when a user watches the program;
  // with errorsOnTerminal standard error too, on the same one (what it
  // writes then arrives in RunResult::console).
  bool terminal = false;
  bool errorsOnTerminal = false;
  int timeoutSeconds = 60;
  // Interruption: once killWhen answers true (asked about every millisecond;
  // at the start when it is not given), wait killAfterMicroseconds, then
  // send killSignal to the child's whole process group (as a typed break
  // reaches the foreground job), or with killWholeGroup false to the child
  // alone (as kill PID does). -1: no interruption. For a signal other than
  // SIGKILL the child starts with SIGINT, SIGTERM and SIGHUP at their
  // default dispositions, whatever the test runner has.
  long killAfterMicroseconds = -1;
  std::function<bool()> killWhen;
  int killSignal = SIGKILL;
  bool killWholeGroup = true;
};

// Runs the program with standard input on /dev/null, capturing its output.
// XDG_CONFIG_HOME, unless the spec's environment sets or removes it, names
// a directory that does not exist (NoUserConfig), so that no configuration
// of the user's own takes part in a test.
RunResult runProgram(const RunSpec& spec);

// Names (relative) and bytes of everything under the directory, "directory"
// for a directory: what a run must leave as it was.
std::map<std::string, std::string> directoryContents(const std::string& directory);

// Makes the spec run its program as a user whom a directory's missing
// write bits keep out: as itself, or as nobody through util-linux's setpriv
// when it is root, whom they would not stop. False when it cannot (root
// without setpriv).
bool runAsUserKeptOut(RunSpec& spec);

// runProgram for msgsieve (the built one unless another is named) in the
// directory with the given arguments.
RunResult runMsgsieve(const std::string& directory, const std::vector<std::string>& arguments = {},
                      const std::map<std::string, std::string>& environment = {},
                      const std::string& program = msgsievePath());

}  // namespace testing_support
