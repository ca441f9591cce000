// DOS date and time stamps of open files, from the local modification time;
// the stamps that tell one state of a file from another.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "host/dos_time.h"
#include "host/files.h"

namespace host {
namespace {

// The date word has seven bits for the year, counted from 1980, so the highest offset, 127, gives
// 2107.
constexpr int FirstYear = 1980;
constexpr int LastYear = 2107;

// Nothing is masked, so a year outside the range would spill over; encodeDosStamp clamps first. 15
// March 1996 packs as 16 << 9 | 3 << 5 | 15 = 0x206F.
std::uint16_t dateWord(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - FirstYear) << 9 | month << 5 | day);
}

// Seconds are stored halved, so an odd one is rounded down: 13:45:31 gives 0x6DAF, which decodes
// to 13:45:30.
std::uint16_t timeWord(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

}  // namespace

std::time_t decodeDosStamp(std::uint16_t date, std::uint16_t time) {
  std::tm local{};
  local.tm_year = (date >> 9) + FirstYear - 1900;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  // Lets mktime work out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void encodeDosStamp(std::time_t when, std::uint16_t& date, std::uint16_t& time) {
  std::tm local{};
  // A time that cannot be converted gets the earliest stamp, like one before 1980.
  if (!localtime_r(&when, &local) || local.tm_year + 1900 < FirstYear) {
    date = dateWord(FirstYear, 1, 1);
    time = timeWord(0, 0, 0);
  } else if (local.tm_year + 1900 > LastYear) {
    date = dateWord(LastYear, 12, 31);
    time = timeWord(23, 59, 58);
  } else {
    date = dateWord(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    time = timeWord(local.tm_hour, local.tm_min, local.tm_sec);
  }
}

// On failure date and time keep their old values, and errno is fstat's.
int getHandleStamp(int handle, std::uint16_t& date, std::uint16_t& time) {
  struct stat status;
  if (fstat(handle, &status) != 0) return -1;
  encodeDosStamp(status.st_mtime, date, time);
  return 0;
}

int setHandleStamp(int handle, std::uint16_t date, std::uint16_t time) {
  std::time_t when = decodeDosStamp(date, time);
  if (when == static_cast<std::time_t>(-1)) {
    errno = EINVAL;
    return -1;
  }
  // The access time is set along with the modification time.
  timespec times[2] = {{when, 0}, {when, 0}};
  return futimens(handle, times);
}

int getStreamStamp(FILE* stream, std::uint16_t& date, std::uint16_t& time) {
  return getHandleStamp(fileno(stream), date, time);
}

namespace {

// The inode shows a file replaced under the same name, and the nanoseconds a change too quick for
// the two-second DOS stamp.
FileStamp stampFrom(const struct stat& status) {
  FileStamp stamp;
  stamp.present = true;
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.inode = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::int64_t>(status.st_size);
#if defined(__APPLE__)
  stamp.modifiedSeconds = status.st_mtimespec.tv_sec;
  stamp.modifiedNanoseconds = status.st_mtimespec.tv_nsec;
#else
  stamp.modifiedSeconds = status.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = status.st_mtim.tv_nsec;
#endif
  return stamp;
}

}  // namespace

FileStamp stampOf(std::string_view dosPath) { return stampOfHostPath(resolvePath(dosPath)); }

FileStamp stampOfHostPath(const std::string& hostPath) {
  struct stat status;
  // stat follows symbolic links, so the stamp is the target's; a failure gives a default
  // FileStamp.
  if (stat(hostPath.c_str(), &status) != 0) return {};
  return stampFrom(status);
}

FileStamp stampOfHandle(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return {};
  return stampFrom(status);
}

long long streamFileSize(FILE* stream) { return handleFileSize(fileno(stream)); }

}  // namespace host
