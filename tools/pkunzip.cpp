// pkunzip work-alike: extracts members of a ZIP archive into the current
// directory, by base name only, keeping their date and time.
#include <string>
#include <vector>

#include "unzip_work.h"
#include "zipwork.h"

using namespace zipwork;

namespace {

constexpr const char* Usage =
    "Usage: pkunzip [-o] ARCHIVE [NAME...]\n"
    "Extracts the members matching the NAMEs (wildcards * and ?, case ignored;\n"
    "all members when none is given) into the current directory.\n"
    "  -o  overwrite existing files\n";

}  // namespace

int main(int argc, char** argv) {
  ProgramName = "pkunzip";
  CommandLine line;
  if (!parseCommandLine(argc, argv, "oh", line)) return showUsage(Usage, false);
  if (hasOption(line, 'h') || line.operands.empty()) return showUsage(Usage, hasOption(line, 'h'));

  Archive archive;
  if (int code = openArchive(line.operands[0], false, archive)) return code;
  std::vector<std::string> names(line.operands.begin() + 1, line.operands.end());
  int result = extractMembers(archive.zip, names, hasOption(line, 'o'));
  int output = checkOutput();
  return result != ExitSuccess ? result : output;
}
