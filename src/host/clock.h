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

// Names the system's zone in TZ (":/etc/localtime", the file the C library
// reads when TZ is unset) when TZ is unset, before anything converts a
// time: glibc looks at that file again for every mktime without TZ, once
// per member when an archive's directory is read, and with TZ naming it,
// once a process. The zone, and so every stamp, stays the same; child
// processes inherit it. A TZ already set, even empty, is left as it is.
void nameLocalZone();

}  // namespace host
