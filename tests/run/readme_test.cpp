// The README's sample run and dry run are what `make demo` prints: the demo
// script runs here and its output is compared with the README's blocks,
// the scratch directory and the dates and times aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

const std::string SourceDir = MSGSIEVE_SOURCE_DIR;

// Dates and times of the run and of the files, which differ from run to run.
std::string masked(std::string text) {
  // Both the README's blocks and the demo's sections pass through here, so a real date in either
  // compares equal: 2026-12-23 12:00 becomes YYYY-MM-DD hh:mm.
  text = std::regex_replace(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"), "YYYY-MM-DD hh:mm");
  return std::regex_replace(text, std::regex(R"(\d{4}/\d{2}/\d{2} at \d{2}:\d{2}:\d{2})"), "YYYY/MM/DD at hh:mm:ss");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Drops empty lines at the end but keeps those in between, and ends each remaining line with a
// newline: {"a", "", ""} gives "a\n" and an empty list gives "". Sections and fenced blocks both
// come through here, so blank lines before the next heading or fence do not count as a difference.
std::string joined(std::vector<std::string> lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The demo's output by its "== title ==" headings, CRs removed, the scratch
// directory's path left out of file names.
std::map<std::string, std::string> demoSections(std::string output) {
  std::smatch scratch;
  if (std::regex_search(output, scratch, std::regex("Scratch directory: ([^\n]*)\n"))) {
    const std::string path = scratch[1].str() + "/";
    for (std::size_t at; (at = output.find(path)) != std::string::npos;) output.erase(at, path.size());
  }
  // Must come before the split into lines, as a heading that still ended in a CR would not match "
  // ==".
  std::erase(output, '\r');
  std::map<std::string, std::string> sections;
  std::string title;
  std::vector<std::string> lines;
  // Files the collected lines under the current title. Text before the first heading has no title
  // and is dropped; a repeated title keeps the later text.
  auto close = [&] {
    if (!title.empty()) sections[title] = joined(lines);
    lines.clear();
  };
  for (const auto& line : linesOf(output)) {
    // The length test demands at least one character of title: "== A ==" has 7, and substr(3, 1)
    // yields "A".
    if (line.size() > 6 && line.rfind("== ", 0) == 0 && line.ends_with(" ==")) {
      close();
      title = line.substr(3, line.size() - 6);
    } else {
      lines.push_back(line);
    }
  }
  // No heading follows the last section, so it is stored here.
  close();
  return sections;
}

// The fenced blocks of the README's section of that title.
std::vector<std::string> readmeBlocks(const std::string& readme, const std::string& heading) {
  // The heading has to be a whole line. Without a later "## " heading the section runs to the end
  // of the README; "### " headings do not end it.
  std::size_t start = readme.find("\n## " + heading + "\n");
  std::size_t end = readme.find("\n## ", start + 1);
  std::vector<std::string> blocks;
  if (start == std::string::npos) return blocks;
  bool inside = false;
  std::vector<std::string> lines;
  for (const auto& line : linesOf(readme.substr(start, end - start))) {
    // Only a bare fence toggles the state, so blocks in the sections read here must open without a
    // language name.
    if (line == "```") {
      if (inside) blocks.push_back(joined(lines));
      lines.clear();
      inside = !inside;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return blocks;
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool endsWith(const std::string& text, const std::string& end) { return text.ends_with(end); }

TEST(Readme, SampleRunIsWhatTheDemoPrints) {
  TempDir scratch;
  testing_support::RunSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {SourceDir + "/scripts/demo.sh", MSGSIEVE_BUILD_DIR};
  spec.directory = SourceDir;
  spec.environment = {{"TMPDIR", scratch.path()}};
  spec.timeoutSeconds = 120;
  RunResult demo = testing_support::runProgram(spec);
  ASSERT_EQ(demo.exitCode, 0) << demo.console << demo.errors;
  auto sections = demoSections(demo.console);

  // A title the demo did not print yields an empty string, which the check of the exit line then
  // rejects. That check has to stop the test, since the erase below relies on the text being at
  // least as long as exitLine.
  std::string console = sections["msgsieve DEMO.QWK"];
  const std::string exitLine = "(exit code 0)\n";
  ASSERT_TRUE(endsWith(console, exitLine)) << console;
  console.erase(console.size() - exitLine.size());

  const std::string readme = testing_support::readFile(SourceDir + "/README.md");
  auto blocks = readmeBlocks(readme, "A sample run");
  ASSERT_EQ(blocks.size(), 6u) << "configuration, packet before, console, log start, log end, packet after";
  for (auto& block : blocks) block = masked(block);
  // The configuration and the console output are not masked on the demo's side while the README's
  // blocks are, so neither may hold a date or time in the masked forms.
  EXPECT_EQ(blocks[0], sections["Configuration (MSGSIEVE.CFG)"]);
  EXPECT_EQ(blocks[1], masked(sections["Packet before"]));
  EXPECT_EQ(blocks[2], console);
  const std::string log = masked(sections["Run log (msgsieve.log)"]);
  // The blocks already end in a newline. The extra one asks for a blank line after the opening
  // excerpt, and for the closing excerpt to start at the beginning of a line.
  EXPECT_TRUE(startsWith(log, blocks[3] + "\n")) << "the log begins otherwise:\n" << log;
  EXPECT_TRUE(endsWith(log, "\n" + blocks[4])) << "the log ends otherwise:\n" << log;
  EXPECT_EQ(blocks[5], masked(sections["Packet after"]));

  // The dry run before it ends with the README's summary.
  std::string dry = sections["msgsieve -n DEMO.QWK"];
  ASSERT_TRUE(endsWith(dry, exitLine)) << dry;
  dry.erase(dry.size() - exitLine.size());
  auto dryBlocks = readmeBlocks(readme, "A dry run");
  ASSERT_EQ(dryBlocks.size(), 1u) << "the dry run's summary";
  EXPECT_TRUE(startsWith(dry, "MSGSIEVE V1.10 (dry run)\n")) << dry;
  EXPECT_TRUE(endsWith(dry, "internet headers\n\n" + dryBlocks[0])) << dry;

  // The files the README says are left, and no other.
  auto left = std::find_if(sections.begin(), sections.end(),
                           [](const auto& section) { return startsWith(section.first, "Files left in "); });
  ASSERT_NE(left, sections.end());
  // Builds the list as prose from the last word of each listing line: three files give "a, b and
  // c", a single one stays as it is. File names must therefore hold no spaces.
  std::string names;
  for (const auto& line : linesOf(left->second))
    if (!startsWith(line, "total ")) names += (names.empty() ? "" : ", ") + line.substr(line.rfind(' ') + 1);
  std::size_t last = names.rfind(", ");
  if (last != std::string::npos) names.replace(last, 2, " and ");
  // The sentence may wrap anywhere in the README, so line breaks are read as spaces.
  std::string prose = readme;
  std::replace(prose.begin(), prose.end(), '\n', ' ');
  EXPECT_NE(prose.find("holds only " + names + ", no work file"), std::string::npos) << names;
}

}  // namespace
