// Shared parts of the pkzip and pkunzip work-alikes.
#include "zipwork.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "host/files.h"

namespace zipwork {

const char* ProgramName = "zipwork";

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, message.c_str());
  return code;
}

Archive::~Archive() {
  if (zip) zip_discard(zip);
}

int openArchive(std::string_view dosPath, bool create, Archive& archive) {
  archive.path = host::resolvePath(dosPath);
  int error = 0;
  archive.zip = zip_open(archive.path.c_str(), create ? ZIP_CREATE : 0, &error);
  if (archive.zip) return ExitSuccess;
  return reportOpenFailure(dosPath, error);
}

FILE* createNumberedFile(const std::string& stem, std::string& name) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    name = stem + std::to_string(attempt) + ".tmp";
    if (FILE* file = std::fopen(name.c_str(), "wbx")) return file;
    if (errno != EEXIST) break;
  }
  name.clear();
  return nullptr;
}

int reportOpenFailure(std::string_view dosPath, int error) {
  std::string name(dosPath);
  switch (error) {
    case ZIP_ER_NOENT:
      return fail(ExitArchiveNotFound, name + ": archive not found");
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_MEMORY: {
      zip_error_t detail;
      zip_error_init_with_code(&detail, error);
      std::string text = zip_error_strerror(&detail);
      zip_error_fini(&detail);
      return fail(ExitArchiveNotFound, name + ": " + text);
    }
    default:
      return fail(ExitNotZip, name + ": not a ZIP archive");
  }
}

std::string_view baseName(std::string_view name) {
  auto last = name.find_last_of("/\\:");
  return last == std::string_view::npos ? name : name.substr(last + 1);
}

bool matches(std::string_view pattern, std::string_view name) { return host::wildcardMatch(pattern, name); }

bool matchAny(const std::vector<std::string>& patterns, std::string_view name, std::vector<bool>* used) {
  bool any = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!matches(patterns[i], name)) continue;
    any = true;
    if (used) (*used)[i] = true;
  }
  return any;
}

// One option argument: letters, "-e" taking the character after it.
static bool parseOption(std::string_view option, std::string_view allowed, CommandLine& line) {
  for (std::size_t i = 1; i < option.size(); ++i) {
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(option[i])));
    if (allowed.find(letter) == std::string_view::npos) return false;
    line.letters += letter;
    if (letter != 'e') continue;
    if (++i == option.size()) return false;
    line.compression = static_cast<char>(std::tolower(static_cast<unsigned char>(option[i])));
  }
  return option.size() > 1;
}

bool parseCommandLine(int argc, char** argv, std::string_view allowed, CommandLine& line) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i)
    if (!parseOption(argv[i], allowed, line)) return false;
  for (; i < argc; ++i) line.operands.emplace_back(argv[i]);
  return true;
}

bool hasOption(const CommandLine& line, char letter) { return line.letters.find(letter) != std::string::npos; }

int checkOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return ExitSuccess;
  return fail(ExitWriteError, "standard output: write error");
}

int showUsage(const char* usage, bool asked) {
  std::fputs(usage, asked ? stdout : stderr);
  return asked ? ExitSuccess : ExitUsage;
}

}  // namespace zipwork
