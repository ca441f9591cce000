#include "support/in_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "host/console.h"

namespace testing_support {

InProcessResult runInProcess(const std::function<void()>& function) {
  InProcessResult result;
  host::setEndByThrow(true);
  testing::internal::CaptureStdout();
  try {
    function();
  } catch (const host::ProcessEnd& end) {
    result.exitCode = end.code;
  }
  host::consoleFlush();
  result.console = testing::internal::GetCapturedStdout();
  host::setEndByThrow(false);
  return result;
}

ChangeDirectory::ChangeDirectory(const std::string& directory) {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) throw std::runtime_error("getcwd failed");
  previous_ = buffer;
  if (chdir(directory.c_str()) != 0) throw std::runtime_error("chdir failed: " + directory);
}

ChangeDirectory::~ChangeDirectory() {
  if (chdir(previous_.c_str()) != 0) std::abort();
}

}  // namespace testing_support
