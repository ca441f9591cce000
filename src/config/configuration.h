// The configuration file, read into Options.
#pragma once

#include <string>

// <sysconfdir> of the installation the program file lies in: the
// directory the build fixed, or else the one of the prefix the program
// is installed under (the directory above its bin): systemDirectoryOf
// that prefix.
std::string systemConfigDirectory(const char* programPath);
// The system configuration directory of a prefix, as GNU's conventions
// have it: /etc for /usr and for /, PREFIX/etc for any other.
std::string systemDirectoryOf(const std::string& prefix);

// Reads the first configuration file found and fills Options. The file is
// named after the program, with "CFG" in place of its last three characters
// (MSGSIEVE.CFG), and looked for, each name without regard to case, in the
// current directory, in <user config home>/msgsieve/, beside the program
// and in <systemDirectory>/msgsieve/ (systemConfigDirectory of the program
// when none is given). None found: the not-found line naming
// the per-user place, and the defaults with KeepList "From:" and
// "Subject:". A file in UTF-8 with characters beyond ASCII has its names
// kept in UTF-8 and in code page 437 (applySetting) and its header texts
// converted to code page 437; a byte order mark at its start is passed
// over. Ends the run on any error.
void readConfiguration(const char* programPath, const char* systemDirectory = nullptr);

// Reads this file (a path as given, through the resolver) instead of
// looking in those places, and fills Options as readConfiguration does.
// A file that is missing or cannot be read ends the run: there are no
// defaults for a file asked for by name.
void readConfigurationFile(const char* path);

// The console report of the kept Internet header lines.
void reportKeepList();
