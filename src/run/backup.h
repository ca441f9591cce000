// The backup copy of the packet, made before the archiver changes it.
#pragma once
#include <functional>

struct Packet;

// True when a backup beside the packet is kept, not made anew: a packet
// this program has cleaned before is no longer the board's, and the backup
// holds the board's packet.
bool keepsBackup(const Packet& packet);
// Starts the backup of the packet's file to its backupFile: decides
// whether a backup there is kept (the packet carries the cleaned mark),
// and otherwise copies the packet, as the run holds it open, on a thread
// of its own while the run goes on. The copy's data and then its new name
// are synced there. Reports nothing: finishBackup does, in its place.
void startBackup(const Packet& packet);
// The backup step: "Making backup file:" (or "Keeping backup file:") on the
// console, then waits for the copy that startBackup began (begins it first
// when it did not), calls beforeNaming (which may end the run: the copy
// then goes, and the backup there stays as it was), and gives the copy the
// backup's name. True when it made the copy, false when it kept the
// backup. Ends the run when the copy failed, with the backup's texts.
bool finishBackup(const Packet& packet, const std::function<void()>& beforeNaming = [] {});

// Copies source to destination with its attributes and stamp (a clone
// where the file system makes one, else a copy in the kernel, else through
// the copy buffer); returns a copy result code (0 complete, 1 to 5 the
// failures, 6 when a signal the run catches came meanwhile). The copy is on
// disk before it takes the destination's name; that name is on disk after
// the directory's next sync, which the caller makes.
int copyPacketFile(const char* destination, const char* source);

// "\r<text>: <the code's text>\r\n" on standard error.
void reportCopyError(const char* text, int code);
