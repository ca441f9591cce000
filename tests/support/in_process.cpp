/*
 * Runs the program's functions inside the test's process and puts back what they or the test
 * changed. Console capture, the end-by-throw setting, the working directory and the environment
 * belong to the whole process, so nested objects must be undone in reverse order, as scopes do.
 */
#include "support/in_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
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
  // A destructor cannot report failure by throwing, and later tests must not go on in the wrong
  // directory.
  if (chdir(previous_.c_str()) != 0) std::abort();
}

namespace {

void setOrRemove(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

SetEnvironment::SetEnvironment(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  // Copied before the variable changes; one that was unset leaves previous_ empty and is removed
  // again at the end.
  if (const char* previous = std::getenv(name.c_str())) previous_ = previous;
  setOrRemove(name_, value);
}

SetEnvironment::~SetEnvironment() { setOrRemove(name_, previous_); }

}  // namespace testing_support
