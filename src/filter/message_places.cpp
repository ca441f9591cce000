// Where the messages went: records of (old place, new place, new
// addressee) in rising order of the old place, written during the pass and
// searched after it.
#include "filter/message_places.h"

#include <cstring>

#include "filter/pass_state.h"
#include "host/console.h"
#include "host/files.h"

namespace {

// Then the system's reason.
constexpr char CannotRecord[] = "\r\nUnable to keep the places of the messages: %s - aborted\r\n";
constexpr std::size_t RecordSize = sizeof(PlaceRecord);

MessagePlaces& places() { return passState.places; }

PlaceRecord recordAt(std::int64_t index) {
  PlaceRecord record{-1, -1, false, false, {}};
  places().file.readAt(index * static_cast<std::int64_t>(RecordSize), &record, RecordSize);
  return record;
}

void loadStretch(std::int64_t first) {
  MessagePlaces& p = places();
  std::size_t bytes = p.file.readAt(first * static_cast<std::int64_t>(RecordSize), p.stretch.data(),
                                    p.stretch.size() * RecordSize);
  p.stretchFirst = first;
  p.stretchLength = bytes / RecordSize;
}

// The last record whose old place is at most `from` (0 when none is).
std::int64_t searchFile(std::int64_t from) {
  std::int64_t low = 0, high = places().count - 1;
  while (low < high) {
    std::int64_t middle = low + (high - low + 1) / 2;
    if (recordAt(middle).from <= from)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// Brings the stretch holding `from`, if any record does, into memory:
// forward from the last one when the places are asked in rising order (the
// usual case), by a search of the file otherwise.
void bringStretchFor(std::int64_t from) {
  MessagePlaces& p = places();
  if (p.stretchLength == 0 || from < p.stretch[0].from) {
    loadStretch(searchFile(from));
    return;
  }
  while (from > p.stretch[p.stretchLength - 1].from &&
         p.stretchFirst + static_cast<std::int64_t>(p.stretchLength) < p.count)
    loadStretch(p.stretchFirst + static_cast<std::int64_t>(p.stretchLength));
}

}  // namespace

void startRecordingPlaces() {
  MessagePlaces& p = places();
  p.file.close();
  int handle = host::createScratchFile();
  if (handle < 0) host::abortRun(CannotRecord, host::systemReason());
  p.file.adopt(handle);
  if (!p.file.allocateBuffer()) host::abortRun(CannotRecord, host::systemReason());
  p.recording = true;
  p.count = 0;
  p.stretchLength = 0;
}

void recordPlace(std::int32_t from, std::int64_t to, const unsigned char* addressee, bool utf8) {
  MessagePlaces& p = places();
  if (!p.recording) return;
  PlaceRecord record;
  std::memset(&record, 0, sizeof record);  // its padding too: no stray bytes in the file
  record.from = from;
  record.to = static_cast<std::int32_t>(to);
  record.readdressed = addressee != nullptr;
  record.utf8 = utf8;
  if (addressee) std::memcpy(record.addressee.data(), addressee, record.addressee.size());
  if (!p.file.write(&record, RecordSize)) host::abortRun(CannotRecord, host::systemReason());
  ++p.count;
}

void finishRecordingPlaces() {
  MessagePlaces& p = places();
  if (!p.recording) return;
  if (!p.file.flush()) host::abortRun(CannotRecord, host::systemReason());
  p.recording = false;
}

MessageFate fateOfMessage(std::int64_t from) {
  MessagePlaces& p = places();
  if (p.count == 0 || from < 0 || from > INT32_MAX) return MessageFate{};
  bringStretchFor(from);
  std::size_t low = 0, high = p.stretchLength;
  while (low < high) {
    std::size_t middle = (low + high) / 2;
    if (p.stretch[middle].from < from)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == p.stretchLength || p.stretch[low].from != from) return MessageFate{};
  const PlaceRecord& record = p.stretch[low];
  return MessageFate{record.to, record.readdressed, record.addressee, record.utf8};
}
