// QWKE's long-field lines at the top of a body, kept as they are.
#include "filter/long_fields.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "config/options.h"
#include "filter/body_line.h"
#include "filter/pass_state.h"

namespace {

// The keys of the lines, in the order of LongFieldHeads' fields, each with
// its colon and one space.
constexpr std::array<std::string_view, 3> Keys{"To: ", "From: ", "Subject: "};
constexpr std::array<HeaderFieldSpan, 3> Spans{HeaderField::To, HeaderField::From, HeaderField::Subject};

// The kind of long-field line the line is, or -1.
int kindOf(const LongFieldHeads& heads, std::string_view line) {
  for (std::size_t kind = 0; kind < Keys.size(); ++kind) {
    const std::string_view key = Keys[kind];
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0) continue;
    const NameField& field = heads.fields[kind];
    if (line[key.size()] != field[0]) continue;
    std::size_t length = field.size();
    while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\t')) --length;
    const std::string_view head(field.data(), length);
    if (length > 0 && line.size() >= key.size() + length && line.compare(key.size(), length, head) == 0)
      return static_cast<int>(kind);
  }
  return -1;
}

bool mayBeginOne(int byte) { return byte == 'T' || byte == 'F' || byte == 'S'; }

// Whether the line ahead begins as one, looked at in the input's buffer
// where it holds enough (else the line is read to see).
bool mayBeOne(const LongFieldHeads& heads, std::int32_t bytesLeft) {
  std::size_t available;
  const unsigned char* bytes = passState.input.buffered(available);
  if (!bytes) return false;
  const std::size_t seen = std::min(available, static_cast<std::size_t>(bytesLeft));
  if (seen < Keys[2].size() + NameLength) return true;
  return kindOf(heads, std::string_view(reinterpret_cast<const char*>(bytes), seen)) >= 0;
}

}  // namespace

LongFieldHeads headsOf(const MessageHeader& asRead) {
  LongFieldHeads heads;
  for (std::size_t kind = 0; kind < Spans.size(); ++kind)
    std::memcpy(heads.fields[kind].data(), fieldOf(asRead, Spans[kind]), NameLength);
  return heads;
}

bool mayBeginWithLongFields(std::int32_t bytesLeft) { return bytesLeft > 0 && mayBeginOne(passState.input.peekByte()); }

std::int32_t copyLongFieldLines(const LongFieldHeads& heads, std::int32_t& bytesLeft, Charset charset) {
  std::array<bool, Keys.size()> seen{};
  std::int32_t written = 0;
  while (mayBeginWithLongFields(bytesLeft) && mayBeOne(heads, bytesLeft)) {
    const std::int64_t start = passState.input.tell();
    const std::int32_t leftAtStart = bytesLeft;
    const BodyLine line = readBodyLine(false, bytesLeft, charset);
    const int kind = kindOf(heads, std::string_view(LineBuffer.data(), static_cast<std::size_t>(line.length)));
    if (kind < 0 || seen[static_cast<std::size_t>(kind)]) {
      passState.input.seek(start);
      bytesLeft = leftAtStart;
      break;
    }
    seen[static_cast<std::size_t>(kind)] = true;
    // As it stands: its own line end, none at the message's end.
    written += writeWholeLine(line, bytesLeft, LineEnding::None, false, charset);
  }
  return written;
}
