/*
 * Builds name fields and CONTROL.DAT text for tests, and sets UserName and UserNameForms directly.
 */
#include "support/packet_texts.h"

#include <algorithm>

#include "qwk/control.h"

namespace testing_support {

std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

void setUserName(const std::string& name) {
  UserName.fill(' ');
  std::copy_n(name.begin(), std::min(name.size(), UserName.size()), UserName.begin());
  UserNameForms = nameFromCp437(name);
}

std::string controlDat(const std::string& user, const std::vector<ConferenceLine>& conferences) {
  // The count line holds the number of conferences less one: two give 1, and an empty list gives
  // -1 because the size is made signed before the subtraction.
  std::string text = "Test BBS\r\nTown\r\n555-1234\r\nSysop\r\n1,TESTBBS\r\n03-07-1995,08:05:04\r\n" + user +
                     "\r\n\r\n0\r\n0\r\n" + std::to_string(static_cast<long>(conferences.size()) - 1) + "\r\n";
  for (const ConferenceLine& c : conferences) text += std::to_string(c.number) + "\r\n" + c.name + "\r\n";
  return text;
}

}  // namespace testing_support
