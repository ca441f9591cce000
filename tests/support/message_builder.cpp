/*
 * Builds MESSAGES.DAT images from message specifications and takes such images apart again for
 * checking. Everything is counted in 128-byte blocks: a packet header block first, then for each
 * message a header block followed by its body padded with spaces. Specifications can override the
 * counts and the body, so that damaged packets can be made too.
 */
#include "support/message_builder.h"

#include <algorithm>
#include <cstring>

namespace testing_support {
namespace {

constexpr int Block = 128;

// Pads short text with spaces and cuts long text to the width, so neighbouring fields stay
// untouched.
void putField(std::string& header, int offset, int width, const std::string& text) {
  for (int i = 0; i < width; ++i)
    header[offset + i] = i < static_cast<int>(text.size()) ? text[i] : ' ';
}

int blocksFor(std::size_t bytes) { return static_cast<int>((bytes + Block - 1) / Block); }

}  // namespace

std::string bodyBytes(const MessageSpec& message) {
  if (message.rawBody) return *message.rawBody;
  std::string body;
  for (const auto& line : message.lines) {
    body += line;
    body += '\xE3';
  }
  return body;
}

std::string headerBlock(const MessageSpec& m) {
  std::string header(Block, ' ');
  header[0] = m.status;
  putField(header, 1, 7, m.number);
  putField(header, 8, 13, "03-07-9508:05");
  putField(header, 21, 25, m.to);
  putField(header, 46, 25, m.from);
  putField(header, 71, 25, m.subject);
  putField(header, 96, 20, "");
  // The count includes the header block itself: a body of 130 bytes takes 2 blocks, giving 3.
  int count = m.blockCount.value_or(1 + blocksFor(bodyBytes(m).size()));
  std::string countText = std::to_string(count);
  putField(header, 116, 6, m.blockCountField.value_or(countText));
  header[122] = '\xE1';
  header[123] = static_cast<char>(m.conference & 0xFF);
  header[124] = static_cast<char>(m.conference >> 8);
  header[125] = '\0';
  header[126] = '\0';
  header[127] = ' ';
  return header;
}

std::string messageBlocks(const MessageSpec& m) {
  std::string body = bodyBytes(m);
  // Independent of the count in the header, so the two can be made to disagree; fewer blocks than
  // the body needs cut it short.
  int blocks = m.bodyBlocks.value_or(blocksFor(body.size()));
  body.resize(static_cast<std::size_t>(blocks) * Block, ' ');
  return headerBlock(m) + body;
}

std::string packetHeaderBlock() {
  std::string block = "Produced by the MSGSIEVE test builder";
  block.resize(Block, ' ');
  return block;
}

MessagesDat::MessagesDat() : bytes_(packetHeaderBlock()) {}

MessagesDat& MessagesDat::add(const MessageSpec& message) {
  bytes_ += messageBlocks(message);
  return *this;
}

MessagesDat& MessagesDat::zeroBlock() {
  bytes_.append(Block, '\0');
  return *this;
}

MessagesDat& MessagesDat::raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

std::uint16_t ReadMessage::conference() const {
  // The low byte comes first: 0x2C, 0x01 is conference 300. The casts keep bytes above 0x7F from
  // being sign-extended.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(header[123]) |
                                    static_cast<unsigned char>(header[124]) << 8);
}

std::vector<ReadMessage> readMessages(const std::string& image) {
  std::vector<ReadMessage> messages;
  std::size_t blocks = image.size() / Block;
  // Block 0 is the packet header.
  std::size_t index = 1;
  while (index < blocks) {
    std::string header = image.substr(index * Block, Block);
    long count = std::atol(header.substr(116, 6).c_str());
    // A zero or unreadable count says nothing of the length, so the search moves on by one block.
    if (count <= 0) {
      ++index;
      continue;
    }
    // A count running past the end is cut to the whole blocks there are. At index 1 a count of 3
    // gives end 4, and the body is blocks 2 and 3.
    std::size_t end = std::min(blocks, index + static_cast<std::size_t>(count));
    ReadMessage m;
    m.offset = static_cast<std::int64_t>(index * Block);
    m.header = header;
    m.body = image.substr((index + 1) * Block, (end - index - 1) * Block);
    messages.push_back(m);
    index = end;
  }
  return messages;
}

std::vector<std::string> bodyLines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (static_cast<unsigned char>(body[i]) == 0xE3) {
      lines.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  // Text after the last 0xE3 counts as a line, unless it is only padding.
  std::string rest = body.substr(start);
  if (rest.find_first_not_of(' ') != std::string::npos) lines.push_back(rest);
  return lines;
}

}  // namespace testing_support
