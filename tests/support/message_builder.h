// Builds MESSAGES.DAT images from a short description of their messages.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// One message. Text fields are space filled to their width (or cut).
struct MessageSpec {
  char status = ' ';
  std::string number = "1";
  std::string to = "ALL";
  std::string from = "SOMEONE";
  std::string subject = "Hello";
  std::uint16_t conference = 1;
  // Body lines; each is followed by the line end 0xE3.
  std::vector<std::string> lines;
  // Raw body bytes, used instead of lines when set.
  std::optional<std::string> rawBody;
  // Block count written into the header; by default the message's real size.
  std::optional<std::int32_t> blockCount;
  // Raw six bytes of the block count field, taking precedence over blockCount.
  std::optional<std::string> blockCountField;
  // Blocks actually present after the header; by default what the body needs.
  // Fewer blocks than the count give a truncated message.
  std::optional<int> bodyBlocks;
};

// The body bytes of a message: its lines with 0xE3 ends, or its raw body.
std::string bodyBytes(const MessageSpec& message);

// The 128-byte header block of a message, as it would be written.
std::string headerBlock(const MessageSpec& message);

// Header and body blocks, the last block filled with spaces.
std::string messageBlocks(const MessageSpec& message);

// A MESSAGES.DAT image: the PacketHeaderBlock, then pieces appended in order.
class MessagesDat {
 public:
  MessagesDat();
  MessagesDat& add(const MessageSpec& message);
  MessagesDat& zeroBlock();
  MessagesDat& raw(const std::string& bytes);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The PacketHeaderBlock the builder writes first.
std::string packetHeaderBlock();

// Blocks of a MESSAGES.DAT image read back: header fields of each message.
struct ReadMessage {
  std::int64_t offset;  // byte offset of the header
  std::string header;   // 128 bytes
  std::string body;     // body blocks as stored
  std::string to() const { return header.substr(21, 25); }
  std::string from() const { return header.substr(46, 25); }
  std::string subject() const { return header.substr(71, 25); }
  std::string blockCountField() const { return header.substr(116, 6); }
  std::uint16_t conference() const;
};
// Reads every message after the PacketHeaderBlock, following block counts
// (a count of 0 or less steps one block, as the program does).
std::vector<ReadMessage> readMessages(const std::string& image);

// Body lines of a stored body: split at 0xE3, trailing fill dropped.
std::vector<std::string> bodyLines(const std::string& body);

}  // namespace testing_support
