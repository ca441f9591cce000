// The run's journal, MSGSIEVE.JNL in the current directory.
#include "run/journal.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "host/console.h"
#include "host/files.h"

namespace {

constexpr std::string_view FirstLine = "MSGSIEVE journal 3";
// The version before wrote the same lines, but its strip and pack were two
// archiver runs: its stage backed-up may have a packet without messages.
constexpr std::string_view StripRunFirstLine = "MSGSIEVE journal 2";
constexpr std::string_view EarlierFirstLine = "MSGSIEVE journal 1";
// Then the system's reason.
constexpr const char* CannotWrite = "\r\nUnable to write the journal MSGSIEVE.JNL: %s - aborted\r\n";
constexpr const char* SetAside = "The journal MSGSIEVE.JNL cannot be read; it is kept as %s\r\n";
constexpr const char* CannotSetAside = "\r\nThe journal MSGSIEVE.JNL cannot be read, nor set aside - aborted\r\n";
// Then the system's reason.
constexpr const char* CannotRead = "\r\nUnable to read the journal MSGSIEVE.JNL: %s - aborted\r\n";
// A journal of every conference index file there can be is a few MB.
constexpr std::size_t JournalLimit = 16 << 20;

struct StageName {
  Stage stage;
  std::string_view name;
};
// These words are the journal's format as well as its names: nameOf writes them and stageNamed
// reads them back, so a changed word makes journals already on disk unreadable. Stage::None has no
// entry, since it stands for no journal.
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
  // An unknown word gives None, which both parsers refuse, so it needs no error of its own.
  return Stage::None;
}

std::string hex(std::uint32_t value) {
  // Eight digits and the ending null; 26 gives "0000001a", the fixed width that Reader::crc takes.
  std::array<char, 9> text;
  std::snprintf(text.data(), text.size(), "%08x", static_cast<unsigned>(value));
  return text.data();
}

