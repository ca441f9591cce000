// The configuration file, read into Options.
#include "config/configuration.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/options.h"
#include "config/settings.h"
#include "host/codepage.h"
#include "host/console.h"
#include "host/directories.h"
#include "host/files.h"
#include "host/names.h"
#include "host/textfile.h"
#include "host/user_dirs.h"

namespace {

// What the build says of the system configuration directory: a fixed one,
// or (empty) the one of the prefix the program lies in, its bin directory
// reaching the prefix by PrefixFromBin.
#ifndef MSGSIEVE_SYSCONFDIR
#define MSGSIEVE_SYSCONFDIR ""
#endif
#ifndef MSGSIEVE_PREFIX_FROM_BIN
#define MSGSIEVE_PREFIX_FROM_BIN ".."
#endif
#ifndef MSGSIEVE_SYSCONFDIR_IN_PREFIX
#define MSGSIEVE_SYSCONFDIR_IN_PREFIX "etc"
#endif
constexpr char FixedSystemDirectory[] = MSGSIEVE_SYSCONFDIR;
constexpr char PrefixFromBin[] = MSGSIEVE_PREFIX_FROM_BIN;
constexpr char SystemDirectoryInPrefix[] = MSGSIEVE_SYSCONFDIR_IN_PREFIX;
// GNU's: the prefixes whose configuration lies in /etc.
constexpr const char* EtcPrefixes[] = {"/usr", "/"};
constexpr char Etc[] = "/etc";

constexpr char NotFound[] = "Configuration file (%s) not found - using defaults\r\n";
// The file named on the command line is the one asked for: without it no run.
constexpr char NamedNotFound[] = "\r\nConfiguration file (%s) not found - aborted\r\n";
constexpr char NamedUnreadable[] = "\r\nConfiguration file (%s) cannot be read: %s - aborted\r\n";
constexpr char SyntaxError[] = "\r\n%s\r\n*****   Syntax error in Configuration file - aborted   *****\r\n";
constexpr char KeepReport[] = "%s internet header lines will be kept%s\r\n";
constexpr char KeepReportEntry[] = "   \"%s\"\r\n";
// After an error in the file: where it is.
constexpr char ErrorPlace[] = "in %s, line %d\r\n";
constexpr char DefaultKeep[][KeepEntryLength + 1] = {"From:", "Subject:"};

// A configuration line holds at most 255 characters.
constexpr int ConfigLineSize = 256;
// The directory of the program's own in the user's and the system's places.
constexpr char OwnDirectory[] = "msgsieve";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The program path with its last three characters replaced by "CFG", in
// upper case.
std::string fullConfigName(const char* programPath) {
  std::string name = programPath;
  name.resize(name.size() >= 3 ? name.size() - 3 : 0);
  name += "CFG";
  return host::upperAscii(name);
}

// What follows the last separator before "CFG"; the first character is
// never taken for one.
std::string bareConfigName(const std::string& fullName) {
  for (std::size_t i = fullName.size() - 3; i > 0; --i)
    if (std::strchr("\\/:", fullName[i])) return fullName.substr(i + 1);
  return fullName;
}

// <directory>/msgsieve/<name>; empty without a directory.
std::string inOwnDirectory(std::string directory, const std::string& name) {
  if (directory.empty()) return {};
  if (directory.back() != '/') directory += '/';
  return directory + OwnDirectory + "/" + name;
}

// Opens the first of the places that holds the file; the place, or empty
// when none does.
std::string openFirst(host::TextFile& file, const std::array<std::string, 4>& places) {
  auto found = std::find_if(places.begin(), places.end(),
                            [&](const std::string& place) { return !place.empty() && file.open(place, "r"); });
  return found == places.end() ? std::string() : *found;
}

// The file being read, as an error names it: its absolute path as the
// disk spells it, and the line the last read began.
struct FilePlace {
  std::string path;
  int line = 0;
  bool atLineStart = true;
};

std::string placeLine(const FilePlace& place) {
  std::string line(place.path.size() + sizeof ErrorPlace + 16, '\0');
  int length = std::snprintf(line.data(), line.size(), ErrorPlace, place.path.c_str(), place.line);
  line.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return line;
}

FilePlace placeOf(const std::string& path) {
  std::string resolved = host::resolvePath(path);
  if (resolved.empty() || resolved.front() != '/') resolved = host::absoluteDirectory("") + "/" + resolved;
  return {resolved};
}

// True when the file is UTF-8 and holds characters beyond ASCII; reading
// then starts again at the beginning.
bool holdsUtf8(host::TextFile& file) {
  std::string text;
  std::array<char, 4096> piece;
  while (file.readLine(piece.data(), static_cast<int>(piece.size()))) text += piece.data();
  file.rewind();
  return host::beyondAscii(text) && host::isUtf8(text);
}

void useDefaultKeepList() {
  Options.KeepCount = 0;
  for (const auto& entry : DefaultKeep) std::strcpy(Options.KeepList[Options.KeepCount++].data(), entry);
}

void removeTrailingBlanks(char* line) {
  std::size_t length = std::strlen(line);
  while (length > 0 && static_cast<unsigned char>(line[length - 1]) <= ' ') line[--length] = '\0';
}

// The next line that is not a whole-line comment, cut at its first ";".
// nullptr at the end of the file.
char* nextConfigLine(char* buffer, int size, host::TextFile& file, FilePlace& place) {
  while (file.readLine(buffer, size)) {
    // A line longer than the buffer is read in pieces; each piece counts
    // for the line it is part of.
    if (place.atLineStart) ++place.line;
    std::size_t length = std::strlen(buffer);
    place.atLineStart = length > 0 && buffer[length - 1] == '\n';
    host::setAbortContext(placeLine(place));
    char* semicolon = std::strchr(buffer, ';');
    if (semicolon == buffer) continue;
    if (semicolon) *semicolon = '\0';
    return buffer;
  }
  return nullptr;
}

// The next setting: keyword and value point into LineBuffer. False at the
// end of the file; a line that is no setting ends the run.
bool splitSetting(host::TextFile& file, FilePlace& place, char*& keyword, char*& value) {
  char* line;
  do {
    line = nextConfigLine(LineBuffer.data(), ConfigLineSize, file, place);
    if (!line) return false;
    removeTrailingBlanks(line);
  } while (line[0] == '\0');

  char* start = line + std::strspn(line, " ");
  char* equals = std::strchr(start + 1, '=');
  char* end = equals;
  while (end && end[-1] == ' ') --end;
  if (!equals || end - start < 2) host::abortRun(SyntaxError, line);

  *end = '\0';
  keyword = start;
  value = equals + 1 + std::strspn(equals + 1, " ");
  return true;
}

// Every error in the file is followed by a line naming the file and the
// line: the configuration may come from one of several places.
void readSettings(host::TextFile& file, const std::string& path) {
  FilePlace place = placeOf(path);
  bool fromUtf8 = holdsUtf8(file);
  file.skipPrefix(ByteOrderMark);
  char* keyword;
  char* value;
  while (splitSetting(file, place, keyword, value)) applySetting(keyword, value, fromUtf8);
  host::setAbortContext({});
  file.close();
}

}  // namespace

