// The two message streams and the only ways bytes reach MESSAGES.NEW.
#include "filter/output.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "filter/hash.h"
#include "host/console.h"
#include "host/stream.h"

FILE* MessagesIn = nullptr;
FILE* MessagesOut = nullptr;
std::uint32_t MessageHash = 0;

namespace {

constexpr char WriteFailed[] = "I/O error on Write - is your disk full?\r\n";

// A staged message collects here, so that its header can be rewritten in
// place instead of by positioning MESSAGES.NEW back and forth.
constexpr std::size_t StageSize = 64 * 1024;
std::array<unsigned char, StageSize> Stage;
std::size_t Staged = 0;
bool Staging = false;
long StageStart = 0;  // where MESSAGES.NEW stands while a message is staged

[[noreturn]] void abortOnWrite() { host::abortRun("%s", WriteFailed); }

void writeStream(const void* bytes, std::size_t count) {
  if (std::fwrite(bytes, count, 1, MessagesOut) != 1) abortOnWrite();
}

// Sends what is staged to MESSAGES.NEW; the rest of the message goes there
// directly.
void flushStage() {
  Staging = false;
  if (Staged > 0) writeStream(Stage.data(), Staged);
  Staged = 0;
}

}  // namespace

void writeOut(const void* bytes, std::size_t count) {
  if (count == 0) return;
  if (Staging && count <= StageSize - Staged) {
    std::memcpy(Stage.data() + Staged, bytes, count);
    Staged += count;
  } else {
    if (Staging) flushStage();
    writeStream(bytes, count);
  }
  hashBytes(bytes, count);
}

void putOut(unsigned char byte) {
  if (Staging && Staged < StageSize) {
    Stage[Staged++] = byte;
  } else {
    if (Staging) flushStage();
    if (host::writeByte(byte, MessagesOut) == EOF) abortOnWrite();
  }
  hashByte(byte);
}

void beginStagedMessage(long position) {
  Staged = 0;
  Staging = true;
  StageStart = position;
}

bool readOutputAt(long position, void* bytes, std::size_t count) {
  if (position < 0) return false;
  auto* into = static_cast<unsigned char*>(bytes);
  const long end = position + static_cast<long>(count);
  if (!Staging) return host::readStreamAt(MessagesOut, position, into, count) == count;
  // What lies before the staged message is in the file or its buffer.
  if (position < StageStart) {
    const auto part = static_cast<std::size_t>(std::min(end, StageStart) - position);
    if (host::readStreamAt(MessagesOut, position, into, part, StageStart) != part) return false;
    into += part;
    position += static_cast<long>(part);
  }
  if (position >= end) return true;
  // Nothing lies beyond the staged bytes yet.
  const auto offset = static_cast<std::size_t>(position - StageStart);
  const auto part = static_cast<std::size_t>(end - position);
  if (offset > Staged || part > Staged - offset) return false;
  std::memcpy(into, Stage.data() + offset, part);
  return true;
}

bool rewriteStaged(const void* bytes, std::size_t count) {
  if (!Staging || count > Staged) return false;
  std::memcpy(Stage.data(), bytes, count);
  return true;
}

void endStagedMessage() { flushStage(); }

void dropStagedMessage() {
  Staging = false;
  Staged = 0;
}

int seekIfMoved(FILE* stream, long position, int origin) {
  if (origin == SEEK_SET && std::ftell(stream) == position) return 0;
  return host::seekStream(stream, position, origin);
}

void closeMessageStreams() {
  if (MessagesIn) std::fclose(MessagesIn);
  MessagesIn = nullptr;
  if (!MessagesOut) return;
  // The last buffer reaches the disk only here; a full disk must not pass
  // for a complete MESSAGES.NEW.
  bool failed = std::ferror(MessagesOut) != 0;
  failed = std::fclose(MessagesOut) != 0 || failed;
  MessagesOut = nullptr;
  if (failed) abortOnWrite();
}
