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

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs a Python script in the directory; the test fails when Python does.
// The script goes through a file: its data may exceed an argument's limit.
inline std::string python(const std::string& directory, const std::string& script) {
  TempDir scripts;
  scripts.write("script.py", "import zipfile, sys, os\n" + script);
  auto result = runCommand("/usr/bin/python3", directory, {scripts.file("script.py")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return result.console;
}

struct Member {
  std::string name;
  std::string bytes;
  bool deflated = true;
  std::string dateTime = "(1995, 6, 15, 10, 20, 30)";
};

// An archive written by Python's zipfile, member names exactly as given.
inline void writeZip(const std::string& directory, const std::string& archive, const std::vector<Member>& members) {
  std::string script = "with zipfile.ZipFile(" + std::string("'") + archive + "', 'w') as z:\n";
  for (auto& m : members) {
    script += "    i = zipfile.ZipInfo(bytes.fromhex('" + hex(m.name) + "').decode('latin-1'), " + m.dateTime + ")\n";
    script += std::string("    i.compress_type = zipfile.") + (m.deflated ? "ZIP_DEFLATED" : "ZIP_STORED") + "\n";
    script += "    z.writestr(i, bytes.fromhex('" + hex(m.bytes) + "'))\n";
  }
  python(directory, script);
}

// Member names as Python's zipfile reads them.
inline std::vector<std::string> memberNames(const std::string& directory, const std::string& archive) {
  std::string out = python(directory, "z = zipfile.ZipFile('" + archive +
                                          "')\nassert z.testzip() is None\nfor n in z.namelist(): print(n)\n");
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(out.substr(start, end - start));
  return names;
}

// A member's bytes as Info-ZIP's unzip extracts them.
inline std::string memberBytes(const std::string& directory, const std::string& archive, const std::string& name) {
  auto result = runCommand("/usr/bin/unzip", directory, {"-p", archive, name});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return result.console;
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
