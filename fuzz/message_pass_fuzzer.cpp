// libFuzzer entry: the message pass over arbitrary MESSAGES.DAT bytes (first byte: settings).
#include <cstddef>
#include <cstdint>

#include "message_pass_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterFreshWorkDirectory("message_pass");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::pass::runCase(data, size);
  return 0;
}
