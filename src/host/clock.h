// The system clock's local date and time.
#pragma once

namespace host {

struct LocalTime {
  int year;  // full year
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

LocalTime localNow();

}  // namespace host
