// Shared parts of the pkzip and pkunzip work-alikes.
#include "zipwork.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/files.h"
#include "host/names.h"
#include "host/versions.h"

namespace zipwork {

// Splits a command line into options and operands, opens an archive through libzip, matches member
// names against patterns and turns each failure into one line on standard error plus an exit code.
// The reporting functions return the code they were given or chose, so a caller can report and
// return in one statement. parseCommandLine fills a CommandLine and returns -1 to go on, while any
// other result is a finished exit code. ProgramName is shared state that each message reads when
// it is printed, so it has to be set before the first call that can fail.
const char* ProgramName = "zipwork";

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, message.c_str());
  return code;
}

Archive::~Archive() {
  // zip_discard frees the handle too, so code that closes the archive itself must set zip to null
  // first.
  if (zip) zip_discard(zip);
}

int openArchive(std::string_view dosPath, bool create, Archive& archive) {
  // The resolved path is kept even when the open fails; the message names the path as the caller
  // gave it.
  archive.path = host::resolvePath(dosPath);
  int error = 0;
  archive.zip = zip_open(archive.path.c_str(), create ? ZIP_CREATE : 0, &error);
  if (archive.zip) return ExitSuccess;
  return reportOpenFailure(dosPath, error);
}

FILE* createNumberedStream(const std::string& stem, std::string& name) {
  int handle = host::createNumberedFile(stem, O_WRONLY, 0666, name);
  if (handle < 0) return nullptr;
  FILE* stream = fdopen(handle, "wb");
  if (!stream) {
    // A failed fdopen leaves the handle open and the new file on disk, so both are removed here
    // and name is emptied.
    close(handle);
    unlink(name.c_str());
    name.clear();
  }
  return stream;
}

int reportOpenFailure(std::string_view dosPath, int error) {
  std::string name(dosPath);
  switch (error) {
    case ZIP_ER_NOENT:
      return fail(ExitArchiveNotFound, name + ": archive not found");
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_MEMORY: {
      zip_error_t detail;
      zip_error_init_with_code(&detail, error);
      // The text belongs to detail, so it is copied into a string before zip_error_fini releases
      // it.
      std::string text = zip_error_strerror(&detail);
      zip_error_fini(&detail);
      return fail(ExitArchiveNotFound, name + ": " + text);
    }
    default:
      return fail(ExitNotZip, name + ": not a ZIP archive");
  }
}

bool matchAny(const std::vector<std::string>& patterns, std::string_view name, std::vector<bool>* used) {
  bool any = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // There is no early return on a match, because later patterns must still get their flags.
    // Flags are set and never cleared, so one vector can gather matches over many names; it needs
    // an entry for each pattern.
    if (!host::wildcardMatch(patterns[i], name)) continue;
    any = true;
    if (used) (*used)[i] = true;
  }
  return any;
}

