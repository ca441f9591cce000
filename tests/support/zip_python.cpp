/*
 * Runs Python 3 and unzip as child processes and turns their exit codes and captured output into
 * answers about ZIP archives. The archive functions built on Python hand a script body to
 * runPython, which saves it in a temporary directory and starts it through runCommand. Member data
 * goes in through part files and comes back on standard output. These functions run in "/", so a
 * relative archive path is looked up there, not in the test's directory.
 */
#include "support/zip_python.h"

#include <gtest/gtest.h>

namespace testing_support {
namespace {

constexpr const char* Python = "/usr/bin/python3";

RunResult runCommand(const std::string& program, const std::string& directory,
                     const std::vector<std::string>& arguments) {
  RunSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.directory = directory;
  spec.timeoutSeconds = 120;
  return runProgram(spec);
}

// Two lowercase digits for each byte, high half first: 0x2F gives "2f". Reading as unsigned char
// keeps bytes from 0x80 up from becoming negative indexes.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

RunResult runPython(const std::string& directory, const std::string& script,
                    const std::vector<std::string>& arguments) {
  TempDir scripts;
  scripts.write("script.py", "import os, sys, zipfile\n" + script);
  // The script's path goes first, so the caller's arguments start at sys.argv[1].
  std::vector<std::string> all{scripts.file("script.py")};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return runCommand(Python, directory, all);
}

void writeZip(const std::string& path, const std::vector<ZipMember>& members) {
  TempDir parts;
  std::vector<std::string> arguments{path};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    std::string part = "part" + std::to_string(i);
    parts.write(part, m.bytes);
    // Five arguments a member, in the order the script's loop indexes them with its step of 5;
    // change both together. The name travels as hex, so any byte in it survives the command line.
    arguments.insert(arguments.end(), {hex(m.name), parts.file(part), m.deflated ? "8" : "0",
                                       std::to_string(m.level), m.dateTime});
  }
  constexpr const char* script = R"(
import ast
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    a = sys.argv[2:]
    for i in range(0, len(a), 5):
        member = zipfile.ZipInfo(bytes.fromhex(a[i]).decode('latin-1'), ast.literal_eval(a[i + 4]))
        member.compress_type = zipfile.ZIP_DEFLATED if a[i + 2] == '8' else zipfile.ZIP_STORED
        level = int(a[i + 3])
        with open(a[i + 1], 'rb') as f:
            z.writestr(member, f.read(), compresslevel=None if level < 0 else level)
)";
  RunResult made = runPython("/", script, arguments);
  EXPECT_EQ(made.exitCode, 0) << made.errors;
}

std::vector<std::string> zipMemberNames(const std::string& path) {
  RunResult listed = runPython("/", "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n", {path});
  std::vector<std::string> names;
  // A failed run gives the same empty list as an archive without members.
  if (listed.exitCode != 0) return names;
  const std::string& out = listed.console;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(out.substr(start, end - start));
  return names;
}

std::optional<std::string> zipMember(const std::string& path, const std::string& name) {
  constexpr const char* script = R"(
z = zipfile.ZipFile(sys.argv[1])
names = [n for n in z.namelist() if n.upper() == sys.argv[2].upper()]
if not names: sys.exit(3)
sys.stdout.buffer.write(z.read(names[0]))
)";
  RunResult read = runPython("/", script, {path, name});
  // Covers the script's own exit 3 for no match as well as an archive Python cannot read. An empty
  // member is different: it gives an empty string.
  if (read.exitCode != 0) return std::nullopt;
  return read.console;
}

bool isValidZip(const std::string& path) {
  constexpr const char* script = R"(
try:
    with zipfile.ZipFile(sys.argv[1]) as z:
        sys.exit(0 if z.testzip() is None else 1)
except Exception as e:
    print(e)
    sys.exit(1)
)";
  return runPython("/", script, {path}).exitCode == 0;
}

std::optional<std::string> unzipMember(const std::string& path, const std::string& name) {
  RunResult result = runCommand("/usr/bin/unzip", "/", {"-p", path, name});
  if (result.exitCode != 0) return std::nullopt;
  return result.console;
}

}  // namespace testing_support
