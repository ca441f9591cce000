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

// Positions the stream, unless origin is SEEK_SET and it stands there
// already (positioning a buffered stream throws its buffer away).
int seekIfMoved(FILE* stream, long position, int origin);
