// QWKE's long-field lines at the top of a body, kept as they are.
#include "filter/long_fields.h"

#include <array>
#include <cstring>

#include "config/options.h"
#include "filter/body_line.h"
#include "filter/pass_state.h"

namespace {

struct LongField {
  std::string_view key;  // with its colon and one space
  std::string_view LongFieldHeads::*head;
};
constexpr std::array<LongField, 3> LongFields{{
    {"To: ", &LongFieldHeads::to},
    {"From: ", &LongFieldHeads::from},
    {"Subject: ", &LongFieldHeads::subject},
}};

std::string_view headOf(const MessageHeader& header, HeaderFieldSpan span) {
  std::string_view field(reinterpret_cast<const char*>(fieldOf(header, span)), static_cast<std::size_t>(span.width));
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  return field;
}

// The kind of long-field line the line is, or -1.
int kindOf(const LongFieldHeads& heads, std::string_view line) {
  for (std::size_t kind = 0; kind < LongFields.size(); ++kind) {
    const LongField& field = LongFields[kind];
    const std::string_view head = heads.*field.head;
    if (!head.empty() && line.size() >= field.key.size() + head.size() &&
        line.compare(0, field.key.size(), field.key) == 0 && line.compare(field.key.size(), head.size(), head) == 0)
      return static_cast<int>(kind);
  }
  return -1;
}

bool mayBeginOne(int byte) { return byte == 'T' || byte == 'F' || byte == 'S'; }

}  // namespace

LongFieldHeads headsOf(const MessageHeader& asRead) {
  return {headOf(asRead, HeaderField::To), headOf(asRead, HeaderField::From), headOf(asRead, HeaderField::Subject)};
}

std::int32_t copyLongFieldLines(const LongFieldHeads& heads, std::int32_t& bytesLeft, Charset charset) {
  std::array<bool, LongFields.size()> seen{};
  std::int32_t written = 0;
  while (bytesLeft > 0 && mayBeginOne(passState.input.peekByte())) {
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
