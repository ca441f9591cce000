// The records of a ZIP archive as pkzip's own writer reads and writes them
// (host/zip_records.h), and the DOS stamps as libzip turns them into time
// and back.
#pragma once
#include <cstdint>
#include <ctime>

#include "host/zip_records.h"

namespace zipwork::format {

// The records themselves, shared with msgsieve's reading of a packet.
using namespace host::zip;

constexpr std::uint16_t Stored = 0, Deflated = 8;
// "Made by": ZIP specification 6.3 on Unix, as libzip writes it.
constexpr std::uint16_t MadeByUnix = 63 | 3 << 8;

// The DOS date and time as libzip writes a stamp: the local time of when,
// years before 1980 taken as 1980.
void dosStamp(std::time_t when, std::uint16_t& time, std::uint16_t& date);

}  // namespace zipwork::format
