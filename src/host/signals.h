// SIGINT, SIGTERM and SIGHUP: noted when they come, acted on at the run's
// safe points, so that a run they end leaves its journal and work files as
// the next run can finish them.
#pragma once
#include <csignal>

namespace host {

// Catches SIGINT, SIGTERM and SIGHUP, each unless it was ignored when the
// program started (nohup, a background job): the handler only notes the
// first signal. Called by startUp; in-process tests call it themselves.
void catchInterrupts();
// Gives the signals their dispositions of before catchInterrupts and
// forgets a signal noted (for in-process tests).
void releaseInterrupts();
// True when catchInterrupts catches the signal.
bool catchesSignal(int signal);

// The first signal caught, or 0.
extern volatile std::sig_atomic_t CaughtSignal;

// What the run does before it ends for a signal: the run log's line end.
void setInterruptCleanup(void (*cleanup)());
// The line stopForSignal writes instead of its own (a dry run has nothing
// to finish); nullptr gives its own back.
void setInterruptedLine(const char* line);

// Ends the run for the signal caught: the cleanup, on standard error the
// line "\r\nInterrupted - run MSGSIEVE again to finish\r\n" (or the one set
// instead), then endProcess with 128 + the signal's number.
[[noreturn]] void stopForSignal();

// A safe point: nothing is half done, so the run may end here.
inline void stopIfInterrupted() {
  if (CaughtSignal != 0) stopForSignal();
}

}  // namespace host
