// HEADERS.DAT and VOTING.DAT rewritten for the new MESSAGES.DAT.
#include "qwk/headers_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "host/buffered_file.h"
#include "host/codepage.h"
#include "host/console.h"
#include "host/names.h"
#include "qwk/headers_lines.h"

namespace {

static_assert(HeadersLineLimit == 65536, "the messages name the limit");

// How the two files differ: the console texts that name them (the
// "Unable to" ones end in the system's reason), and what a message's
// section carries along.
struct FileForm {
  const char* cannotOpen;
  const char* lineTooLong;
  const char* cannotWrite;
  // A deleted message's sections run to the next section named by a place,
  // not just to the next section.
  bool sectionsRunToNextPlace;
  // The To line of a readdressed message's section is rewritten.
  bool readdresses;
};

constexpr FileForm HeadersForm{
    "\r\nUnable to open HEADERS.DAT: %s - aborted\r\n",
    "\r\nHEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n",
    "\r\nUnable to write the new HEADERS.DAT: %s - aborted\r\n",
    false,
    true,
};

constexpr FileForm VotingForm{
    "\r\nUnable to open VOTING.DAT: %s - aborted\r\n",
    "\r\nVOTING.DAT holds a line longer than 65536 bytes - aborted\r\n",
    "\r\nUnable to write the new VOTING.DAT: %s - aborted\r\n",
    true,
    false,
};

// How much of a line whose key is "To" stays before the new addressee: the
// key as written, the blanks around the ":" or "=", the sign itself; 0 for
// any other line.
std::size_t toLinePrefix(std::string_view text) {
  std::string_view key;
  std::size_t valueAt = 0;
  return splitKeyLine(text, key, valueAt) && host::equalIgnoringCase(key, "To") ? valueAt : 0;
}

// A name with a line end in it (CONTROL.DAT may give one) cannot stand on
// one line: the old one stays.
bool fitsOnALine(const std::array<char, NameLength>& name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; });
}

std::string_view withoutTrailingSpaces(const std::array<char, NameLength>& name) {
  std::size_t length = name.size();
  while (length > 0 && name[length - 1] == ' ') --length;
  return std::string_view(name.data(), length);
}

struct Output {
  host::BufferedFile file;
  const char* cannotWrite;
  void put(std::string_view bytes) {
    if (!file.write(bytes.data(), bytes.size())) host::abortRun(cannotWrite, host::systemReason());
  }
};

// Where the rewrite stands between lines.
struct Rewrite {
  const FileForm& form;
  MessageFateLookup fateOf;
  Output& output;
  bool leftOut = false;  // within the sections of a deleted message
  // The section of a readdressed message whose To line has not come yet.
  bool addresseeDue = false;
  std::array<char, NameLength> addressee{};
  bool addresseeInUtf8 = false;  // the message is UTF-8
};

void putSectionNamed(Output& output, std::int64_t place, std::string_view end) {
  std::array<char, 16> digits;
  auto written = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint64_t>(place), 16);
  output.put("[");
  output.put(std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data())));
  output.put("]");
  output.put(end);
}

// A section header line; true when it was dealt with here.
bool takeSection(Rewrite& r, const HeadersLine& line) {
  std::string_view name = sectionName(line.text);
  if (name.data() == nullptr) return false;
  std::int64_t place = placeNamed(name);
  if (place < 0 && r.leftOut && r.form.sectionsRunToNextPlace) return true;
  const MessageFate fate = place < 0 ? MessageFate{} : r.fateOf(place);
  r.leftOut = fate.place == MessageDeleted;
  r.addresseeDue = r.form.readdresses && fate.place >= 0 && fate.readdressed && fitsOnALine(fate.addressee);
  r.addressee = fate.addressee;
  r.addresseeInUtf8 = fate.utf8;
  if (fate.place >= 0) {
    putSectionNamed(r.output, fate.place, line.end);
    return true;
  }
  return r.leftOut;
}

void takeLine(Rewrite& r, const HeadersLine& line) {
  if (takeSection(r, line) || r.leftOut) return;
  if (r.addresseeDue) {
    if (std::size_t prefix = toLinePrefix(line.text); prefix > 0) {
      r.addresseeDue = false;
      r.output.put(line.text.substr(0, prefix));
      const std::string_view name = withoutTrailingSpaces(r.addressee);
      if (r.addresseeInUtf8)
        r.output.put(host::asUtf8(name));
      else
        r.output.put(name);
      r.output.put(line.end);
      return;
    }
  }
  r.output.put(line.text);
  r.output.put(line.end);
}

void rewriteFile(const char* source, const char* target, MessageFateLookup fateOf, const FileForm& form) {
  host::BufferedFile input;
  if (!input.open(source, host::BufferedFile::Mode::Read) || !input.allocateBuffer())
    host::abortRun(form.cannotOpen, host::systemReason());
  Output output{{}, form.cannotWrite};
  if (!output.file.open(target, host::BufferedFile::Mode::Create) || !output.file.allocateBuffer())
    host::abortRun(form.cannotWrite, host::systemReason());
  static std::array<char, HeadersLineLimit> text;
  Rewrite rewrite{form, fateOf, output};
  HeadersLine line;
  for (;;) {
    LineRead read = readHeadersLine(input, text.data(), line);
    if (read == LineRead::TooLong) host::abortRun("%s", form.lineTooLong);
    if (read == LineRead::NoMore) break;
    takeLine(rewrite, line);
  }
  input.close();
  if (!output.file.close()) host::abortRun(form.cannotWrite, host::systemReason());
}

}  // namespace

void rewriteHeadersFile(const char* source, const char* target, MessageFateLookup fateOf) {
  rewriteFile(source, target, fateOf, HeadersForm);
}

void rewriteVotingFile(const char* source, const char* target, MessageFateLookup fateOf) {
  rewriteFile(source, target, fateOf, VotingForm);
}
