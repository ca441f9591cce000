// The command lines of pkzip and pkunzip, read as getopt reads them.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/zip_fixture.h"

namespace {

using namespace zip_fixture;

constexpr int ExitUsage = 1;

// The version numbers come from the libraries this test runs with, not from fixed strings, so the
// expected text holds only while the tool runs with the same libzip and zlib.
std::string versionOf(const std::string& tool) {
  return tool + " (msgsieve) " + std::string(MSGSIEVE_VERSION) + "\nlibzip " + zip_libzip_version() + "\nzlib " + zlibVersion() + "\n";
}

// Every refusal is a single line that ends with the same hint: tool "pkzip" and problem "unknown
// option -q" give "pkzip: unknown option -q (pkzip --help shows the usage)".
std::string usageError(const std::string& tool, const std::string& problem) {
  return tool + ": " + problem + " (" + tool + " --help shows the usage)\n";
}

// Letters are read one at a time: in -kq the k passes and only q is named, and -NEW.QWK without
// "--" fails at its N. What follows -e in the same word is its value, so -exk is refused for "xk",
// not for an option k.
TEST(ArchiverCommandLine, HelpVersionAndUsageErrors) {
  struct Case {
    std::string tool;
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;  // standard output: "usage" for the usage text
    std::string errors;
  };
  const Case cases[] = {
      {"pkzip", {"--help"}, 0, "usage", ""},
      {"pkzip", {"-H"}, 0, "usage", ""},
      {"pkzip", {"--version"}, 0, versionOf("pkzip"), ""},
      {"pkzip", {"-q", "NEW.QWK", "messages.dat"}, ExitUsage, "", usageError("pkzip", "unknown option -q")},
      {"pkzip", {"-kq", "NEW.QWK", "messages.dat"}, ExitUsage, "", usageError("pkzip", "unknown option -q")},
      {"pkzip", {"--quiet", "NEW.QWK", "messages.dat"}, ExitUsage, "", usageError("pkzip", "unknown option --quiet")},
      {"pkzip", {"-e"}, ExitUsage, "", usageError("pkzip", "option -e needs a letter")},
      {"pkzip", {"-ez", "NEW.QWK", "messages.dat"}, ExitUsage, "", usageError("pkzip", "unknown compression -ez")},
      {"pkzip", {"-exk", "NEW.QWK", "messages.dat"}, ExitUsage, "",
       usageError("pkzip", "option -e takes one letter, not \"xk\"")},
      {"pkzip", {"-d", "-e0", "NEW.QWK", "*.ndx"}, ExitUsage, "", usageError("pkzip", "option -e does not go with -d")},
      {"pkzip", {"NEW.QWK"}, ExitUsage, "", usageError("pkzip", "an archive and a file are needed")},
      {"pkzip", {"-NEW.QWK", "messages.dat"}, ExitUsage, "", usageError("pkzip", "unknown option -N")},
      {"pkunzip", {"--help"}, 0, "usage", ""},
      {"pkunzip", {"-h"}, 0, "usage", ""},
      {"pkunzip", {"--version"}, 0, versionOf("pkunzip"), ""},
      {"pkunzip", {"-q", "NEW.QWK"}, ExitUsage, "", usageError("pkunzip", "unknown option -q")},
      {"pkunzip", {"-o"}, ExitUsage, "", usageError("pkunzip", "no archive given")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.front());
    TempDir dir;
    // The lone file makes the listing at the end meaningful: a refused command must leave no
    // NEW.QWK and no work file beside it.
    dir.write("messages.dat", "m");
    auto result = runTool(c.tool, dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.output == "usage")
      EXPECT_EQ(result.console.rfind("Usage: " + c.tool + " [-", 0), 0u) << result.console;
    else
      EXPECT_EQ(result.console, c.output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"messages.dat"});
  }
}

// After "--" an archive or a name may begin with "-"; options stay
// case-insensitive and may be grouped, as msgsieve and DOS users give them.
TEST(ArchiverCommandLine, DoubleDashEndsTheOptions) {
  TempDir dir;
  dir.write("messages.dat", sampleBytes(3000));
  dir.write("-x.ndx", "index");
  ASSERT_EQ(runTool("pkzip", dir.path(), {"-K", "-E0", "--", "-P.QWK", "messages.dat", "-x.ndx"}).exitCode, 0);
  auto names = memberNames(dir.path(), "./-P.QWK");
  // Sorting leaves the order of members out of this test; "-" sorts before "M", so the index comes
  // first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"-X.NDX", "MESSAGES.DAT"}));

  // D and k are grouped here. Since pkzip also has an option -x, only the "--" makes "-x.*" a
  // pattern, which then finds -X.NDX whatever the case.
  auto deleted = runTool("pkzip", dir.path(), {"-Dk", "--", "-P.QWK", "-x.*"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.errors;
  EXPECT_EQ(memberNames(dir.path(), "./-P.QWK"), std::vector<std::string>{"MESSAGES.DAT"});

  // With the input gone, the 3000 bytes compared at the end can only have come out of the archive.
  std::filesystem::remove(dir.file("messages.dat"));
  auto extracted = runTool("pkunzip", dir.path(), {"-O", "--", "-P.QWK", "messages.dat"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  EXPECT_EQ(dir.read("MESSAGES.DAT"), sampleBytes(3000));
}

}  // namespace
