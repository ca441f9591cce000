// The configuration file beside the program, read into Options.
#pragma once
#include "host/textfile.h"

// Finds the configuration file from the program's path (current directory
// first, then beside the program) and fills Options; a missing file gives
// the defaults with KeepList "From:" and "Subject:". Ends the run on any error.
void readConfiguration(const char* programPath);

// The next line that is not a whole-line comment, cut at its first ";".
// nullptr at the end of the file.
char* nextConfigLine(char* buffer, int size, host::TextFile& file);

// The next setting: keyword and value point into LineBuffer. False at the
// end of the file; a line that is no setting ends the run.
bool splitSetting(host::TextFile& file, char*& keyword, char*& value);

// The console report of the kept Internet header lines.
void reportKeepList();