namespace {

// The values start above 0xFF, so they can't collide with an option letter that getopt returns.
enum LongOption : int { HelpOption = 0x100, VersionOption, ArchiveHandleOption, LeasedOption, SyncDirectoryOption };

constexpr option LongOptions[] = {
    {"help", no_argument, nullptr, HelpOption},
    {"version", no_argument, nullptr, VersionOption},
    {nullptr, 0, nullptr, 0},
};
constexpr option HandedArchiveOptions[] = {
    {"help", no_argument, nullptr, HelpOption},
    {"version", no_argument, nullptr, VersionOption},
    {"archive-fd", required_argument, nullptr, ArchiveHandleOption},
    {"leased", no_argument, nullptr, LeasedOption},
    {"sync-directory", no_argument, nullptr, SyncDirectoryOption},
    {nullptr, 0, nullptr, 0},
};

// The letters that take an argument.
bool takesArgument(char letter) { return letter == 'e' || letter == 'x'; }

// A handle number: decimal digits, no sign; -1 for anything else.
int handleNumber(const char* text) {
  int value = 0;
  if (!*text) return -1;
  for (; *text; ++text) {
    // The limit is tested before the multiplication, so value can't overflow: 100000 followed by 9
    // still gives 1000009, and one more digit gives -1.
    if (*text < '0' || *text > '9' || value > 100000) return -1;
    value = value * 10 + (*text - '0');
  }
  return value;
}

// getopt's option string for the letters in both cases: "+" stops at the
// first operand (no reordering), ":" tells a missing letter of "-e" apart.
std::string optionString(std::string_view letters) {
  // For the letters "exh" the result is "+:e:E:x:X:hH".
  std::string options = "+:";
  for (char letter : letters) {
    for (char c : {letter, host::upperAscii(letter)}) {
      options += c;
      if (takesArgument(letter)) options += ':';
    }
  }
  return options;
}

// The option getopt could not place, as the user wrote it.
std::string unknownOption(char** argv) {
  // optopt holds a short letter here. For an unknown long option it is 0, and for one given an
  // unwanted value, as in --help=x, it is 0x100 or more; both then take the whole argument from
  // argv.
  if (optopt > 0 && optopt <= 0xFF) return std::string("-") + static_cast<char>(optopt);
  return argv[optind - 1];
}

// fflush covers what is still buffered and ferror remembers earlier failed writes, so both are
// needed.
int printed(FILE* stream, int code) { return std::fflush(stream) == 0 && !std::ferror(stream) ? code : ExitWriteError; }

}  // namespace

int parseCommandLine(int argc, char** argv, std::string_view letters, const char* usage, CommandLine& line,
                     bool handedArchive) {
  std::string options = optionString(std::string(letters) + "h");
  // Silences getopt's own messages, so that usageError prints the only line.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, options.c_str(), handedArchive ? HandedArchiveOptions : LongOptions, nullptr)) !=
         -1) {
    switch (c) {
      case ArchiveHandleOption:
        line.archiveHandle = handleNumber(optarg);
        if (line.archiveHandle < 0) return usageError("option --archive-fd takes a handle number");
        continue;
      case LeasedOption:
        line.leased = true;
        continue;
      case SyncDirectoryOption:
        line.syncDirectory = true;
        continue;
      case HelpOption:
        return showUsage(usage, true);
      case VersionOption:
        std::fputs(host::versionText(std::string(ProgramName) + " (msgsieve)").c_str(), stdout);
        return printed(stdout, ExitSuccess);
      case ':':
        if (optopt == 'x' || optopt == 'X')
          return usageError("option -" + std::string(1, static_cast<char>(optopt)) + " needs a pattern");
        if (optopt == ArchiveHandleOption) return usageError("option --archive-fd needs a handle number");
        return usageError("option -" + std::string(1, static_cast<char>(optopt)) + " needs a letter");
      case '?':
        return usageError("unknown option " + unknownOption(argv));
      default:
        break;
    }
    // Long options have returned or continued by now, so c is a letter and fits a char.
    char letter = host::lowerAscii(static_cast<char>(c));
    if (letter == 'h') return showUsage(usage, true);
    line.letters += letter;
    if (letter == 'x') {
      line.leftOut.emplace_back(optarg);
      continue;
    }
    if (letter != 'e') continue;
    if (std::strlen(optarg) != 1) return usageError("option -e takes one letter, not \"" + std::string(optarg) + "\"");
    // A repeated -e replaces the earlier letter, whereas each -x adds a pattern.
    line.compression = host::lowerAscii(optarg[0]);
  }
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(argv[i]);
  return -1;
}

bool hasOption(const CommandLine& line, char letter) { return line.letters.find(letter) != std::string::npos; }

int usageError(const std::string& problem) {
  return fail(ExitUsage, problem + " (" + ProgramName + " --help shows the usage)");
}

int checkOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return ExitSuccess;
  return fail(ExitWriteError, "standard output: write error");
}

int showUsage(const char* usage, bool asked) {
  std::fputs(usage, asked ? stdout : stderr);
  return asked ? printed(stdout, ExitSuccess) : ExitUsage;
}

}  // namespace zipwork
