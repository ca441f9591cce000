// The only ways bytes reach MESSAGES.NEW, and how they are read back.
#include "filter/output.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "filter/hash.h"
#include "filter/pass_state.h"
#include "host/console.h"
#include "host/crc32.h"
#include "qwk/message_layout.h"

namespace {

// Bytes for the new message file pass through writeOut and putOut, which collect them in the stage
// or send them to the file, and fold them into messageHash either way. A message opened by
// beginStagedMessage is finished by endStagedMessage or taken out by dropStagedMessage; one that
// outgrows the stage is flushed early and continues straight to the file. Dropped duplicates are
// layered by file position in passState.dropped, and abortKeepingOutput writes whatever later
// messages have not covered.
constexpr char WriteFailed[] = "I/O error on Write - is your disk full?\r\n";
constexpr char InvalidData[] = " \r\n\nInvalid data in MESSAGES.DAT - aborted\r\n";

void writeFile(const void* bytes, std::size_t count) {
  if (!passState.output.write(bytes, count)) abortWriteFailed();
}

// Sends what is staged to MESSAGES.NEW; the rest of the message goes there
// directly.
void flushStage() {
  StagedMessage& stage = passState.staged;
  // With active off, the bytes that follow bypass the stage. After an early flush the length is 0
  // as well, so the call from endStagedMessage writes nothing.
  stage.active = false;
  if (stage.length > 0) writeFile(stage.bytes.data(), stage.length);
  stage.length = 0;
}

// The CRC-32 of what the staged message holds after its header, which
// comes first: summed in one go, not a line at a time.
std::uint32_t stagedBodyCrc() {
  const StagedMessage& stage = passState.staged;
  const std::size_t header = std::min(stage.length, std::size_t{BlockSize});
  return host::crc32Of(0, stage.bytes.data() + header, stage.length - header);
}

// The message outgrew the stage: what follows is summed as it is written.
void outgrowStage() {
  passState.bodyCrc = stagedBodyCrc();
  flushStage();
}

// The CRC-32 of bytes of the current message that go to MESSAGES.NEW
// directly; staged ones are summed when they leave the stage.
void sumBody(const void* bytes, std::size_t count) { passState.bodyCrc = host::crc32Of(passState.bodyCrc, bytes, count); }

// MESSAGES.NEW holds everything before position: what was dropped there is
// covered.
void coverDropped(std::int64_t position) {
  DroppedBytes& dropped = passState.dropped;
  if (dropped.end <= position) {
    dropped.start = dropped.end = position;
  } else if (dropped.start < position) {
    // With [1000, 1500) kept and position 1200, the first 200 bytes go, the other 300 slide to the
    // front and start becomes 1200.
    const auto covered = static_cast<std::size_t>(position - dropped.start);
    std::memmove(dropped.bytes.data(), dropped.bytes.data() + covered,
                 static_cast<std::size_t>(dropped.end - position));
    dropped.start = position;
  }
}

// The staged duplicate at stage.start lies over what earlier ones left
// there; each began where the one before it began or further on.
void layerDropped(const StagedMessage& stage) {
  DroppedBytes& dropped = passState.dropped;
  const std::int64_t end = stage.start + static_cast<std::int64_t>(stage.length);
  // Kept bytes that begin beyond the stage are given up: with end at stage.start, the tail move
  // below is skipped.
  if (dropped.end <= dropped.start || dropped.start > stage.start) dropped.end = stage.start;
  // Only the tail beyond the new duplicate survives. With [1000, 1500) kept and 200 bytes staged
  // at 1100, the 200 bytes from 1300 on move to offset 200, and the result is [1100, 1500).
  if (dropped.end > end)
    std::memmove(dropped.bytes.data() + stage.length,
                 dropped.bytes.data() + static_cast<std::size_t>(end - dropped.start),
                 static_cast<std::size_t>(dropped.end - end));
  std::memcpy(dropped.bytes.data(), stage.bytes.data(), stage.length);
  dropped.start = stage.start;
  dropped.end = std::max(dropped.end, end);
}

}  // namespace

void abortWriteFailed() { host::abortRun("%s", WriteFailed); }

void abortKeepingOutput(const char* text) {
  StagedMessage& stage = passState.staged;
  // Written directly, because a failure in flushStage would end the run with the write error
  // instead of text.
  if (stage.active && stage.length > 0) passState.output.write(stage.bytes.data(), stage.length);
  stage.active = false;
  stage.length = 0;
  // The file position now includes the staged bytes, so only dropped bytes beyond them remain to
  // be written.
  coverDropped(passState.output.tell());
  DroppedBytes& dropped = passState.dropped;
  if (dropped.end > dropped.start)
    passState.output.write(dropped.bytes.data(), static_cast<std::size_t>(dropped.end - dropped.start));
  dropped.end = dropped.start;
  host::abortRun("%s", text);
}

