// The backup copy of the packet, made before the archiver changes it.
#pragma once
#include <string>
#include <string_view>

// Backs up packetFile (the packet as the directory holds it) beside it,
// under the name formed from packetPath (the upper-cased path shown).
void backupPacket(const char* packetPath, const char* packetFile);

// Copies source to destination with its attributes and stamp; returns a
// copy result code (0 complete, 1 to 5 the failures, 6 when a signal the
// run catches came meanwhile). The copy is on disk before it takes the
// destination's name; that name is on disk after the directory's next
// sync, which the caller makes.
int copyPacketFile(const char* destination, const char* source);

// "\r<text>: <the code's text>\r\n" on standard error.
void reportCopyError(const char* text, int code);

// The backup's path as the console shows it: packetPath with everything
// after its last "." replaced by "BAK" (".BAK" appended without one).
std::string formBackupPath(std::string_view packetPath);

// Where the backup goes: beside packetFile as the directory holds it
// (beside the link, for a packet given as a link), under the name of
// backupPath (formBackupPath of the upper-cased path).
std::string backupFile(const std::string& backupPath, std::string_view packetFile);
