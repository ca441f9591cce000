// Runs of the built pkzip and pkunzip, and independent readers and writers
// of ZIP archives (Python's zipfile, Info-ZIP's zip and unzip) to check them.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/zip_python.h"

namespace zip_fixture {

using testing_support::RunResult;
using testing_support::TempDir;

inline RunResult runTool(const std::string& tool, const std::string& directory,
                         const std::vector<std::string>& arguments, long fileSizeLimit = -1) {
  testing_support::RunSpec spec;
  spec.program = testing_support::helperDir() + "/" + tool;
  spec.arguments = arguments;
  spec.directory = directory;
  spec.fileSizeLimit = fileSizeLimit;
  return testing_support::runProgram(spec);
}

inline RunResult runCommand(const std::string& program, const std::string& directory,
                            const std::vector<std::string>& arguments) {
  testing_support::RunSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.directory = directory;
  return testing_support::runProgram(spec);
}

// Runs a Python script in the directory; the test fails when Python does.
inline std::string python(const std::string& directory, const std::string& script) {
  auto result = testing_support::runPython(directory, script);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return result.console;
}

using Member = testing_support::ZipMember;

// An archive written by Python's zipfile, member names exactly as given.
inline void writeZip(const std::string& directory, const std::string& archive, const std::vector<Member>& members) {
  testing_support::writeZip(directory + "/" + archive, members);
}

// Member names as Python's zipfile reads them; the archive must be intact.
inline std::vector<std::string> memberNames(const std::string& directory, const std::string& archive) {
  EXPECT_TRUE(testing_support::isValidZip(directory + "/" + archive)) << archive;
  return testing_support::zipMemberNames(directory + "/" + archive);
}

// A member's bytes as Info-ZIP's unzip extracts them.
inline std::string memberBytes(const std::string& directory, const std::string& archive, const std::string& name) {
  auto bytes = testing_support::unzipMember(directory + "/" + archive, name);
  EXPECT_TRUE(bytes.has_value()) << archive << ": " << name;
  return bytes.value_or("");
}

// Deterministic bytes that do not compress to nothing.
inline std::string sampleBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (auto& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// Deterministic lines of mail-like text: it compresses as packet text does,
// with repeats near and far, but not to nothing.
inline std::string sampleText(std::size_t size, unsigned seed = 1) {
  static const char* const words[] = {"the",   "message", "reply",  "board", "sysop", "packet", "door",
                                      "modem", "echo",    "netmail", "from",  "to",    "subject", "re:",
                                      "bbs",   "upload",  "file",   "node",  "conference", "quote"};
  std::string text;
  text.reserve(size + 64);
  unsigned state = seed;
  for (unsigned line = 0; text.size() < size; ++line) {
    text += std::to_string(line % 997) + ": ";
    for (int i = 0; i < 9; ++i) {
      state = state * 1103515245u + 12345u;
      text += words[(state >> 16) % std::size(words)];
      text += (state >> 8) % 7 == 0 ? ", " : " ";
    }
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

inline std::filesystem::file_time_type stampOf(const std::string& path) {
  return std::filesystem::last_write_time(path);
}

inline void setStamp(const std::string& path, int hoursAgo) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

}  // namespace zip_fixture
