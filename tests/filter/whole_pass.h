// The whole message pass over a small MESSAGES.DAT image, in-process and in
// a fresh directory, for the tests of the header gate and of the messages
// of today's boards.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/pass_state.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/pass_runner.h"
#include "support/run_program.h"

namespace whole_pass {

struct PassOutcome {
  int exitCode = -1;
  std::vector<testing_support::ReadMessage> messages;  // of MESSAGES.NEW
  std::string log;
};

// The pass as the driver runs it, with a run log when asked and a
// HEADERS.DAT of `headers` when it is not empty.
inline PassOutcome runPass(const std::string& image, bool withLog = false, const std::string& headers = "") {
  testing_support::TempDir dir;
  testing_support::ChangeDirectory into(dir.path());
  dir.write("MESSAGES.DAT", image);
  if (!headers.empty()) dir.write("HEADERS.DAT", headers);
  if (withLog) {
    Options.Log = LogOverwrite;
    std::snprintf(Options.Logfile.data(), Options.Logfile.size(), "%s", "gate.log");
    openRunLog();
  }
  PassOutcome outcome;
  auto run = testing_support::runPassOver(dir.file("MESSAGES.DAT"), dir.file("MESSAGES.NEW"), {},
                                          headers.empty() ? std::string() : dir.file("HEADERS.DAT"));
  outcome.exitCode = run.exitCode;
  outcome.messages = testing_support::readMessages(dir.read("MESSAGES.NEW"));
  closeRunLog();
  if (withLog) outcome.log = dir.read("gate.log");
  return outcome;
}

// The body as stored, without the spaces that fill its last block.
inline std::string trimmedBody(const testing_support::ReadMessage& m) {
  std::string body = m.body;
  body.erase(body.find_last_not_of(' ') + 1);
  return body;
}

// Settings of few features: no index files, no duplicate check, no log,
// the one Keep line "Subject:"; the user JOHN DOE.
class WholePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetOptions();
    Options.Ndxfiles = false;
    Options.Duplicates = DuplicatesIgnore;
    Options.Log = LogNone;
    Options.KeepCount = 1;
    std::snprintf(Options.KeepList[0].data(), Options.KeepList[0].size(), "%s", "Subject:");
    testing_support::setUserName("JOHN DOE");
    resetPassState();
  }
  void TearDown() override {
    resetPassState();
    closeRunLog();
  }
};

}  // namespace whole_pass