std::string systemDirectoryOf(const std::string& prefix) {
  const std::string_view inPrefix = SystemDirectoryInPrefix;
  if (inPrefix == "etc")
    for (const char* etcPrefix : EtcPrefixes)
      if (prefix == etcPrefix) return Etc;
  std::string directory = prefix;
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory + std::string(inPrefix);
}

std::string systemConfigDirectory(const char* programPath) {
  if (FixedSystemDirectory[0] != '\0') return FixedSystemDirectory;
  std::string bin(host::directoryOf(programPath));
  const std::string prefix = host::absoluteDirectory(bin + PrefixFromBin);
  return systemDirectoryOf(prefix);
}

void readConfiguration(const char* programPath, const char* systemDirectory) {
  const std::string system = systemDirectory ? std::string(systemDirectory) : systemConfigDirectory(programPath);
  std::string fullName = fullConfigName(programPath);
  std::string bareName = bareConfigName(fullName);
  std::string perUser = inOwnDirectory(host::userConfigHome(), bareName);
  host::TextFile file;
  const std::string place = openFirst(file, {bareName, perUser, fullName, inOwnDirectory(system, bareName)});
  if (place.empty()) {
    // The place a user is meant to put it, spelled as it is on the disk.
    host::consolePrintf(NotFound, perUser.empty() ? fullName.c_str() : host::resolvePath(perUser).c_str());
    useDefaultKeepList();
    return;
  }
  readSettings(file, place);
}

void readConfigurationFile(const char* path) {
  host::TextFile file;
  if (!file.open(path, "r")) {
    if (errno == ENOENT || errno == ENOTDIR) host::abortRun(NamedNotFound, path);
    host::abortRun(NamedUnreadable, path, host::systemReason());
  }
  readSettings(file, path);
}

void reportKeepList() {
  if (Options.KeepCount == 0) {
    host::consolePrintf(KeepReport, "NO", " !!!");
  } else {
    host::consolePrintf(KeepReport, "The following", ":-");
    for (int i = 0; i < Options.KeepCount; ++i) host::consolePrintf(KeepReportEntry, Options.KeepList[i].data());
  }
  host::consoleWrite("\r\n");
}
