// The options of msgsieve's command line.
#include "run/command_line.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "host/files.h"
#include "host/versions.h"

namespace {

constexpr char Usage[] =
    "Usage: msgsieve [PACKET-SPEC]\n"
    "Cleans a QWK mail packet: the newest regular file that matches PACKET-SPEC\n"
    "(wildcards * and ?, case ignored; default *.q*; quote it). The work files\n"
    "are made in the current directory.\n"
    "\n"
    "The configuration, MSGSIEVE.CFG (the program's name with .CFG), is read from\n"
    "the first of these places that holds it, the name in any case:\n"
    "  the current directory\n"
    "  $XDG_CONFIG_HOME/msgsieve/ (default ~/.config/msgsieve/)\n"
    "  the directory of the program file\n"
    "  %s/msgsieve/\n"
    "Without one the run goes on with the defaults.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the versions of msgsieve, libzip and zlib and exit\n"
    "A packet named like one of these options is given as ./-h, for instance.\n"
    "\n"
    "Exit status: 0 after a complete run, 1 when the run stopped (the reason is\n"
    "printed) or the command line was not understood.\n"
    "\n"
    "Full description: man msgsieve\n";
constexpr char UnknownOption[] = "msgsieve: unknown option %s (msgsieve --help shows the usage)\n";

enum class Option { Help, Version, Unknown, None };

// A file specification that happens to begin with "-" is no option.
Option optionOf(std::string_view argument) {
  if (argument == "-h" || argument == "--help") return Option::Help;
  if (argument == "--version") return Option::Version;
  if (host::findFiles(argument).empty()) return Option::Unknown;
  return Option::None;
}

int printed(FILE* stream, int code) { return std::fflush(stream) == 0 && !std::ferror(stream) ? code : 1; }

}  // namespace

int handleOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    switch (optionOf(argv[i])) {
      case Option::Help:
        std::printf(Usage, SystemConfigDirectory);
        return printed(stdout, 0);
      case Option::Version:
        std::fputs(host::versionText("msgsieve").c_str(), stdout);
        return printed(stdout, 0);
      case Option::Unknown:
        std::fprintf(stderr, UnknownOption, argv[i]);
        return printed(stderr, 1);
      case Option::None:
        break;
    }
  }
  return -1;
}