void abortInvalidMessageData() { abortKeepingOutput(InvalidData); }

void writeOut(const void* bytes, std::size_t count) {
  if (count == 0) return;
  StagedMessage& stage = passState.staged;
  if (stage.active && count <= stage.Capacity - stage.length) {
    std::memcpy(stage.bytes.data() + stage.length, bytes, count);
    stage.length += count;
  } else {
    if (stage.active) outgrowStage();
    writeFile(bytes, count);
    sumBody(bytes, count);
  }
  passState.messageHash = hashBytes(passState.messageHash, bytes, count);
}

void putOut(unsigned char byte) {
  StagedMessage& stage = passState.staged;
  if (stage.active && stage.length < stage.Capacity) {
    stage.bytes[stage.length++] = byte;
  } else {
    if (stage.active) outgrowStage();
    if (!passState.output.writeByte(byte)) abortWriteFailed();
    sumBody(&byte, 1);
  }
  passState.messageHash = hashByte(passState.messageHash, byte);
}

void keepOutput(const void* bytes, std::size_t count) {
  OutputSum& kept = passState.kept;
  kept.crc = host::crc32Of(kept.crc, bytes, count);
  kept.size += static_cast<std::int64_t>(count);
}

void keepMessage(const void* header, std::size_t headerSize, std::int64_t bodyLength) {
  OutputSum& kept = passState.kept;
  const auto length = static_cast<std::int64_t>(headerSize) + bodyLength;
  const StagedMessage& stage = passState.staged;
  if (stage.active) {
    // Staged whole: the stage holds the message as it goes out, its header
    // rewritten in place.
    kept.crc = host::crc32Of(kept.crc, stage.bytes.data(), stage.length);
  } else {
    uLong message = crc32(0, static_cast<const Bytef*>(header), static_cast<uInt>(headerSize));
    message = crc32_combine(message, passState.bodyCrc, static_cast<z_off_t>(bodyLength));
    kept.crc = static_cast<std::uint32_t>(crc32_combine(kept.crc, message, static_cast<z_off_t>(length)));
  }
  kept.size += length;
}

void beginStagedMessage(std::int64_t position) {
  StagedMessage& stage = passState.staged;
  stage.length = 0;
  stage.active = true;
  stage.start = position;
  passState.bodyCrc = 0;
}

bool readOutputAt(std::int64_t position, void* bytes, std::size_t count) {
  if (position < 0) return false;
  const StagedMessage& stage = passState.staged;
  auto* into = static_cast<unsigned char*>(bytes);
  const std::int64_t end = position + static_cast<std::int64_t>(count);
  if (!stage.active) return passState.output.readAt(position, into, count) == count;
  // What lies before the staged message is in the file or its buffer.
  if (position < stage.start) {
    // For a stage starting at 1280, a read of 128 bytes at 1200 takes 80 from the file and 48 from
    // the stage.
    const auto part = static_cast<std::size_t>(std::min(end, stage.start) - position);
    if (passState.output.readAt(position, into, part) != part) return false;
    into += part;
    position += static_cast<std::int64_t>(part);
  }
  if (position >= end) return true;
  // Nothing lies beyond the staged bytes yet.
  const auto offset = static_cast<std::size_t>(position - stage.start);
  const auto part = static_cast<std::size_t>(end - position);
  // The offset is tested first, since stage.length - offset would wrap if it were larger.
  if (offset > stage.length || part > stage.length - offset) return false;
  std::memcpy(into, stage.bytes.data() + offset, part);
  return true;
}

void rewriteMessageStart(const void* bytes, std::size_t count) {
  StagedMessage& stage = passState.staged;
  if (stage.active && count <= stage.length) {
    std::memcpy(stage.bytes.data(), bytes, count);
    return;
  }
  // It outgrew the stage: written over where it went out, summed nowhere.
  const std::int64_t at = passState.output.tell();
  passState.output.seek(stage.start);
  writeFile(bytes, count);
  passState.output.seek(at);
}

void endStagedMessage() { flushStage(); }

void dropStagedMessage() {
  StagedMessage& stage = passState.staged;
  if (stage.active)
    layerDropped(stage);
  else  // it outgrew the stage and went out whole
    coverDropped(passState.output.tell());
  stage.active = false;
  stage.length = 0;
}
