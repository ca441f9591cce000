// ZIP archives read and written independently of the project's archivers:
// by Python's zipfile, and by Info-ZIP's unzip.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testing_support {

// Runs a Python 3 script in the directory with the arguments; the script
// goes through a file, so that its data may exceed an argument's limit.
// "import os, sys, zipfile" comes first.
RunResult runPython(const std::string& directory, const std::string& script,
                    const std::vector<std::string>& arguments = {});

struct ZipMember {
  std::string name;  // exactly as stored, each byte one character (Latin-1)
  std::string bytes;
  bool deflated = true;  // else stored
  std::string dateTime = "(1995, 6, 15, 10, 20, 30)";  // a Python tuple
  int level = -1;  // of deflating; -1: zlib's default
};

// Writes the archive with zipfile, members in the order given; the same
// members always give the same bytes. The test fails when Python does.
void writeZip(const std::string& path, const std::vector<ZipMember>& members);

// Member names in archive order as zipfile reads them (empty when it
// cannot).
std::vector<std::string> zipMemberNames(const std::string& path);

// The bytes of the first member whose name equals `name` without regard to
// ASCII case, as zipfile reads them; nullopt when there is none.
std::optional<std::string> zipMember(const std::string& path, const std::string& name);

// True when zipfile reads the archive and every member's CRC holds.
bool isValidZip(const std::string& path);

// A member's bytes as Info-ZIP's unzip extracts them; nullopt when unzip fails.
std::optional<std::string> unzipMember(const std::string& path, const std::string& name);

}  // namespace testing_support
