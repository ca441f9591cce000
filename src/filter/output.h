// The two message streams and the only ways bytes reach MESSAGES.NEW.
#pragma once
#include <cstddef>
#include <cstdio>

// Opened by the run driver: MESSAGES.DAT for reading, MESSAGES.NEW for
// writing and reading, both byte-exact with 8192-byte buffers.
extern FILE* MessagesIn;
extern FILE* MessagesOut;
constexpr int MessageStreamBuffer = 8192;

// Writes the bytes to MESSAGES.NEW and folds them into MessageHash; a failed
// write ends the run ("I/O error on Write - is your disk full?").
void writeOut(const void* bytes, std::size_t count);
void putOut(unsigned char byte);

// Staging: from beginStagedMessage() to endStagedMessage() the bytes written
// collect in memory (as far as 64 KiB hold them) and reach MESSAGES.NEW in
// one write at the end, so that the message's header can be rewritten in
// place. While a message is staged, the position of MessagesOut is that of
// its start.
void beginStagedMessage(long position);
// Replaces the first count bytes of the staged message; false when they have
// gone out to MESSAGES.NEW already (the message outgrew the stage).
bool rewriteStaged(const void* bytes, std::size_t count);
void endStagedMessage();
// Forgets a staged message without writing it: a duplicate, or what an
// aborted run left.
void dropStagedMessage();

// Reads count bytes of MESSAGES.NEW at position as written so far, the
// staged message included, without moving MessagesOut; false on a short
// read. MessagesOut's buffer goes to the file first only when the bytes
// may lie in it.
bool readOutputAt(long position, void* bytes, std::size_t count);

// Positions the stream, unless origin is SEEK_SET and it stands there
// already (positioning a buffered stream throws its buffer away).
int seekIfMoved(FILE* stream, long position, int origin);

// Closes both streams (those that are open); ends the run with the write
// error when MESSAGES.NEW could not be written out in full.
void closeMessageStreams();
