// Running the program's own functions inside a test.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

struct InProcessResult {
  int exitCode = -1;    // the code the function ended the process with, -1 when it returned
  std::string console;  // console output written meanwhile
};

// Runs the function with the end of the process turned into an exception,
// capturing console output (the console writer's standard output).
InProcessResult runInProcess(const std::function<void()>& function);

// Changes the working directory for the object's lifetime.
class ChangeDirectory {
 public:
  explicit ChangeDirectory(const std::string& directory);
  ~ChangeDirectory();
  ChangeDirectory(const ChangeDirectory&) = delete;
  ChangeDirectory& operator=(const ChangeDirectory&) = delete;

 private:
  std::string previous_;
};

// Sets an environment variable (nullopt: removes it) for the object's
// lifetime.
class SetEnvironment {
 public:
  SetEnvironment(const std::string& name, const std::optional<std::string>& value);
  ~SetEnvironment();
  SetEnvironment(const SetEnvironment&) = delete;
  SetEnvironment& operator=(const SetEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace testing_support
