// The manual pages: each renders without a single formatter warning and
// has the sections a reader looks for.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::readFile;
using testing_support::RunSpec;

// The sections are listed in the order they must appear; the page may have others between them.
struct Page {
  const char* file;
  std::vector<std::string> sections;
};

// The page of msgsieve itself has to stay first: the keyword and option tests take it as Pages[0].
const std::vector<Page> Pages = {
    {"msgsieve.1", {"NAME", "SYNOPSIS", "DESCRIPTION", "CONFIGURATION", "FILES", "EXIT STATUS", "EXAMPLES"}},
    {"msgsieve-pkzip.1", {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"}},
    {"msgsieve-pkunzip.1", {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"}},
};

// The pages as the build makes them from man/, with the version filled in.
std::string pagePath(const Page& page) { return std::string(MSGSIEVE_BUILD_DIR) + "/documents/" + page.file; }

// groff comes with man-db (Debian's groff-base); empty when it is missing.
std::string findGroff() {
  // Fixed places, not PATH; the first that exists is used.
  for (const char* candidate : {"/usr/bin/groff", "/bin/groff", "/usr/local/bin/groff"})
    if (std::filesystem::exists(candidate)) return candidate;
  return "";
}

// The -ww switches on all of groff's warnings, which go to the error output; that is what lets a
// test demand that the errors be empty.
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
    // Bold N comes as "N\bN" and underlined N as "_\bN"; dropping the character before each
    // backspace leaves one N for both. One byte is dropped, which fits ASCII text. A backspace
    // with nothing before it is kept, since pop_back needs a non-empty string.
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
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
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
    // A heading stands alone at the left margin, hence the newline on both sides.
    EXPECT_NE(plainText(result.console).find("\nNAME\n"), std::string::npos);
  }
}

// The title line names the version the build gives, as --version does.
TEST(ManPage, NamesTheVersionOfTheBuild) {
  for (const Page& page : Pages) {
    SCOPED_TRACE(page.file);
    const std::string text = readFile(pagePath(page));
    const std::string title = text.substr(0, text.find('\n'));
    EXPECT_NE(title.find(" \"msgsieve " + std::string(MSGSIEVE_VERSION) + "\" "), std::string::npos) << title;
    EXPECT_EQ(text.find("@VERSION@"), std::string::npos) << "the placeholder is left";
  }
}

TEST(ManPage, HasItsSectionsInOrder) {
  for (const Page& page : Pages) {
    SCOPED_TRACE(page.file);
    std::vector<std::string> titles = sectionTitles(readFile(pagePath(page)));
    // The position carries over from one wanted title to the next, so a title standing too early
    // is not found. Once one is missing, the position is at the end and the wanted titles after it
    // fail as well. This reads the page's source and needs no groff.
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
  // The list is kept by hand: a new keyword is checked only once it is added here. It counts as
  // described when it begins a line indented by seven blanks and is followed by "=", so a mention
  // within a sentence is not enough.
  for (const char* keyword : {"Backup", "Ndxfiles", "Readdress", "All2Conf", "Log", "Logfile", "Duplicates",
                              "Stripmine", "Highlight", "Packtype", "Keep", "Alias", "Twit"}) {
    EXPECT_NE(text.find(std::string("\n       ") + keyword + "="), std::string::npos) << keyword;
  }
}

// The options a list names, each as "--name" or "--name=ARG" (the
// argument's name in upper case), from the lines that begin with an option:
// what stands before the first run of two blanks, or the whole line.
std::set<std::string> optionsIn(const std::vector<std::string>& lines) {
  std::set<std::string> options;
  // The part after the first dash may be a dash alone, so a bare "--" counts as an option too.
  const std::regex option(R"(-[-a-zA-Z0-9]*(=[A-Za-z]+)?)");
  for (std::string line : lines) {
    // Needs a line with something other than blanks: on a blank one the search gives npos and
    // substr throws. The callers pass only lines that hold a dash.
    line = line.substr(line.find_first_not_of(' '));
    // Cuts off the description, so that options mentioned there are not counted. Without two
    // blanks, npos keeps the whole line.
    line = line.substr(0, line.find("  "));
    for (auto m = std::sregex_iterator(line.begin(), line.end(), option); m != std::sregex_iterator(); ++m) {
      std::string name = m->str();
      // Upper-cases from the "=" on, so "--log=file" and "--log=FILE" compare equal while the
      // option's own letters keep their case. Without "=" the loop does not run.
      for (std::size_t i = name.find('='); i != std::string::npos && i < name.size(); ++i)
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      options.insert(name);
    }
  }
  return options;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The usage, msgsieve(1) and the README name the same options, with the
// same arguments.
TEST(ManPage, OptionsAreThoseOfTheUsageAndTheReadme) {
  std::string groff = findGroff();
  if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  testing_support::TempDir dir;
  auto help = testing_support::runMsgsieve(dir.path(), {"--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::vector<std::string> usageLines;
  // Two blanks lead an option line that starts at the margin of the list, six one that is set
  // further in.
  for (const std::string& line : linesOf(help.console))
    if (line.rfind("  -", 0) == 0 || line.rfind("      -", 0) == 0) usageLines.push_back(line);

  auto page = render(groff, Pages[0]);
  ASSERT_EQ(page.exitCode, 0);
  const std::string text = plainText(page.console);
  std::size_t start = text.find("\nOPTIONS\n");
  ASSERT_NE(start, std::string::npos);
  std::vector<std::string> pageLines;
  // The 9 is the length of "\nOPTIONS\n", so the text starts right after the heading and stops
  // before CONFIGURATION, which must come later in the page.
  for (const std::string& line : linesOf(text.substr(start + 9, text.find("\nCONFIGURATION\n") - start - 9)))
    if (line.rfind("       -", 0) == 0) pageLines.push_back(line);

  const std::string readme = readFile(std::string(MSGSIEVE_SOURCE_DIR) + "/README.md");
  std::vector<std::string> readmeLines;
  // Takes the first cell of each table row that begins with a quoted option: the 2 skips "| ", and
  // the cell ends at the next " |".
  for (const std::string& line : linesOf(readme.substr(readme.find("\n### Options\n"))))
    if (line.rfind("| `-", 0) == 0) readmeLines.push_back(line.substr(2, line.find(" |", 2) - 2));
  for (std::string& line : readmeLines) std::erase(line, '`');

  const std::set<std::string> usage = optionsIn(usageLines);
  // Spelled out, because comparing the three sources only with each other would miss an option
  // dropped from all of them.
  EXPECT_EQ(usage, (std::set<std::string>{"-n", "--dry-run", "--log=FILE", "--config=FILE", "-h", "--help",
                                          "--version", "--"}));
  EXPECT_EQ(optionsIn(pageLines), usage);
  EXPECT_EQ(optionsIn(readmeLines), usage);
  EXPECT_NE(readme.find("    " + linesOf(help.console).front() + "\n"), std::string::npos)
      << "the README shows the usage line";
}

}  // namespace
