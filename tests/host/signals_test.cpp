#include "host/signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "support/in_process.h"

namespace {

using testing_support::runInProcess;

int Cleanups = 0;
void countCleanup() { ++Cleanups; }

// The handler only notes the first signal; the run ends at its next safe
// point, after the cleanup, with the console line and 128 + the signal.
TEST(Interrupts, AreNotedAndEndTheRunAtASafePoint) {
  struct Case {
    int signal;
    int exitCode;
  };
  for (const Case& c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.signal);
    host::catchInterrupts();
    host::setInterruptCleanup(countCleanup);
    Cleanups = 0;
    auto nothing = runInProcess([] { host::stopIfInterrupted(); });
    EXPECT_EQ(nothing.exitCode, -1);
    ASSERT_EQ(std::raise(c.signal), 0);
    std::raise(SIGTERM);
    EXPECT_EQ(host::CaughtSignal, c.signal);
    auto stopped = runInProcess([] { host::stopIfInterrupted(); });
    EXPECT_EQ(stopped.exitCode, c.exitCode);
    EXPECT_EQ(stopped.console, "\r\nInterrupted - run MSGSIEVE again to finish\r\n");
    EXPECT_EQ(Cleanups, 1);
    host::setInterruptCleanup(nullptr);
    host::releaseInterrupts();
    EXPECT_EQ(host::CaughtSignal, 0);
  }
}

// A signal ignored when the program starts (nohup, a background job)
// stays ignored.
TEST(Interrupts, LeaveSignalsIgnoredBeforeAlone) {
  auto previous = std::signal(SIGHUP, SIG_IGN);
  host::catchInterrupts();
  EXPECT_FALSE(host::catchesSignal(SIGHUP));
  EXPECT_TRUE(host::catchesSignal(SIGTERM));
  std::raise(SIGHUP);
  EXPECT_EQ(host::CaughtSignal, 0);
  host::releaseInterrupts();
  std::signal(SIGHUP, previous);
}

}  // namespace
