// The backup copy of the packet, made before the archiver changes it.
#pragma once

struct Packet;

// Backs up the packet's file to its backupFile, which the console names by
// backupShown; keeps a backup that is there when the packet carries the
// cleaned mark. True when it made the copy, false when it kept the backup.
// Ends the run when the copy fails.
bool backupPacket(const Packet& packet);

// Copies source to destination with its attributes and stamp; returns a
// copy result code (0 complete, 1 to 5 the failures, 6 when a signal the
// run catches came meanwhile). The copy is on disk before it takes the
// destination's name; that name is on disk after the directory's next
// sync, which the caller makes.
int copyPacketFile(const char* destination, const char* source);

// "\r<text>: <the code's text>\r\n" on standard error.
void reportCopyError(const char* text, int code);
