// A fresh current directory with a configuration file in it, and the
// configuration read in-process.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "config/configuration.h"
#include "config/options.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace config_testing {

// No configuration file lies beside this program, nor in this system
// directory, so only the current directory's counts.
constexpr char NowherePath[] = "/nonexistent/dir/MSGSIEVE.EXE";
constexpr char NoSystemDirectory[] = "/nonexistent/etc";

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { resetOptions(); }

  // Writes MSGSIEVE.CFG into the current directory and reads it.
  testing_support::InProcessResult readConfig(const std::string& content) {
    dir.write("MSGSIEVE.CFG", content);
    return readFrom(NowherePath);
  }

  testing_support::InProcessResult readFrom(const std::string& programPath,
                                            const std::string& systemDirectory = NoSystemDirectory) {
    resetOptions();
    return testing_support::runInProcess([&] { readConfiguration(programPath.c_str(), systemDirectory.c_str()); });
  }

  // The line that follows an error of the file that readConfig wrote: the
  // file's absolute path and the line.
  std::string errorPlace(int line) const { return errorPlaceOf(dir.file("MSGSIEVE.CFG"), line); }
  static std::string errorPlaceOf(const std::string& file, int line) {
    const std::filesystem::path path(file);
    return "in " + (std::filesystem::canonical(path.parent_path()) / path.filename()).string() + ", line " +
           std::to_string(line) + "\r\n";
  }
  // The number of the file's last line.
  static int lastLine(const std::string& content) {
    return static_cast<int>(std::count(content.begin(), content.end(), '\n'));
  }

  testing_support::TempDir dir;
  testing_support::ChangeDirectory inDir{dir.path()};
  // The user's own configuration takes no part: a per-user place that does
  // not exist.
  testing_support::TempDir userDir;
  testing_support::SetEnvironment userConfig{"XDG_CONFIG_HOME", userDir.file("config")};
};

}  // namespace config_testing
