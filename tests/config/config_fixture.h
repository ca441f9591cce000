// A fresh current directory with a configuration file in it, and the
// configuration read in-process.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "config/configuration.h"
#include "config/options.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace config_testing {

// No configuration file lies beside this program, so only the current
// directory's counts.
constexpr char NowherePath[] = "/nonexistent/dir/MSGSIEVE.EXE";

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { resetOptions(); }

  // Writes MSGSIEVE.CFG into the current directory and reads it.
  testing_support::InProcessResult readConfig(const std::string& content) {
    dir.write("MSGSIEVE.CFG", content);
    return readFrom(NowherePath);
  }

  testing_support::InProcessResult readFrom(const std::string& programPath) {
    resetOptions();
    return testing_support::runInProcess([&] { readConfiguration(programPath.c_str()); });
  }

  testing_support::TempDir dir;
  testing_support::ChangeDirectory inDir{dir.path()};
};

}  // namespace config_testing
