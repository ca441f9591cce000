// The keywords of the configuration file and the rules for their values.
#pragma once

// Stores the value of one setting in Options. The keyword is compared whole,
// without regard to case. An unknown keyword or a value the keyword does
// not accept ends the run with its message. The value may be changed in
// place (upper-cased).
void applySetting(const char* keyword, char* value);
