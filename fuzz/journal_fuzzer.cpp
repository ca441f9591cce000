// libFuzzer entry: an interrupted run's journal among planted work files.
#include <cstddef>
#include <cstdint>

#include "journal_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterFreshWorkDirectory("journal");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::journal::runCase(data, size);
  return 0;
}
