// HEADERS.DAT rewritten for the new MESSAGES.DAT.
#include "qwk/headers_file.h"

#include <array>
#include <charconv>
#include <string_view>

#include "host/buffered_file.h"
#include "host/console.h"

namespace {

// The two "Unable to" lines end in the system's reason.
constexpr char CannotOpen[] = "\r\nUnable to open HEADERS.DAT: %s - aborted\r\n";
constexpr char LineTooLong[] = "\r\nHEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n";
constexpr char CannotWrite[] = "\r\nUnable to write the new HEADERS.DAT: %s - aborted\r\n";
static_assert(HeadersLineLimit == 65536, "the message names the limit");

// The name of a section header line ("[name]", its line end cut off), or
// nothing (a null data pointer) for any other line.
std::string_view sectionName(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return {};
  return line.substr(1, line.size() - 2);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The place a section name gives in hexadecimal (1 to 8 digits), or -1.
std::int64_t placeNamed(std::string_view name) {
  if (name.empty() || name.size() > 8) return -1;
  for (char c : name)
    if (!isHexDigit(c)) return -1;
  std::uint32_t value = 0;
  std::from_chars(name.data(), name.data() + name.size(), value, 16);
  return value;
}

struct Output {
  host::BufferedFile file;
  void put(std::string_view bytes) {
    if (!file.write(bytes.data(), bytes.size())) host::abortRun(CannotWrite, host::systemReason());
  }
};

}  // namespace

void rewriteHeadersFile(const char* source, const char* target, NewPlaceLookup newPlace) {
  host::BufferedFile input;
  if (!input.open(source, host::BufferedFile::Mode::Read) || !input.allocateBuffer())
    host::abortRun(CannotOpen, host::systemReason());
  Output output;
  if (!output.file.open(target, host::BufferedFile::Mode::Create) || !output.file.allocateBuffer())
    host::abortRun(CannotWrite, host::systemReason());
  static std::array<char, HeadersLineLimit + 1> line;
  bool leftOut = false;  // within the section of a deleted message
  for (;;) {
    host::ReadStop stop;
    std::size_t length = input.readUntil('\n', line.data(), line.size(), stop);
    if (stop == host::ReadStop::Limit) host::abortRun("%s", LineTooLong);
    if (length == 0 && stop == host::ReadStop::End) break;
    const std::string_view content(line.data(), length);
    const std::string_view end = stop == host::ReadStop::Delimiter ? "\n" : "";
    std::string_view name = sectionName(content);
    if (name.data() != nullptr) {
      std::int64_t place = placeNamed(name);
      std::int64_t now = place < 0 ? NoMessageThere : newPlace(place);
      leftOut = now == MessageDeleted;
      if (now >= 0) {
        std::array<char, 16> digits;
        auto written = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint64_t>(now), 16);
        output.put("[");
        output.put(std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data())));
        output.put(content.back() == '\r' ? "]\r" : "]");
        output.put(end);
        continue;
      }
    }
    if (!leftOut) {
      output.put(content);
      output.put(end);
    }
    if (stop == host::ReadStop::End) break;
  }
  input.close();
  if (!output.file.close()) host::abortRun(CannotWrite, host::systemReason());
}
