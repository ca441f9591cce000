// The options of msgsieve's command line, settled before a run begins.
#pragma once
#include <string>
#include <vector>

// What the command line asks of the run.
struct CommandLine {
  bool dryRun = false;               // -n, --dry-run
  const char* configFile = nullptr;  // --config FILE: this file, not the four places
  const char* dryRunLog = nullptr;   // --log FILE: where a dry run writes its run log
  // The packet specifications in their order; a directory stands for the
  // default specification in it ("DIR/*.q*"); none given: "*.q*".
  std::vector<std::string> specs;
};

// Reads the command line as getopt_long does: options anywhere among the
// operands, "--" ending them, long options by any unique beginning, an
// option's argument joined by "=" or as the next argument. -h and --help
// print the usage, --version the versions, both on standard output; a
// usage error (an unknown option, a missing argument, --log without
// --dry-run) is named on standard error. The first of them in the order
// given decides. Returns the exit code when an option settles the call (0,
// or 1 for a usage error), -1 when the run goes on. Reads no configuration
// and writes no file.
int readCommandLine(int argc, char** argv, CommandLine& line);