// Reads the journal's text from the front: each call takes what it names
// or fails, and a failure sticks.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return rest_.empty(); }

  // The exact text.
  void expect(std::string_view text) {
    // substr stops at the end of the text, so a remainder shorter than the text expected compares
    // unequal and fails without reading past the end.
    if (ok_ && rest_.substr(0, text.size()) == text)
      rest_.remove_prefix(text.size());
    else
      ok_ = false;
  }
  bool peek(std::string_view text) const { return ok_ && rest_.substr(0, text.size()) == text; }
  // Up to the next blank or line end, not taking it; at least one byte.
  std::string_view word() {
    std::size_t end = rest_.find_first_of(" \n");
    // A word with no blank or line end after it is a failure too, so a journal cut off in the
    // middle of a number is refused, not read as a smaller number.
    if (!ok_ || end == 0 || end == std::string_view::npos) {
      ok_ = false;
      return {};
    }
    std::string_view taken = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return taken;
  }
  template <typename Number>
  Number number(int base = 10) {
    std::string_view digits = word();
    Number value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The order matters: after a failed word() digits is empty, and testing ok_ first keeps
    // digits[0] from being read. The end must be the word's end, so "12x" fails and does not give
    // 12.
    if (!ok_ || error != std::errc() || end != digits.data() + digits.size() || digits[0] == '-' || digits[0] == '+')
      ok_ = false;
    return value;
  }
  // Eight lower-case hexadecimal digits.
  std::uint32_t crc() {
    std::string_view digits = bytes(8);
    std::uint32_t value = 0;
    // from_chars alone would also take upper-case digits and stop early at a foreign byte; the
    // check of the characters keeps to what hex writes.
    if (!ok_ || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr != digits.data() + digits.size())
      ok_ = false;
    return value;
  }
  // count bytes, whatever they are.
  std::string_view bytes(std::size_t count) {
    // The count can come from the journal itself (the packet's length), so it is held against what
    // is left before anything is taken.
    if (!ok_ || rest_.size() < count) {
      ok_ = false;
      return {};
    }
    std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }
  // The rest of the line, its end taken.
  std::string_view line() {
    std::size_t end = rest_.find('\n');
    if (!ok_ || end == std::string_view::npos) {
      ok_ = false;
      return {};
    }
    std::string_view taken = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return taken;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

PacketIdentity readIdentity(Reader& in) {
  PacketIdentity id;
  if (in.peek("absent")) {
    in.expect("absent");
    return id;
  }
  host::FileStamp& file = id.file;
  file.present = true;
  file.device = in.number<std::uint64_t>();
  in.expect(" ");
  file.inode = in.number<std::uint64_t>();
  in.expect(" ");
  file.size = in.number<std::int64_t>();
  in.expect(" ");
  file.modifiedSeconds = in.number<std::int64_t>();
  in.expect(" ");
  file.modifiedNanoseconds = in.number<std::int64_t>();
  in.expect(" ");
  if (in.peek("unreadable")) {
    in.expect("unreadable");
  } else if (in.peek("no-messages")) {
    in.expect("no-messages");
    id.readable = true;
  } else {
    id.readable = id.hasMessages = true;
    id.messagesCrc = in.crc();
    in.expect(":");
    id.messagesSize = in.number<std::uint64_t>();
  }
  in.expect(" ");
  id.keptDigest = in.crc();
  return id;
}

std::optional<Journal> parseCurrent(std::string_view text) {
  Reader in(text);
  Journal journal;
  if (in.peek(StripRunFirstLine)) {
    journal.version = 2;
    in.expect(StripRunFirstLine);
  } else {
    in.expect(FirstLine);
  }
  in.expect("\nstage ");
  journal.stage = stageNamed(in.word());
  in.expect("\nndxfiles ");
  std::string_view ndxfiles = in.word();
  journal.ndxfiles = ndxfiles == "Y";
  in.expect("\npacket ");
  std::size_t length = in.number<std::size_t>();
  in.expect(" ");
  journal.packet = in.bytes(length);
  in.expect("\nidentity ");
  journal.identity = readIdentity(in);
  in.expect("\n");
  if (in.peek("backup ")) {
    in.expect("backup ");
    journal.backup = readIdentity(in);
    in.expect("\n");
  }
  std::unordered_set<std::string> names;
  while (in.ok() && !in.atEnd()) {
    WorkFile file;
    bool recorded = in.peek("file ");
    in.expect(recorded ? "file " : "made ");
    file.name = in.word();
    if (recorded) {
      file.recorded = true;
      in.expect(" ");
      file.size = in.number<std::int64_t>();
      in.expect(" ");
      file.crc = in.crc();
    }
    in.expect("\n");
    if (!isWorkFileName(file.name) || !names.insert(file.name).second) return std::nullopt;
    journal.files.push_back(file);
  }
  if (!in.ok() || journal.stage == Stage::None || (ndxfiles != "Y" && ndxfiles != "N")) return std::nullopt;
  return journal;
}

// The version before held the stage, the setting and the packet, one a line.
std::optional<Journal> parseEarlier(std::string_view text) {
  Reader in(text);
  Journal journal;
  journal.version = 1;
  in.expect(EarlierFirstLine);
  // line() takes the line end with it, so the texts expected after this one have no leading line
  // end, unlike those in parseCurrent.
  in.expect("\nstage ");
  journal.stage = stageNamed(in.line());
  in.expect("ndxfiles ");
  std::string_view ndxfiles = in.line();
  journal.ndxfiles = ndxfiles == "Y";
  in.expect("packet ");
  journal.packet = in.line();
  if (!in.ok() || !in.atEnd() || journal.stage == Stage::None || (ndxfiles != "Y" && ndxfiles != "N") ||
      journal.packet.empty())
    return std::nullopt;
  // The text lists no files, so the list is worked out from the setting. The identity stays at its
  // default, not present, and no backup is given.
  journal.files = filesMadeBeforePass(journal.ndxfiles, EverySideFile);
  return journal;
}

// Renames the journal to the first free MSGSIEVE.Jnn and says so; ends
// the run when there is none or the rename fails.
void setAside() {
  std::string name = host::setAsideFile(JournalName);
  if (name.empty()) host::abortRun("%s", CannotSetAside);
  host::consolePrintf(SetAside, name.c_str());
}

// What keeps a journal from being read that says nothing of the journal
// (too many open files, a disk error): the run stops with it.
bool isJournalsOwnFault(int error) {
  return error == EMLINK || error == ELOOP || error == EISDIR || error == EINVAL || error == EACCES ||
         error == EPERM;
}

// The journal's bytes; false when it cannot be read as a file of its own.
bool readText(std::string& text, bool& absent) {
  int result = host::readOwnFile(JournalName, [&text](const char* bytes, std::size_t count) {
    text.append(bytes, count);
    return text.size() <= JournalLimit;
  });
  absent = result != 0 && errno == ENOENT;
  if (result != 0 && !absent && !isJournalsOwnFault(errno)) host::abortRun(CannotRead, host::systemReason());
  return result == 0;
}

}  // namespace

