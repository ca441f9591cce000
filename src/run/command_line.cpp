// The options of msgsieve's command line.
#include "run/command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "host/files.h"
#include "host/process.h"
#include "host/versions.h"

namespace {

// Turns argv into a CommandLine through getopt_long, and settles the call at once when the answer
// is the help, the versions or a usage error. readCommandLine loops over the options, hands what
// getopt_long rejects to problemWith for its wording, and after the loop turns the operands into
// packet specifications with specificationOf. The exit code for text already printed comes from
// printed; -1 tells the caller to go on. The usage text is a printf format whose one %s takes the
// system configuration directory, so a literal percent sign added to it must be doubled.
constexpr char Usage[] =
    "Usage: msgsieve [OPTION]... [PACKET-SPEC]...\n"
    "Cleans a QWK mail packet: the newest regular file that matches a PACKET-SPEC\n"
    "(wildcards * and ?, case ignored; quoted or expanded by the shell alike).\n"
    "A directory stands for the *.q* in it; without a PACKET-SPEC, *.q* here.\n"
    "The work files are made in the current directory.\n"
    "\n"
    "  -n, --dry-run      clean copies in a scratch directory and show what a run\n"
    "                     would do; nothing else is written\n"
    "      --log=FILE     with --dry-run: append the dry run's log to FILE\n"
    "      --config=FILE  read FILE instead of looking for MSGSIEVE.CFG\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the versions of msgsieve, libzip and zlib and exit\n"
    "  --                 end of the options: a PACKET-SPEC may then begin with -\n"
    "Long options may be shortened to any unique beginning (--dry).\n"
    "\n"
    "The configuration, MSGSIEVE.CFG (the program's name with .CFG), is read from\n"
    "the first of these places that holds it, the name in any case:\n"
    "  the current directory\n"
    "  $XDG_CONFIG_HOME/msgsieve/ (default ~/.config/msgsieve/)\n"
    "  the directory of the program file\n"
    "  %s/msgsieve/\n"
    "Without one the run goes on with the defaults.\n"
    "\n"
    "Exit status: 0 after a complete run or dry run, 1 when the run stopped (the\n"
    "reason is on standard error) or the command line was not understood.\n"
    "\n"
    "Full description: man msgsieve\n";

constexpr char UsageError[] = "msgsieve: %s (msgsieve --help shows the usage)\n";
constexpr char DefaultSpec[] = "*.q*";

// The long-only options start above 0xFF, so none can be mistaken for a short option's letter;
// problemWith relies on VersionOption being the lowest of them.
enum LongOption : int { HelpOption = 'h', DryRunOption = 'n', VersionOption = 0x100, ConfigOption, LogOption };

// With a null flag getopt_long returns the last field, so -h and --help reach the same case. The
// row of zeros ends the table.
constexpr option LongOptions[] = {
    {"help", no_argument, nullptr, HelpOption},
    {"version", no_argument, nullptr, VersionOption},
    {"dry-run", no_argument, nullptr, DryRunOption},
    {"config", required_argument, nullptr, ConfigOption},
    {"log", required_argument, nullptr, LogOption},
    {nullptr, 0, nullptr, 0},
};
// ":" first: a missing argument is told apart from an unknown option.
constexpr char ShortOptions[] = ":hn";

// Flushes first so that a write error shows now: output lost to a full disk, say, turns even an
// exit code of 0 into 1.
int printed(FILE* stream, int code) { return std::fflush(stream) == 0 && !std::ferror(stream) ? code : 1; }

int usageError(const std::string& problem) {
  std::fprintf(stderr, UsageError, problem.c_str());
  return printed(stderr, 1);
}

// What is wrong with the option getopt could not take (c is its answer,
// ':' or '?'), the option named as the user wrote it. getopt has passed a
// long option it could not take; its optopt is 0 for one it does not know,
// the option's value for one it knows, and the letter of a short option.
std::string problemWith(int c, char** argv) {
  std::string written = argv[optind - 1];
  std::string longName = written.substr(0, written.find('='));
  if (c == ':') return "option " + longName + " needs a file";
  if (optopt == 0) return "unknown option " + longName;
  // A long option that is known is rejected here only for an argument it does not take:
  // --dry-run=x arrives with optopt 'n' and is named as --dry-run.
  if (optopt == HelpOption || optopt == DryRunOption || optopt >= VersionOption)
    return "option " + longName + " takes no argument";
  return std::string("unknown option -") + static_cast<char>(optopt);
}

bool isDirectory(std::string_view spec) {
  struct stat status;
  return stat(host::resolvePath(spec).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A directory stands for the default specification in it.
std::string specificationOf(std::string_view operand) {
  std::string spec(operand);
  // An empty operand goes back as it is, which also keeps spec.back() below off an empty string.
  if (spec.empty() || !isDirectory(operand)) return spec;
  if (spec.back() != '/' && spec.back() != '\\') spec += '/';
  return spec + DefaultSpec;
}

}  // namespace

int readCommandLine(int argc, char** argv, CommandLine& line) {
  // Silences getopt_long's own messages, so that usageError's line is the one the user sees.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr)) != -1) {
    switch (c) {
      case HelpOption:
        std::printf(Usage, systemConfigDirectory(host::programPath(argv[0]).c_str()).c_str());
        return printed(stdout, 0);
      case VersionOption:
        std::fputs(host::versionText("msgsieve").c_str(), stdout);
        return printed(stdout, 0);
      case DryRunOption:
        line.dryRun = true;
        break;
      case ConfigOption:
        // Points into argv, which must outlive the CommandLine. When the option is repeated, the
        // last one wins.
        line.configFile = optarg;
        break;
      case LogOption:
        line.dryRunLog = optarg;
        break;
      default:
        return usageError(problemWith(c, argv));
    }
  }
  // Checked after the loop because --log may stand before --dry-run.
  if (line.dryRunLog && !line.dryRun) return usageError("option --log goes with --dry-run only");
  // getopt_long has moved the options ahead of the operands by now, so what is left from optind on
  // is operands, still in the order given.
  for (int i = optind; i < argc; ++i) line.specs.push_back(specificationOf(argv[i]));
  if (line.specs.empty()) line.specs.push_back(DefaultSpec);
  return -1;
}
