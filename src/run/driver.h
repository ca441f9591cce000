// The run driver: the fixed order of a run.
#pragma once
#include <array>

// The full path of the chosen packet, upper-cased (81 characters at most).
constexpr int PacketPathLength = 81;
extern std::array<char, PacketPathLength + 1> PacketPath;

// The whole run; returns only after a complete run (exit code 0), or with
// the exit code of an option that settles the call (--help, --version, an
// unknown option) before the run begins.
int runMsgsieve(int argc, char** argv);
