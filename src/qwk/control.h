// The reader of CONTROL.DAT: the user's name and the conference list.
#pragma once
#include <cstdint>

#include "config/options.h"

constexpr int ConferenceNameLength = 22;

// The user's name from CONTROL.DAT line 7, space filled to 25 characters.
extern NameField UserName;
// The same name whole, in both character sets: as UTF-8 where line 7 is
// well-formed UTF-8 beyond ASCII, else as code page 437.
extern NameForms UserNameForms;

struct ConferenceEntry {
  std::uint16_t number;
  char name[ConferenceNameLength];  // space filled, unterminated
};

// Sets UserName and UserNameForms from line 7 (only a line end is taken
// off) and logs it.
// Ends the run on failure.
void readUserName();

// Builds the ConferenceTable from line 11 on: N (-1 to 65535, N + 1 entries)
// and pairs of number (0 to 65535) and name lines. Anything else there is
// invalid data; ends the run on failure.
void readConferenceTable();

// The 22-character name of the first entry with the number, or nullptr.
const char* findConferenceName(std::uint16_t number);

// Frees the table; after it no number has a name.
void releaseConferenceTable();
