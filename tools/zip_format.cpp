// The records of a ZIP archive as pkzip's own writer reads and writes them.
#include "zip_format.h"

#include <algorithm>

namespace zipwork::format {

void dosStamp(std::time_t when, std::uint16_t& time, std::uint16_t& date) {
  std::tm local{};
  if (!localtime_r(&when, &local)) {
    date = (1 << 5) + 1;  // 1980-01-01 00:00:00
    time = 0;
    return;
  }
  local.tm_year = std::max(local.tm_year, 80);
  date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) + ((local.tm_mon + 1) << 5) + local.tm_mday);
  time = static_cast<std::uint16_t>((local.tm_hour << 11) + (local.tm_min << 5) + (local.tm_sec >> 1));
}

std::time_t timeOfStamp(std::uint16_t time, std::uint16_t date) {
  std::tm local{};
  local.tm_isdst = -1;
  local.tm_year = ((date >> 9) & 127) + 80;
  local.tm_mon = ((date >> 5) & 15) - 1;
  local.tm_mday = date & 31;
  local.tm_hour = (time >> 11) & 31;
  local.tm_min = (time >> 5) & 63;
  local.tm_sec = (time << 1) & 62;
  return std::mktime(&local);
}

}  // namespace zipwork::format
