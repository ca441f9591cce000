// The record of where the messages went and whom the readdressed ones are
// for: asked in any order, across many stretches of the scratch file.
#include "filter/message_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filter/pass_state.h"
#include "support/in_process.h"

namespace {

constexpr int Messages = 5000;  // several stretches of records

std::int32_t oldPlace(int k) { return 128 + 256 * k; }

// Message k: every seventh deleted, every third of the others readdressed
// to a name of its own.
std::int64_t newPlace(int k) { return k % 7 == 3 ? MessageDeleted : 128 + 128 * k; }
bool isReaddressed(int k) { return k % 7 != 3 && k % 3 == 0; }
std::string addresseeOf(int k) {
  char name[NameLength + 1];
  std::snprintf(name, sizeof name, "%-25s", ("Name " + std::to_string(k)).c_str());
  return std::string(name, NameLength);
}

void record() {
  startRecordingPlaces();
  for (int k = 0; k < Messages; ++k) {
    const std::string name = addresseeOf(k);
    recordPlace(oldPlace(k), newPlace(k),
                isReaddressed(k) ? reinterpret_cast<const unsigned char*>(name.data()) : nullptr);
  }
  finishRecordingPlaces();
}

TEST(MessagePlaces, EveryMessageIsFoundInAnyOrder) {
  resetPassState();
  auto result = testing_support::runInProcess(record);
  ASSERT_EQ(result.exitCode, -1) << result.console;
  std::vector<int> rising(Messages);
  for (int k = 0; k < Messages; ++k) rising[k] = k;
  std::vector<int> falling(rising.rbegin(), rising.rend());
  std::vector<int> shuffled = rising;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1995));
  struct Order {
    const char* what;
    const std::vector<int>& messages;
  };
  for (const Order& order : {Order{"rising", rising}, Order{"falling", falling}, Order{"shuffled", shuffled}}) {
    SCOPED_TRACE(order.what);
    int wrong = 0;
    for (int k : order.messages) {
      const MessageFate fate = fateOfMessage(oldPlace(k));
      bool right = fate.place == newPlace(k) && fate.readdressed == isReaddressed(k) &&
                   (!fate.readdressed || std::string(fate.addressee.data(), NameLength) == addresseeOf(k));
      // Between two message headers, and past the last, there is no message.
      right = right && fateOfMessage(oldPlace(k) + 128).place == NoMessageThere;
      if (!right && ++wrong <= 3) ADD_FAILURE() << "message " << k;
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(fateOfMessage(0).place, NoMessageThere);
  EXPECT_EQ(fateOfMessage(-128).place, NoMessageThere);
  EXPECT_EQ(fateOfMessage(std::int64_t{1} << 40).place, NoMessageThere);
  resetPassState();
}

}  // namespace
