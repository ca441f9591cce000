// The configuration file, read into Options.
#include "config/configuration.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "config/options.h"
#include "config/settings.h"
#include "host/codepage.h"
#include "host/console.h"
#include "host/files.h"
#include "host/names.h"
#include "host/textfile.h"
#include "host/user_dirs.h"

const char SystemConfigDirectory[] = MSGSIEVE_SYSCONFDIR;

namespace {

constexpr char NotFound[] = "Configuration file (%s) not found - using defaults\r\n";
// The file named on the command line is the one asked for: without it no run.
constexpr char NamedNotFound[] = "\r\nConfiguration file (%s) not found - aborted\r\n";
constexpr char NamedUnreadable[] = "\r\nConfiguration file (%s) cannot be read: %s - aborted\r\n";
constexpr char SyntaxError[] = "\r\n%s\r\n*****   Syntax error in Configuration file - aborted   *****\r\n";
constexpr char KeepReport[] = "%s internet header lines will be kept%s\r\n";
constexpr char KeepReportEntry[] = "   \"%s\"\r\n";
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

// Opens the first of the places that holds the file; false when none does.
bool openFirst(host::TextFile& file, const std::array<std::string, 4>& places) {
  return std::any_of(places.begin(), places.end(),
                     [&](const std::string& place) { return !place.empty() && file.open(place, "r"); });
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
char* nextConfigLine(char* buffer, int size, host::TextFile& file) {
  while (file.readLine(buffer, size)) {
    char* semicolon = std::strchr(buffer, ';');
    if (semicolon == buffer) continue;
    if (semicolon) *semicolon = '\0';
    return buffer;
  }
  return nullptr;
}

// The next setting: keyword and value point into LineBuffer. False at the
// end of the file; a line that is no setting ends the run.
bool splitSetting(host::TextFile& file, char*& keyword, char*& value) {
  char* line;
  do {
    line = nextConfigLine(LineBuffer.data(), ConfigLineSize, file);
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

void readSettings(host::TextFile& file) {
  bool fromUtf8 = holdsUtf8(file);
  file.skipPrefix(ByteOrderMark);
  char* keyword;
  char* value;
  while (splitSetting(file, keyword, value)) applySetting(keyword, value, fromUtf8);
  file.close();
}

}  // namespace

void readConfiguration(const char* programPath, const char* systemDirectory) {
  std::string fullName = fullConfigName(programPath);
  std::string bareName = bareConfigName(fullName);
  std::string perUser = inOwnDirectory(host::userConfigHome(), bareName);
  host::TextFile file;
  if (!openFirst(file, {bareName, perUser, fullName, inOwnDirectory(systemDirectory, bareName)})) {
    // The place a user is meant to put it, spelled as it is on the disk.
    host::consolePrintf(NotFound, perUser.empty() ? fullName.c_str() : host::resolvePath(perUser).c_str());
    useDefaultKeepList();
    return;
  }
  readSettings(file);
}

void readConfigurationFile(const char* path) {
  host::TextFile file;
  if (!file.open(path, "r")) {
    if (errno == ENOENT || errno == ENOTDIR) host::abortRun(NamedNotFound, path);
    host::abortRun(NamedUnreadable, path, host::systemReason());
  }
  readSettings(file);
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
