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
// in the current directory first, then in the helpers' directory beside the
// resolved executable (../libexec/msgsieve in the usual layout), then in the
// executable's own directory, then in each PATH directory; in each the bare
// name, name.COM, name.EXE, names resolved without regard to case. A name
// with a directory is looked for there only. PATH separates with ":", or
// with ";" when it holds ";" and a ":" only after a drive letter; an empty
// entry is the current directory. No shell is involved; argument 0 is the
// name as given and the console is flushed first. While the child runs,
// SIGQUIT is ignored, and SIGINT too unless the program catches it
// (host/signals.h); a signal the program catches stops the child
// (SIGTERM), which is waited for all the same, and the caller finds the
// signal in CaughtSignal. Returns the completion
// code: the exit code in the low byte, 1 in the high byte when the child was
// broken off by SIGINT, 2 for any other signal; -1 with errno when it cannot
// be started (not found: ENOENT; arguments and environment beyond what exec
// takes: E2BIG).
int runProgram(const std::string& name, const std::vector<std::string>& arguments);

// runProgram looks in this directory where it would look in the current one
// ("" again: the current directory): for a run made in another directory
// than the one it stands for.
void searchProgramsFirstIn(const std::string& directory);

}  // namespace host
