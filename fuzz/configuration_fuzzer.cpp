// libFuzzer entry: the configuration reader over arbitrary MSGSIEVE.CFG bytes.
#include <cstddef>
#include <cstdint>

#include "configuration_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterFreshWorkDirectory("configuration");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::configuration::runCase(data, size);
  return 0;
}
