// The manual pages: each renders without a single formatter warning and
// has the sections a reader looks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::readFile;
using testing_support::RunSpec;

struct Page {
  const char* file;
  std::vector<std::string> sections;
};

const std::vector<Page> Pages = {
    {"msgsieve.1", {"NAME", "SYNOPSIS", "DESCRIPTION", "CONFIGURATION", "FILES", "EXIT STATUS", "EXAMPLES"}},
    {"pkzip.1", {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"}},
    {"pkunzip.1", {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"}},
};

std::string pagePath(const Page& page) { return std::string(MSGSIEVE_SOURCE_DIR) + "/man/" + page.file; }

// groff comes with man-db (Debian's groff-base); empty when it is missing.
std::string findGroff() {
  for (const char* candidate : {"/usr/bin/groff", "/bin/groff", "/usr/local/bin/groff"})
    if (std::filesystem::exists(candidate)) return candidate;
  return "";
}

testing_support::RunResult render(const std::string& groff, const Page& page) {
  RunSpec spec;
  spec.program = groff;
  spec.arguments = {"-man", "-Tutf8", "-ww", pagePath(page)};
  spec.directory = MSGSIEVE_SOURCE_DIR;
  return testing_support::runProgram(spec);
}

// Formatted text without the overstrikes that mark bold and underline.
std::string plainText(const std::string& formatted) {
  std::string text;
  for (char c : formatted) {
    if (c == '\b' && !text.empty())
      text.pop_back();
    else
      text += c;
  }
  return text;
}

// The titles of the page's .SH lines, quotes removed.
std::vector<std::string> sectionTitles(const std::string& source) {
  std::vector<std::string> titles;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH ", 0) != 0) continue;
    std::string title = line.substr(4);
    std::erase(title, '"');
    titles.push_back(title);
  }
  return titles;
}

TEST(ManPage, RendersWithoutWarnings) {
  std::string groff = findGroff();
  if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  for (const Page& page : Pages) {
    SCOPED_TRACE(page.file);
    auto result = render(groff, page);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_NE(plainText(result.console).find("\nNAME\n"), std::string::npos);
  }
}

TEST(ManPage, HasItsSectionsInOrder) {
  for (const Page& page : Pages) {
    SCOPED_TRACE(page.file);
    std::vector<std::string> titles = sectionTitles(readFile(pagePath(page)));
    std::size_t at = 0;
    for (const std::string& wanted : page.sections) {
      while (at < titles.size() && titles[at] != wanted) ++at;
      EXPECT_LT(at, titles.size()) << "missing or out of order: " << wanted;
    }
  }
}

// A keyword the configuration reader accepts but the manual does not
// describe leaves the user guessing.
TEST(ManPage, MsgsieveDescribesEveryConfigurationKeyword) {
  std::string groff = findGroff();
  if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  auto result = render(groff, Pages[0]);
  ASSERT_EQ(result.exitCode, 0);
  std::string text = plainText(result.console);
  for (const char* keyword : {"Backup", "Ndxfiles", "Readdress", "All2Conf", "Log", "Logfile", "Duplicates",
                              "Stripmine", "Highlight", "Packtype", "Keep", "Alias", "Twit"}) {
    EXPECT_NE(text.find(std::string("\n       ") + keyword + "="), std::string::npos) << keyword;
  }
}

}  // namespace
