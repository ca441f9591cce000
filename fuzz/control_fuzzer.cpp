// libFuzzer entry: the CONTROL.DAT reader over arbitrary CONTROL.DAT bytes.
#include <cstddef>
#include <cstdint>

#include "control_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterFreshWorkDirectory("control");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::control::runCase(data, size);
  return 0;
}
