// DOS date and time stamps from the host's time, and back.
#pragma once
#include <cstdint>
#include <ctime>

namespace host {

// The local time as DOS stamps, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void encodeDosStamp(std::time_t when, std::uint16_t& date, std::uint16_t& time);
// The host time of the local date and time the stamps give.
std::time_t decodeDosStamp(std::uint16_t date, std::uint16_t time);

}  // namespace host
