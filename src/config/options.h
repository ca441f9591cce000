// The settings record of a run and the program-wide line buffer.
#pragma once
#include <array>
#include <cstdint>

#include "config/name_forms.h"

enum LogSetting : int { LogNone = 0, LogOverwrite = 1, LogAppend = 2 };
enum DuplicatesSetting : int { DuplicatesIgnore = 0, DuplicatesKill = 1 };
enum StripmineBits : int { StripmineFrom = 1, StripmineTo = 2 };

constexpr int MaxListEntries = 20;  // AliasList, TwitList
constexpr int MaxKeepEntries = 32;
constexpr int KeepEntryLength = 16;
constexpr int LogfileLength = 80;

// Every setting, named by its configuration keyword.
struct RunOptions {
  bool Backup = true;
  bool Ndxfiles = true;
  bool Readdress = false;
  bool All2Conf = false;
  int Log = LogAppend;
  int Duplicates = DuplicatesKill;
  int Stripmine = 0;              // StripmineBits
  unsigned char Highlight = 175;  // 0: no highlight, no header examination
  char Packtype = 0;              // x, n, f, s or 0; NUL for none
  std::array<char, LogfileLength + 1> Logfile{"msgsieve.log"};

  std::array<std::array<char, KeepEntryLength + 1>, MaxKeepEntries> KeepList{};
  int KeepCount = 0;
  std::array<NameForms, MaxListEntries> AliasList{};
  int AliasCount = 0;
  std::array<NameForms, MaxListEntries> TwitList{};
  int TwitCount = 0;
};

extern RunOptions Options;

// Restores every setting to its default (KeepList empty), for the driver
// and for tests that read several configurations in one process.
void resetOptions();

// The program-wide work buffer: 256 characters and a terminator, used in
// turn by the readers, the pass, header stripping and the file naming.
constexpr int LineBufferSize = 257;
extern std::array<char, LineBufferSize> LineBuffer;
