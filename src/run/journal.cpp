// The run's journal, MSGSIEVE.JNL in the current directory.
#include "run/journal.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/console.h"
#include "host/files.h"

namespace {

constexpr const char* JournalName = "MSGSIEVE.JNL";
constexpr std::string_view FirstLine = "MSGSIEVE journal 1";
// Then the system's reason.
constexpr const char* CannotWrite = "\r\nUnable to write the journal MSGSIEVE.JNL: %s - aborted\r\n";

struct StageName {
  Stage stage;
  std::string_view name;
};
constexpr std::array<StageName, 5> StageNames{{
    {Stage::Started, "started"},
    {Stage::Passed, "passed"},
    {Stage::BackedUp, "backed-up"},
    {Stage::Stripped, "stripped"},
    {Stage::Packed, "packed"},
}};

std::string_view nameOf(Stage stage) {
  for (const StageName& entry : StageNames)
    if (entry.stage == stage) return entry.name;
  return {};
}

Stage stageNamed(std::string_view name) {
  for (const StageName& entry : StageNames)
    if (entry.name == name) return entry.stage;
  return Stage::None;
}

// The value of "key value" on the line, or nothing when the key differs.
bool valueOf(std::string_view line, std::string_view key, std::string& value) {
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  return true;
}

std::string readAll(FILE* file) {
  std::string text;
  std::array<char, 4096> chunk;
  std::size_t count;
  while ((count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0 && text.size() < 65536)
    text.append(chunk.data(), count);
  return text;
}

}  // namespace

std::string packetLocation(const std::string& packetFile) {
  std::size_t slash = packetFile.find_last_of('/');
  std::string directory = slash == std::string::npos ? "." : packetFile.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? packetFile : packetFile.substr(slash + 1);
  char* resolved = realpath(directory.c_str(), nullptr);
  if (!resolved) return packetFile;
  std::string location(resolved);
  std::free(resolved);
  if (location.empty() || location.back() != '/') location += '/';
  return location + name;
}

Journal readJournal() {
  Journal journal;
  FILE* file = host::openStream(JournalName, "rb");
  if (!file) return journal;
  std::string text = readAll(file);
  std::fclose(file);
  Journal read;
  std::string stage, ndxfiles;
  std::size_t start = 0, line = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++line) {
    std::string_view content = std::string_view(text).substr(start, end - start);
    bool known = (line == 0 && content == FirstLine) || (line == 1 && valueOf(content, "stage", stage)) ||
                 (line == 2 && valueOf(content, "ndxfiles", ndxfiles)) ||
                 (line == 3 && valueOf(content, "packet", read.packet));
    if (!known) return journal;
  }
  read.stage = stageNamed(stage);
  if (line != 4 || start != text.size() || read.stage == Stage::None || (ndxfiles != "Y" && ndxfiles != "N"))
    return journal;
  read.ndxfiles = ndxfiles == "Y";
  return read;
}

void writeJournal(Stage stage, const std::string& packet, bool ndxfiles) {
  std::string text = std::string(FirstLine) + "\nstage " + std::string(nameOf(stage)) + "\nndxfiles " +
                     (ndxfiles ? "Y" : "N") + "\npacket " + packet + "\n";
  const std::string target = host::resolvePath(JournalName);
  std::string work;
  int handle = host::createWorkFile(target, 0, work);
  bool written = handle >= 0 && host::writeHandle(handle, text.data(), text.size()) == static_cast<long>(text.size()) &&
                 host::syncHandle(handle) == 0;
  if (handle >= 0) written = host::closeHandle(handle) == 0 && written;
  if (written && host::replaceFile(work, target) == 0) return;
  int error = errno;
  host::discardWorkFile(work);
  errno = error;
  host::abortRun(CannotWrite, host::systemReason());
}

void removeJournal() { host::removeFile(JournalName); }
