// The run driver: the fixed order of a run.
#pragma once

// The whole run; returns only after a complete run or dry run (exit code
// 0), or with the exit code of an option that settles the call (--help,
// --version, a usage error) before the run begins.
int runMsgsieve(int argc, char** argv);
