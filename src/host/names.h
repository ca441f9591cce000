// Names as DOS and the archivers see them: ASCII letters without regard to
// case (no other byte is folded, whatever the locale), the last component
// of a name, and the names of the hidden work files that the program and
// its archivers make.
#pragma once
#include <string>
#include <string_view>

namespace host {

constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with its ASCII letters in upper (lower) case.
std::string upperAscii(std::string_view text);
std::string lowerAscii(std::string_view text);

// True when the texts are equal but for the case of ASCII letters.
constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// The last component of a DOS name or of an archive member's name: what
// follows the last "/", "\" or ":" (a drive). Never leads outside the
// directory it is used in.
constexpr std::string_view baseName(std::string_view name) {
  std::size_t last = name.find_last_of("/\\:");
  return last == std::string_view::npos ? name : name.substr(last + 1);
}

// The directory part of a host path: up to and with its last "/"; empty
// for a bare name.
constexpr std::string_view directoryOf(std::string_view hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : hostPath.substr(0, slash + 1);
}

// The path as one word of a POSIX shell's command line, for a command the
// program tells its user to type: as it is when it holds only letters,
// digits and "%+,-./:=@_", else in single quotes; one that begins with "-"
// after "./", so that no program takes it for an option.
std::string shellPath(std::string_view path);

// The hidden work files, each named a stem, a number (the first one free)
// and WorkFileEnd: the program's and pkzip's beside the file they become
// (".NAME.msgsieve-N.tmp", ".NAME.pkzip-N.tmp"), pkunzip's in the working
// directory (".pkunzip-N.tmp"). A run that is killed leaves them behind.
constexpr std::string_view ProgramWorkMark = ".msgsieve-";
constexpr std::string_view PkzipWorkMark = ".pkzip-";
constexpr std::string_view PkunzipWorkStem = ".pkunzip-";
constexpr std::string_view WorkFileEnd = ".tmp";

// The stem of a work file beside the host path target: its directory, ".",
// its name and the mark.
std::string workFileStem(std::string_view target, std::string_view mark);

// True when the bare name is one of those work files.
bool isWorkLitter(std::string_view name);

}  // namespace host
