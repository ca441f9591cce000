// Byte-wise access to the program's buffered streams. The program has one
// thread, so the unlocked calls are safe and save a lock per byte.
#pragma once
#include <cstddef>
#include <cstdio>

namespace host {

inline int readByte(FILE* stream) { return getc_unlocked(stream); }
inline int writeByte(int byte, FILE* stream) { return putc_unlocked(byte, stream); }
inline int pushBackByte(int byte, FILE* stream) { return ungetc(byte, stream); }

// fseek, except that a stream opened for reading only, positioned from the
// start of the file to a place its buffer still holds, just moves within the
// buffer: no system call, and the buffer is not read again.
int seekStream(FILE* stream, long position, int origin);

// How readUntil stopped.
enum class ReadStop { Delimiter, Limit, End };

// Reads bytes of the stream into `into` until it has read the delimiter
// (consumed, not stored), stored `limit` bytes, or met the end of the file
// or an error; returns the bytes stored. The same as reading a byte at a
// time, but the bytes the stream has buffered are searched and copied at
// once.
std::size_t readUntil(FILE* stream, unsigned char delimiter, char* into, std::size_t limit, ReadStop& stop);

// Positions the stream where it stands. glibc's ftell asks the system where
// a stream stands until the stream has been positioned once; done right
// after opening, it makes every later ftell free.
void anchorStream(FILE* stream);

// Reads count bytes at position of the stream's file without moving the
// stream or giving up its buffer: what it has buffered for writing goes to
// the file first. Returns the bytes read (fewer at the file's end or on an
// error).
std::size_t readStreamAt(FILE* stream, long position, void* bytes, std::size_t count);

// The same for a stream that is only written through stdio and stands at
// streamPosition: its buffer is written out first only when the bytes asked
// for may lie in it, so that a read-back of earlier data keeps the buffer
// and the writing in whole pieces.
std::size_t readStreamAt(FILE* stream, long position, void* bytes, std::size_t count, long streamPosition);

}  // namespace host
