// The options of msgsieve's command line, settled before a run begins.
#pragma once

// Looks at every argument that begins with "-": -h and --help print the
// usage, --version the versions, both on standard output; any other that
// matches no file is an unknown option, named on standard error. The first
// of them in the order given decides. Returns the exit code when an option
// settles the call (0, or 1 for an unknown option), -1 when the run goes on
// and every argument is a packet specification. Reads no configuration and
// writes no file.
int handleOptions(int argc, char** argv);
