// Where each message of MESSAGES.DAT went in MESSAGES.NEW, and the new
// addressee of those readdressed: recorded by the pass for the files that
// name messages by their place (HEADERS.DAT, VOTING.DAT), kept in a
// nameless scratch file so that memory stays the same whatever the
// packet's size.
#pragma once
#include <cstdint>

#include "qwk/headers_file.h"  // MessageFate, MessageDeleted, NoMessageThere

// Starts a record for this pass (the old one, if any, goes); ends the run
// when the scratch file cannot be made.
void startRecordingPlaces();
// The message whose header stood at `from` is now at `to`, or was deleted
// (MessageDeleted); `addressee`, when given, is the To field (NameLength
// bytes) of a message the pass readdressed, `utf8` true for a UTF-8
// message. Called in the order of the pass, so `from` rises.
void recordPlace(std::int32_t from, std::int64_t to, const unsigned char* addressee = nullptr, bool utf8 = false);
// Ends the recording: what was recorded is written out (ends the run when
// it cannot be).
void finishRecordingPlaces();

// What became of the message whose header stood at `from`: its new place
// (or MessageDeleted, or NoMessageThere) and its new addressee. Fastest
// when asked in rising order; any order works.
MessageFate fateOfMessage(std::int64_t from);
