// The program's own path and child processes.
#pragma once
#include <string>
#include <vector>

namespace host {

// The executable's absolute path as a DOS program file: a name without an
// extension is taken with ".EXE". Falls back to argv0 when the system cannot
// tell.
std::string programPath(const char* argv0);

// Runs the program found by name and waits for it. The name is looked for
// in the directory MSGSIEVE_LIBEXEC names (when set and not empty), then in
// the helpers' directory beside the resolved executable (../libexec/msgsieve
// in the usual layout), then in the executable's own directory, then in
// each PATH directory; never in the current directory unless PATH names it
// (an empty entry, or "."). In each the bare name, resolved without regard
// to case (and, where DOS program files can be, name.COM and name.EXE); a
// candidate that is not a regular file that may be executed is passed over.
// A name with a directory is looked for there only. PATH separates with
// ":", or with ";" when it holds ";" and a ":" only after a drive letter.
// No shell is involved; argument 0 is the name as given and the console is
// flushed first. While the child runs, SIGQUIT is ignored, and SIGINT too
// unless the program catches it (host/signals.h); a signal the program
// catches stops the child (SIGTERM), which is waited for all the same, and
// the caller finds the signal in CaughtSignal. Returns the completion
// code: the exit code in the low byte, 1 in the high byte when the child was
// broken off by SIGINT, 2 for any other signal; -1 with errno when it cannot
// be started (not found: ENOENT; found only without the permission to
// execute: EACCES; arguments and environment beyond what exec takes: E2BIG).
int runProgram(const std::string& name, const std::vector<std::string>& arguments);

// A run made in another directory than the one it stands for (a dry run in
// its scratch directory) names that directory here; "" again: the current
// one. runProgram then takes MSGSIEVE_LIBEXEC and PATH's relative entries
// from it, as a run there would.
void standForDirectory(const std::string& directory);

// The path as the run's own directory (standForDirectory) finds it: a
// relative one (an empty one: the directory itself) taken from there; the
// path unchanged while the run stands for the current directory.
std::string fromRunDirectory(const std::string& path);

}  // namespace host
