// libFuzzer entry: extraction and stripping of arbitrary PACKET.QWK bytes.
#include <cstddef>
#include <cstdint>

#include "archive_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterFreshWorkDirectory("archive");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::archive::runCase(data, size);
  return 0;
}
