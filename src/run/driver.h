// The run driver: the fixed order of a run.
#pragma once
#include <limits.h>

#include <array>
#include <string>

// The full path of the chosen packet, upper-cased, as the console and the
// run log show it; up to the host's PATH_MAX.
constexpr int PacketPathLength = PATH_MAX - 1;
extern std::array<char, PacketPathLength + 1> PacketPath;

// The chosen packet's path as the directory holds it: the file every
// operation on the packet uses (the upper-cased PacketPath could name a
// case twin).
extern std::string PacketFile;

// The whole run; returns only after a complete run or dry run (exit code
// 0), or with the exit code of an option that settles the call (--help,
// --version, a usage error) before the run begins.
int runMsgsieve(int argc, char** argv);
