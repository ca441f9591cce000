// msgsieve's options: help, version and unknown options settle the call
// before anything is read or written.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

// A configuration that ends any run that reads it, and a packet that a run
// would extract: a call that reads or writes anything shows it.
void prepare(const TempDir& dir) {
  dir.write("MSGSIEVE.CFG", "this line is no setting\r\n");
  dir.write("MAIL.QWK", "not opened");
  dir.write("-h", "a file named like the option");
}

TEST(CommandLine, HelpVersionAndUnknownOptionsWriteNothing) {
  const std::string version =
      std::string("msgsieve 1.10\nlibzip ") + zip_libzip_version() + "\nzlib " + zlibVersion() + "\n";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;  // standard output: "usage" for the usage text
    std::string errors;
  };
  const std::string unknownX = "msgsieve: unknown option -x (msgsieve --help shows the usage)\n";
  const Case cases[] = {
      {{"-h"}, 0, "usage", ""},
      {{"--help"}, 0, "usage", ""},
      {{"MAIL.QWK", "--help"}, 0, "usage", ""},
      {{"--version"}, 0, version, ""},
      {{"-x"}, 1, "", unknownX},
      {{"-x", "--help"}, 1, "", unknownX},
      {{"--help", "-x"}, 0, "usage", ""},
      {{"--frobnicate"}, 1, "", "msgsieve: unknown option --frobnicate (msgsieve --help shows the usage)\n"},
      {{"-V"}, 1, "", "msgsieve: unknown option -V (msgsieve --help shows the usage)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    TempDir dir;
    prepare(dir);
    RunResult result = testing_support::runMsgsieve(dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.output == "usage") {
      EXPECT_EQ(result.console.rfind("Usage: msgsieve [PACKET-SPEC]\n", 0), 0u) << result.console;
    } else {
      EXPECT_EQ(result.console, c.output);
    }
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"-h", "MAIL.QWK", "MSGSIEVE.CFG"}));
    EXPECT_EQ(dir.read("MAIL.QWK"), "not opened");
  }
}

// New text for a shell user: plain line ends, the four places of the
// configuration with the system directory built in, the exit codes and the
// manual.
TEST(CommandLine, UsageNamesTheConfigurationPlacesExitCodesAndManual) {
  TempDir dir;
  RunResult result = testing_support::runMsgsieve(dir.path(), {"--help"});
  ASSERT_EQ(result.exitCode, 0);
  const std::string& usage = result.console;
  EXPECT_EQ(usage.find('\r'), std::string::npos);
  std::size_t at = 0;
  for (const std::string& wanted :
       {std::string("PACKET-SPEC"), std::string("  the current directory\n"),
        std::string("  $XDG_CONFIG_HOME/msgsieve/ (default ~/.config/msgsieve/)\n"),
        std::string("  the directory of the program file\n"), "  " + std::string(MSGSIEVE_SYSCONFDIR) + "/msgsieve/\n",
        std::string("--version"), std::string("Exit status: 0"), std::string("man msgsieve\n")}) {
    std::size_t found = usage.find(wanted, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << wanted << "\n" << usage;
    if (found != std::string::npos) at = found + wanted.size();
  }
  EXPECT_TRUE(dir.list().empty());
}

// An argument that begins with "-" but names a file is a packet
// specification, and ./-h reaches the file named -h.
TEST(CommandLine, FileNamedLikeAnOptionIsASpecification) {
  for (std::string argument : {"-x", "./-h"}) {
    SCOPED_TRACE(argument);
    TempDir dir;
    dir.write("MSGSIEVE.CFG", "Log=N\r\n");
    dir.write("-x", "");
    dir.write("-h", "");
    // Neither is an archive, so the run stops at the extraction: it got there.
    RunResult result = testing_support::runMsgsieve(dir.path(), {argument});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console.rfind("MSGSIEVE V1.10\r\n", 0), 0u) << result.console;
    EXPECT_NE(result.console.find("Extracting:            MESSAGES.DAT and CONTROL.DAT\r\n"), std::string::npos)
        << result.console;
    // The archiver is given the name as the directory holds it.
    EXPECT_EQ(dir.read("ZIP.LOG"), "pkunzip: " + argument + ": not a ZIP archive\n");
  }
}

}  // namespace