std::string packetLocation(const std::string& packetFile) {
  std::size_t slash = packetFile.find_last_of('/');
  // The slash is kept so that "/A.QWK" gives the directory "/" and not an empty one. Only the
  // directory is resolved: "/mail/in/../A.QWK" becomes "/mail/A.QWK" where in is a plain
  // directory.
  std::string directory = slash == std::string::npos ? "." : packetFile.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? packetFile : packetFile.substr(slash + 1);
  char* resolved = realpath(directory.c_str(), nullptr);
  if (!resolved) return packetFile;
  std::string location(resolved);
  std::free(resolved);
  // The root resolves to "/" and already ends in a slash; any other directory needs one before the
  // name.
  if (location.empty() || location.back() != '/') location += '/';
  return location + name;
}

// "device inode size seconds nanoseconds kind digest", kind "unreadable",
// "no-messages" or the CRC-32 and size of MESSAGES.DAT as "crc:size"; a
// packet that could not be looked at is "absent".
std::string formatIdentity(const PacketIdentity& id) {
  const host::FileStamp& file = id.file;
  if (!file.present) return "absent";
  std::string kind = !id.readable      ? "unreadable"
                     : !id.hasMessages ? "no-messages"
                                       : hex(id.messagesCrc) + ":" + std::to_string(id.messagesSize);
  return std::to_string(file.device) + " " + std::to_string(file.inode) + " " + std::to_string(file.size) + " " +
         std::to_string(file.modifiedSeconds) + " " + std::to_string(file.modifiedNanoseconds) + " " + kind + " " +
         hex(id.keptDigest);
}

std::string formatJournal(const Journal& journal) {
  std::string text = std::string(journal.version == 2 ? StripRunFirstLine : FirstLine) + "\nstage " + std::string(nameOf(journal.stage)) + "\nndxfiles " +
                     (journal.ndxfiles ? "Y" : "N") + "\npacket " + std::to_string(journal.packet.size()) + " " +
                     journal.packet + "\nidentity " + formatIdentity(journal.identity) + "\n";
  if (journal.backup) text += "backup " + formatIdentity(*journal.backup) + "\n";
  for (const WorkFile& file : journal.files) {
    if (file.recorded)
      text += "file " + file.name + " " + std::to_string(file.size) + " " + hex(file.crc) + "\n";
    else
      text += "made " + file.name + "\n";
  }
  return text;
}

std::optional<Journal> parseJournal(std::string_view text) {
  if (text.substr(0, EarlierFirstLine.size()) == EarlierFirstLine) return parseEarlier(text);
  return parseCurrent(text);
}

Journal readJournal(bool setAsideUnreadable, bool* unreadable) {
  std::string text;
  bool absent = false;
  if (unreadable) *unreadable = false;
  if (readText(text, absent) && text.size() <= JournalLimit)
    if (std::optional<Journal> journal = parseJournal(text)) return *journal;
  if (unreadable) *unreadable = !absent;
  if (!absent && setAsideUnreadable) setAside();
  Journal none;
  none.stage = Stage::None;
  return none;
}

void writeJournal(const Journal& journal) {
  if (host::writeFileInPlace(host::resolvePath(JournalName), formatJournal(journal)) != 0)
    host::abortRun(CannotWrite, host::systemReason());
}

void removeJournal() { host::removeFile(JournalName); }
