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

}  // namespace zipwork::format
