// The keywords of the configuration file and the rules for their values.
#pragma once

// Stores the value of one setting in Options. The keyword is compared whole,
// without regard to case. An unknown keyword or a value the keyword does
// not accept ends the run with its message. The value may be changed in
// place (upper-cased). fromUtf8: the file is in UTF-8, so the values of
// Alias and Twit are kept in UTF-8 and converted to code page 437 where it
// has their characters, and Keep's are converted, a character that code
// page 437 lacks ending the run; otherwise names are code page 437.
void applySetting(const char* keyword, char* value, bool fromUtf8);
