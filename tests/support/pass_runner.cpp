#include "support/pass_runner.h"

#include <cstdio>

#include "filter/message_pass.h"
#include "filter/output.h"
#include "qwk/message_layout.h"

namespace testing_support {

InProcessResult runPassOver(const std::string& datPath, const std::string& newPath,
                            const std::function<void()>& before, const std::function<void()>& after) {
  MessagesIn = std::fopen(datPath.c_str(), "rb");
  MessagesOut = std::fopen(newPath.c_str(), "w+b");
  std::setvbuf(MessagesIn, nullptr, _IOFBF, MessageStreamBuffer);
  std::setvbuf(MessagesOut, nullptr, _IOFBF, MessageStreamBuffer);
  InProcessResult result = runInProcess([&] {
    if (before) before();
    resetMessagePass();
    MessageHeader block;
    if (std::fread(block.data(), block.size(), 1, MessagesIn) != 1) return;
    writeOut(block.data(), block.size());
    runMessagePass();
    if (after) after();
  });
  closePassStreams();
  return result;
}

void closePassStreams() {
  if (MessagesIn) std::fclose(MessagesIn);
  if (MessagesOut) std::fclose(MessagesOut);
  MessagesIn = MessagesOut = nullptr;
}

}  // namespace testing_support
