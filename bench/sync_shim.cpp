// Stands in for the system's syncs in a benchmark run (LD_PRELOAD, which
// the archivers inherit): the cost of durability on a disk slower than the
// benchmark machine's. SYNC_SHIM=free: every sync returns at once, having
// synced nothing. SYNC_SHIM=delay:MS: every sync waits MS milliseconds,
// then syncs, as on an SD card or a laptop disk where a sync costs that
// long. Unset or anything else: the syncs are the system's.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum class Mode { Real, Free, Delay };

struct Setting {
  Mode mode = Mode::Real;
  long delayMs = 0;
};

Setting readSetting() {
  Setting setting;
  const char* text = std::getenv("SYNC_SHIM");
  if (!text) return setting;
  if (std::strcmp(text, "free") == 0) {
    setting.mode = Mode::Free;
  } else if (std::strncmp(text, "delay:", 6) == 0) {
    setting.mode = Mode::Delay;
    setting.delayMs = std::strtol(text + 6, nullptr, 10);
  }
  return setting;
}

const Setting& setting() {
  static const Setting read = readSetting();
  return read;
}

void wait() {
  timespec left{setting().delayMs / 1000, setting().delayMs % 1000 * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The system's own function of the name, as the next library down has it.
template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Free: done. Delay: waits, then gives the call to the system.
bool skip() {
  if (setting().mode == Mode::Free) return true;
  if (setting().mode == Mode::Delay) {
    int saved = errno;
    wait();
    errno = saved;
  }
  return false;
}

}  // namespace

extern "C" {

int fsync(int handle) {
  static auto system = real<int (*)(int)>("fsync");
  return skip() ? 0 : system(handle);
}

int fdatasync(int handle) {
  static auto system = real<int (*)(int)>("fdatasync");
  return skip() ? 0 : system(handle);
}

int syncfs(int handle) {
  static auto system = real<int (*)(int)>("syncfs");
  return skip() ? 0 : system(handle);
}

int sync_file_range(int handle, off_t offset, off_t count, unsigned int flags) {
  static auto system = real<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range");
  return skip() ? 0 : system(handle, offset, count, flags);
}

void sync() {
  static auto system = real<void (*)()>("sync");
  if (!skip()) system();
}

}  // extern "C"
