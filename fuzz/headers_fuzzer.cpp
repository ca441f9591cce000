// libFuzzer entry: the HEADERS.DAT rewrite over arbitrary HEADERS.DAT bytes.
#include <cstddef>
#include <cstdint>

#include "headers_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterFreshWorkDirectory("headers");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::headers::runCase(data, size);
  return 0;
}
