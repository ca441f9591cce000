#include "host/names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace {

// A path in a command the program tells its user to type: one word of the
// shell's, whatever bytes it holds, never taken for an option.
TEST(ShellPath, IsOneWordTheShellGivesBack) {
  struct Case {
    const char* path;
    const char* word;
  };
  const Case cases[] = {
      {"PACKET.QWK", "PACKET.QWK"},
      {"mail/my_bbs-1.qwk", "mail/my_bbs-1.qwk"},
      {"MY BBS.QWK", "'MY BBS.QWK'"},
      {"it's.qwk", "'it'\\''s.qwk'"},
      {"-h.qwk", "./-h.qwk"},
      {"$(rm -rf x).qwk", "'$(rm -rf x).qwk'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::shellPath(c.path), c.word) << c.path;
    testing_support::RunSpec echo;
    echo.program = "/bin/sh";
    echo.arguments = {"-c", "printf %s " + host::shellPath(c.path)};
    // Assigned from a string: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a one-character literal assigned to a std::string.
    echo.directory = std::string(1, '/');
    EXPECT_EQ(testing_support::runProgram(echo).console,
              std::string(c.path[0] == '-' ? "./" : "") + c.path) << c.path;
  }
}

}  // namespace
