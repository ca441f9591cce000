// What pkzip and pkunzip share: exit codes, messages, opening an archive and
// matching member names the way DOS does.
#pragma once
#include <zip.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zipwork {

// One exit code per kind of failure, so a caller can tell them apart.
enum ExitCode : int {
  ExitSuccess = 0,
  ExitUsage = 1,
  ExitArchiveNotFound = 2,
  ExitNotZip = 3,
  ExitNoMatch = 4,       // a NAME given to pkunzip matched no member
  ExitFileNotFound = 5,  // a file to add (or its @LIST) does not exist
  ExitWriteError = 6,
  ExitFileExists = 7,  // pkunzip without -o found the file already there
  ExitBadMember = 8,   // a member that is damaged, encrypted or too large
  // pkzip: the archive was replaced, written or opened for writing by
  // another program while pkzip worked on it; it is left as that program
  // left it.
  ExitArchiveChanged = 9,
};

// Name shown in front of every message on standard error.
extern const char* ProgramName;

// "<program>: message" on standard error; returns the code for the caller
// to pass on.
int fail(int code, const std::string& message);

// An open archive, discarded (nothing written) unless closed on purpose.
struct Archive {
  zip_t* zip = nullptr;
  std::string path;  // the host path, after the case-insensitive resolver
  Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();
};

// Opens the archive named by the DOS path. create: a missing archive is
// started empty. Returns ExitSuccess or the code of the failure it reported.
int openArchive(std::string_view dosPath, bool create, Archive& archive);

// Creates a new, empty file named stem, a number and ".tmp" (the first
// number free: host::createNumberedFile), for writing; its name goes into
// name. nullptr when none could be created.
FILE* createNumberedStream(const std::string& stem, std::string& name);

// Reports libzip's error code of a failed open of the archive; returns the
// exit code for it.
int reportOpenFailure(std::string_view dosPath, int error);

// True when the name matches at least one pattern (host::wildcardMatch); marks in `used` (when
// given, one flag per pattern) every pattern that matches.
bool matchAny(const std::vector<std::string>& patterns, std::string_view name, std::vector<bool>* used = nullptr);

// Arguments after the program name, split into options and operands.
struct CommandLine {
  std::string letters;    // every option letter given, lower case
  char compression = 0;   // the letter of "-e", lower case
  std::vector<std::string> leftOut;  // the patterns of "-x", in their order
  int archiveHandle = -1;  // --archive-fd=N: the archive is read through this inherited handle
  bool leased = false;     // --leased: that handle holds a read lease
  bool syncDirectory = false;  // --sync-directory: the directory is synced before the archive is replaced
  std::vector<std::string> operands;
};

// Reads the command line as getopt does, the option letters (lower case in
// `letters`) in either case: options come first, "--" ends them, letters
// may be grouped ("-dk"), and "-e" takes one letter, attached ("-ex") or as
// the next argument; so does "-x", one pattern each time. With
// handedArchive, --archive-fd=N, --leased and --sync-directory are options
// too. -h and
// --help print the usage on standard output, --version the versions.
// Returns -1 when the program goes on with `line`; else the exit code to
// end with: 0 after help or version, ExitUsage after an unknown option or
// a bad "-e" or "--archive-fd", named in one line on standard error.
int parseCommandLine(int argc, char** argv, std::string_view letters, const char* usage, CommandLine& line,
                     bool handedArchive = false);
bool hasOption(const CommandLine& line, char letter);

// "<program>: problem (<program> --help shows the usage)" on standard error;
// returns ExitUsage.
int usageError(const std::string& problem);

// Flushes standard output (ZIP.LOG, when msgsieve runs us); returns
// ExitWriteError, reported, when anything written to it was lost.
int checkOutput();

// Prints the usage text: on standard output when asked for (exit code 0),
// else on standard error (ExitUsage).
int showUsage(const char* usage, bool asked);

}  // namespace zipwork
