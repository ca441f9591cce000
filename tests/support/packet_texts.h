// Fields and files of QWK packets as the tests write them.
#pragma once
#include <string>
#include <vector>

namespace testing_support {

// The text filled with spaces, or cut, to the width (25: a name field).
std::string padded(std::string text, std::size_t width = 25);

// Sets UserName and UserNameForms as readUserName would from a CONTROL.DAT
// (in code page 437) naming the user.
void setUserName(const std::string& name);

struct ConferenceLine {
  unsigned number;
  std::string name;
};
// A CONTROL.DAT naming the user on line 7 and listing the conferences from
// line 11 on (by default 1 "Main Board" and 2 "Tech Talk").
std::string controlDat(const std::string& user = "JOHN DOE",
                       const std::vector<ConferenceLine>& conferences = {{1, "Main Board"}, {2, "Tech Talk"}});

}  // namespace testing_support
