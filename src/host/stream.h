// Byte-wise access to the program's buffered streams. The program has one
// thread, so the unlocked calls are safe and save a lock per byte.
#pragma once
#include <cstdio>

namespace host {

inline int readByte(FILE* stream) { return getc_unlocked(stream); }
inline int writeByte(int byte, FILE* stream) { return putc_unlocked(byte, stream); }
inline int pushBackByte(int byte, FILE* stream) { return ungetc(byte, stream); }

}  // namespace host
