// pkunzip work-alike: extracts members of a ZIP archive into the current
// directory, by base name only, keeping their date and time.
#include <string>
#include <vector>

#include "host/clock.h"
#include "unzip_work.h"
#include "zipwork.h"

using namespace zipwork;

namespace {

constexpr const char* Usage =
    "Usage: pkunzip [-o] [--] ARCHIVE [NAME...]\n"
    "Extracts the members matching the NAMEs (wildcards * and ?, case ignored;\n"
    "all members when none is given) into the current directory.\n"
    "  -o         overwrite existing files\n"
    "  --         ends the options: an ARCHIVE or NAME may then begin with \"-\"\n"
    "  -h, --help show this help;  --version  show the version\n"
    "Options may be given in either case.\n";

}  // namespace

int main(int argc, char** argv) {
  host::nameLocalZone();
  ProgramName = "pkunzip";
  CommandLine line;
  // Zero ends the run here too, as a success; only a negative code lets it go on.
  if (int code = parseCommandLine(argc, argv, "o", Usage, line); code >= 0) return code;
  if (line.operands.empty()) return usageError("no archive given");

  Archive archive;
  if (int code = openArchive(line.operands[0], false, archive)) return code;
  // The check above leaves at least one operand, so begin() + 1 is valid; with an archive alone
  // the list is empty, and extractMembers then applies no name filter.
  std::vector<std::string> names(line.operands.begin() + 1, line.operands.end());
  // A member that fails does not stop the ones after it; the first failure's code is returned.
  int result = extractMembers(archive.zip, names, hasOption(line, 'o'));
  int output = checkOutput();
  // A failed extraction's code takes precedence; the output check decides only after a success.
  return result != ExitSuccess ? result : output;
}
