/* For tests, loaded with LD_PRELOAD into msgsieve: a racer that always
 * wins. Just before the program opens the file named LINK_PLANTER_NAME for
 * writing for the LINK_PLANTER_AT-th time (1 when not set), and before each
 * of the next LINK_PLANTER_TIMES - 1 opens of it (LINK_PLANTER_TIMES is 1
 * when not set), whatever is at that name is replaced by a hard link to
 * LINK_PLANTER_TARGET, as a process racing the run could do between the
 * run's look at the name and its open;
 * LINK_PLANTER_TARGET.planted is made then, so that a test knows the race
 * took place. Other programs (the archivers) are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int opened;

static void plant(const char* path, int flags) {
  const char* name = getenv("LINK_PLANTER_NAME");
  const char* target = getenv("LINK_PLANTER_TARGET");
  const char* at = getenv("LINK_PLANTER_AT");
  const char* times = getenv("LINK_PLANTER_TIMES");
  if (!name || !target || strcmp(program_invocation_short_name, "msgsieve") != 0) return;
  if ((flags & (O_WRONLY | O_RDWR)) == 0) return;
  const char* slash = strrchr(path, '/');
  if (strcmp(slash ? slash + 1 : path, name) != 0) return;
  int first = at ? atoi(at) : 1;
  ++opened;
  if (opened < first || opened >= first + (times ? atoi(times) : 1)) return;
  int saved = errno;
  unlink(path);
  if (link(target, path) == 0) {
    size_t length = strlen(target);
    char* marker = malloc(length + sizeof ".planted");
    if (marker) {
      memcpy(marker, target, length);
      memcpy(marker + length, ".planted", sizeof ".planted");
      int made = creat(marker, 0600);
      if (made >= 0) close(made);
      free(marker);
    }
  }
  errno = saved;
}

static mode_t modeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  plant(path, flags);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
  plant(path, flags);
  return real(path, flags, mode);
}
