// The fuzzing cases in the ordinary test suite: every seed of fuzz/corpus
// and every input of fuzz/regressions (the inputs a fuzzer once found a
// fault with), through the very same property checks the harnesses make,
// under the suite's sanitizers as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../fuzz/archive_case.h"
#include "../../fuzz/configuration_case.h"
#include "../../fuzz/control_case.h"
#include "../../fuzz/headers_case.h"
#include "../../fuzz/journal_case.h"
#include "../../fuzz/message_pass_case.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct PropertyViolated : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throwViolation(const char* property) { throw PropertyViolated(property); }

using CaseRunner = void (*)(const std::uint8_t*, std::size_t);

// Runs one case in a fresh directory; a violated property fails the test.
void replay(CaseRunner runCase, const std::string& input, const std::string& label) {
  TempDir dir;
  testing_support::ChangeDirectory inside(dir.path());
  fuzzing::OnViolation = throwViolation;
  try {
    runCase(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  } catch (const PropertyViolated& violated) {
    ADD_FAILURE() << label << ": " << violated.what();
  }
  fuzzing::OnViolation = nullptr;
}

struct Area {
  const char* name;
  CaseRunner runCase;
};

const std::vector<Area> Areas = {{"message_pass", fuzzing::pass::runCase},
                                 {"configuration", fuzzing::configuration::runCase},
                                 {"control", fuzzing::control::runCase},
                                 {"archive", fuzzing::archive::runCase},
                                 {"headers", fuzzing::headers::runCase},
                                 {"journal", fuzzing::journal::runCase}};

// Names the case in test listings.
void PrintTo(const Area& c, std::ostream* out) { *out << c.name; }

class SeedCorpus : public testing::TestWithParam<Area> {};

TEST_P(SeedCorpus, EverySeedHoldsTheProperties) {
  int seeds = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    fs::path inputs = fs::path(MSGSIEVE_SOURCE_DIR) / "fuzz" / folder / GetParam().name;
    if (!fs::exists(inputs)) continue;
    for (const auto& entry : fs::directory_iterator(inputs)) {
      replay(GetParam().runCase, testing_support::readFile(entry.path().string()), entry.path().string());
      ++seeds;
    }
  }
  EXPECT_GT(seeds, 0);
}

INSTANTIATE_TEST_SUITE_P(Harnesses, SeedCorpus, testing::ValuesIn(Areas),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
