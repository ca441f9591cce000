#include "support/pass_runner.h"

#include "filter/pass_frame.h"
#include "filter/pass_state.h"

namespace testing_support {

InProcessResult runPassOver(const std::string& datPath, const std::string& newPath,
                            const std::function<void()>& before, const std::string& headersPath) {
  InProcessResult result = runInProcess([&] {
    if (before) before();
    PassFiles files{datPath.c_str(), newPath.c_str()};
    if (!headersPath.empty()) files.headers = headersPath.c_str();
    passMessages(files);
  });
  // What an aborted pass left open is closed (and so written out); the
  // counters stay for the test to look at.
  passState.input.close();
  passState.output.close();
  return result;
}

std::string passConsole(const std::string& pass, unsigned headerMessages) {
  return abortedPassConsole(pass) + std::to_string(headerMessages) + " message(s) had internet headers\r\n";
}

std::string abortedPassConsole(const std::string& pass) { return "Processing messages:   " + pass; }

}  // namespace testing_support
