// Names as DOS and the archivers see them.
#include "host/names.h"

namespace host {

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upperAscii(c);
  return upper;
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

std::string shellPath(std::string_view path) {
  constexpr std::string_view Plain = "%+,-./:=@_";
  const std::string text = (!path.empty() && path.front() == '-' ? "./" : "") + std::string(path);
  // An empty path is not plain: it comes out as '', which the shell still takes as a word.
  bool plain = !text.empty();
  for (char c : text)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      Plain.find(c) != std::string_view::npos);
  if (plain) return std::string(text);
  std::string quoted = "'";
  // Single quotes allow no escape inside them, so a quote in the path closes the string, adds \'
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string workFileStem(std::string_view target, std::string_view mark) {
  std::string_view directory = directoryOf(target);
  // The dot goes between directory and name: dir/A.ZIP with the mark .pkzip- gives
  // dir/.A.ZIP.pkzip-.
  std::string stem(directory);
  stem += '.';
  stem += target.substr(directory.size());
  stem += mark;
  return stem;
}

bool isWorkLitter(std::string_view name) {
  // The length test comes first: it keeps name[0] in range and the subtraction from wrapping.
  if (name.size() <= WorkFileEnd.size() || name[0] != '.' ||
      name.substr(name.size() - WorkFileEnd.size()) != WorkFileEnd)
    return false;
  return name.find(PkzipWorkMark) != std::string_view::npos ||
         name.substr(0, PkunzipWorkStem.size()) == PkunzipWorkStem ||
         name.find(ProgramWorkMark) != std::string_view::npos;
}

}  // namespace host
