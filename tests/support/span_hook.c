/* For tests, loaded with LD_PRELOAD into msgsieve and its archivers: in
 * the pkzip run that replaces the packet, counts its calls that touch
 * files (opens, reads, writes, syncs, renames, unlinks, closes) and, just
 * before the call numbered SPAN_HOOK_AT, does what SPAN_HOOK_DO says, as
 * another program would at that moment:
 *
 *   rename   renames SPAN_HOOK_NEXT over SPAN_HOOK_PACKET (a downloader
 *            that finishes by rename)
 *   rewrite  writes the bytes of SPAN_HOOK_NEXT into SPAN_HOOK_PACKET
 *            itself, opened for writing and truncated (a downloader that
 *            writes into the file)
 *   kill     ends pkzip with SIGKILL (a power cut, as far as pkzip goes)
 *
 * The number of calls the run made goes to SPAN_HOOK_COUNT when pkzip
 * ends, so that a test can try every one. With SPAN_HOOK_NO_EXCHANGE set,
 * an exchange of two names fails with EINVAL, as on a file system that has
 * none. Other processes, and pkzip runs
 * without "-x", pass through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int Active;  /* this process is the replacing pkzip run */
static long Calls;
static int Done;

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void writeCount(void) {
  const char* file = getenv("SPAN_HOOK_COUNT");
  if (!Active || !file) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%ld\n", Calls);
  int handle = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (handle < 0) return;
  syscall(SYS_write, handle, text, (size_t)length);
  syscall(SYS_close, handle);
}

__attribute__((constructor)) static void started(void) {
  char line[4096];
  int handle = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (handle < 0) return;
  ssize_t length = syscall(SYS_read, handle, line, sizeof line - 1);
  syscall(SYS_close, handle);
  if (length <= 0) return;
  line[length] = '\0';
  const char* program = strrchr(line, '/') ? strrchr(line, '/') + 1 : line;
  if (strcmp(program, "pkzip") != 0) return;
  for (ssize_t i = 0; i + 2 < length; ++i)
    if (line[i] == '\0' && line[i + 1] == '-' && line[i + 2] == 'x' && line[i + 3] == '\0') Active = 1;
  if (Active) atexit(writeCount);
}

/* The bytes of a file, read with the system's own calls. */
static char* slurp(const char* path, size_t* size) {
  int handle = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return NULL;
  size_t capacity = 1 << 16, used = 0;
  char* bytes = malloc(capacity);
  for (;;) {
    if (used == capacity) bytes = realloc(bytes, capacity *= 2);
    ssize_t got = syscall(SYS_read, handle, bytes + used, capacity - used);
    if (got <= 0) break;
    used += (size_t)got;
  }
  syscall(SYS_close, handle);
  *size = used;
  return bytes;
}

static void act(void) {
  const char* what = getenv("SPAN_HOOK_DO");
  const char* packet = getenv("SPAN_HOOK_PACKET");
  const char* replacement = getenv("SPAN_HOOK_NEXT");
  if (!what || !packet || !replacement) return;
  int saved = errno;
  if (strcmp(what, "kill") == 0) {
    writeCount();
    syscall(SYS_kill, getpid(), SIGKILL);
  } else if (strcmp(what, "rename") == 0) {
    syscall(SYS_renameat, AT_FDCWD, replacement, AT_FDCWD, packet);
  } else if (strcmp(what, "rewrite") == 0) {
    size_t size = 0;
    char* bytes = slurp(replacement, &size);
    /* Blocks until the holder of a lease on the packet lets it go. */
    int handle = (int)syscall(SYS_openat, AT_FDCWD, packet, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (handle >= 0 && bytes) syscall(SYS_write, handle, bytes, size);
    if (handle >= 0) syscall(SYS_close, handle);
    free(bytes);
  }
  errno = saved;
}

static void counted(void) {
  if (!Active || Done) return;
  ++Calls;
  const char* at = getenv("SPAN_HOOK_AT");
  if (at && Calls == atol(at)) {
    Done = 1;
    act();
  }
}

#define HOOK(result, name, parameters, arguments)         \
  result name parameters {                                \
    static result(*real) parameters;                      \
    if (!real) real = (result(*) parameters)next(#name);  \
    counted();                                            \
    return real arguments;                                \
  }

HOOK(ssize_t, read, (int h, void* b, size_t n), (h, b, n))
HOOK(ssize_t, pread, (int h, void* b, size_t n, off_t at), (h, b, n, at))
HOOK(ssize_t, pread64, (int h, void* b, size_t n, off64_t at), (h, b, n, at))
HOOK(ssize_t, write, (int h, const void* b, size_t n), (h, b, n))
HOOK(ssize_t, pwrite, (int h, const void* b, size_t n, off_t at), (h, b, n, at))
HOOK(ssize_t, pwrite64, (int h, const void* b, size_t n, off64_t at), (h, b, n, at))
HOOK(int, fsync, (int h), (h))
HOOK(int, fdatasync, (int h), (h))
HOOK(int, close, (int h), (h))
HOOK(int, rename, (const char* a, const char* b), (a, b))
HOOK(int, renameat, (int d, const char* a, int e, const char* b), (d, a, e, b))
/* With SPAN_HOOK_NO_EXCHANGE set, the file system cannot exchange two names. */
int renameat2(int d, const char* a, int e, const char* b, unsigned f) {
  static int (*real)(int, const char*, int, const char*, unsigned);
  if (!real) real = (int (*)(int, const char*, int, const char*, unsigned))next("renameat2");
  counted();
  if ((f & RENAME_EXCHANGE) && getenv("SPAN_HOOK_NO_EXCHANGE")) {
    errno = EINVAL;
    return -1;
  }
  return real(d, a, e, b, f);
}
HOOK(int, unlink, (const char* a), (a))
HOOK(int, futimens, (int h, const struct timespec t[2]), (h, t))
HOOK(int, fchmod, (int h, mode_t m), (h, m))

#define OPEN_HOOK(name)                                              \
  int name(const char* path, int flags, ...) {                       \
    static int (*real)(const char*, int, ...);                       \
    va_list arguments;                                               \
    va_start(arguments, flags);                                      \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0; \
    va_end(arguments);                                               \
    if (!real) real = (int (*)(const char*, int, ...))next(#name);   \
    counted();                                                       \
    return real(path, flags, mode);                                  \
  }
OPEN_HOOK(open)
OPEN_HOOK(open64)

#define OPENAT_HOOK(name)                                                 \
  int name(int directory, const char* path, int flags, ...) {            \
    static int (*real)(int, const char*, int, ...);                      \
    va_list arguments;                                                   \
    va_start(arguments, flags);                                          \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0; \
    va_end(arguments);                                                   \
    if (!real) real = (int (*)(int, const char*, int, ...))next(#name);  \
    counted();                                                           \
    return real(directory, path, flags, mode);                           \
  }
OPENAT_HOOK(openat)
OPENAT_HOOK(openat64)
