// SIGINT, SIGTERM and SIGHUP, noted by the handler and acted on at safe points.
#include "host/signals.h"

#include <array>

#include "host/console.h"

namespace host {

volatile std::sig_atomic_t CaughtSignal = 0;

namespace {

constexpr char InterruptedLine[] = "\r\nInterrupted - run MSGSIEVE again to finish\r\n";
const char* StopLine = InterruptedLine;
constexpr int SignalExitBase = 128;
constexpr std::array<int, 3> Interrupts{SIGINT, SIGTERM, SIGHUP};

struct Caught {
  bool active = false;
  struct sigaction previous {};
};
std::array<Caught, Interrupts.size()> CaughtBefore;
void (*Cleanup)() = nullptr;

// No I/O here: the run looks at the note at its next safe point.
extern "C" void noteSignal(int signal) {
  if (CaughtSignal == 0) CaughtSignal = signal;
}

}  // namespace

void catchInterrupts() {
  for (std::size_t i = 0; i < Interrupts.size(); ++i) {
    Caught& caught = CaughtBefore[i];
    if (caught.active) continue;
    if (sigaction(Interrupts[i], nullptr, &caught.previous) != 0 || caught.previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes go on; waiting for a child is woken on purpose.
    action.sa_flags = SA_RESTART;
    caught.active = sigaction(Interrupts[i], &action, nullptr) == 0;
  }
}

void releaseInterrupts() {
  for (std::size_t i = 0; i < Interrupts.size(); ++i) {
    if (CaughtBefore[i].active) sigaction(Interrupts[i], &CaughtBefore[i].previous, nullptr);
    CaughtBefore[i].active = false;
  }
  CaughtSignal = 0;
}

bool catchesSignal(int signal) {
  for (std::size_t i = 0; i < Interrupts.size(); ++i)
    if (Interrupts[i] == signal) return CaughtBefore[i].active;
  return false;
}

void setInterruptCleanup(void (*cleanup)()) { Cleanup = cleanup; }

void setInterruptedLine(const char* line) { StopLine = line ? line : InterruptedLine; }

void stopForSignal() {
  int signal = CaughtSignal;
  if (Cleanup) Cleanup();
  errorWrite(StopLine);
  endProcess(SignalExitBase + signal);
}

}  // namespace host
