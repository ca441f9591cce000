// Where each message of MESSAGES.DAT went in MESSAGES.NEW: recorded by the
// pass for the files that name messages by their place (HEADERS.DAT), kept
// in a nameless scratch file so that memory stays the same whatever the
// packet's size.
#pragma once
#include <cstdint>

#include "qwk/headers_file.h"  // MessageDeleted, NoMessageThere

// Starts a record for this pass (the old one, if any, goes); ends the run
// when the scratch file cannot be made.
void startRecordingPlaces();
bool recordingPlaces();
// The message whose header stood at `from` is now at `to`, or was deleted
// (MessageDeleted). Called in the order of the pass, so `from` rises.
void recordPlace(std::int32_t from, std::int64_t to);
// Ends the recording: what was recorded is written out (ends the run when
// it cannot be).
void finishRecordingPlaces();

// The new place of the message whose header stood at `from`, MessageDeleted,
// or NoMessageThere. Fastest when asked in rising order; any order works.
std::int64_t newPlaceOf(std::int64_t from);
