/* For tests, loaded with LD_PRELOAD into msgsieve and the archivers it
 * starts: records, in the order they happen, the calls that decide what a
 * power cut leaves on disk, one line each to the file WRITE_RECORDER_LOG
 * (opened anew for every line, so that no process can close it under
 * another):
 *
 *   exec    PID -      COMMAND LINE          the process started
 *   open    PID OBJECT PATH [create]         a regular file opened to write
 *   write   PID OBJECT PATH                  written (write, pwrite, writev, ftruncate)
 *   sync    PID OBJECT PATH                  fsync or fdatasync of a regular file
 *   syncdir PID OBJECT PATH                  fsync or fdatasync of a directory
 *   syncfs  PID -      -                     syncfs or sync: the whole file system
 *   range   PID OBJECT PATH                  sync_file_range (no durability)
 *   rename  PID OBJECT SOURCE TARGET         a file renamed
 *   unlink  PID OBJECT PATH                  a name removed
 *
 * fields separated by tabs; OBJECT is DEVICE:INODE, PATH absolute. With
 * WRITE_RECORDER_FAIL_SYNC=N the N-th sync of all the processes together
 * (fsync, fdatasync, syncfs; counted in WRITE_RECORDER_LOG.count) fails
 * with EIO without syncing, and is recorded as "failed". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

/* Room for the two paths of a rename and the short fields: with a PATH_MAX of 4096 this is 12544
   bytes. */
#define LINE_SIZE (3 * PATH_MAX + 256)

/* Uses raw system calls because open and write are replaced in this library and would record the
   log's own traffic, without end. O_APPEND and a single write for the whole text put each line at
   the current end of the file, even with several processes logging. Failures are dropped silently,
   so that logging does not change what the program under test sees. */
static void appendTo(const char* file, const char* text, size_t length) {
  int handle = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) return;
  syscall(SYS_write, handle, text, length);
  syscall(SYS_close, handle);
}

/* Needs room for PATH_MAX bytes in out. A relative name is joined to the current directory, so
   a.tmp in /work becomes /work/a.tmp; "." and ".." are not resolved. If the directory cannot be
   found, the name is kept as given. */
static void absolute(const char* path, char* out) {
  if (path[0] == '/' || !getcwd(out, PATH_MAX)) {
    snprintf(out, PATH_MAX, "%s", path);
    return;
  }
  size_t length = strlen(out);
  snprintf(out + length, PATH_MAX - length, "/%s", path);
}

static void record(const char* kind, const char* object, const char* path, const char* target, const char* note) {
  /* Without a log file named in the environment nothing is recorded, and the wrapped calls just
     pass through. */
  const char* log = getenv("WRITE_RECORDER_LOG");
  if (!log) return;
  char line[LINE_SIZE];
  /* A null note leaves out its tab as well, so the last field exists only when there is something
     to say. */
  int length = snprintf(line, sizeof line, "%s\t%ld\t%s\t%s\t%s%s%s\n", kind, (long)getpid(), object, path, target,
                        note ? "\t" : "", note ? note : "");
  /* snprintf returns the length it wanted, which can exceed the buffer. The cap keeps appendTo
     from reading past the text that was really stored. */
  if (length > 0) appendTo(log, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
}

/* The handle's file: its object, its path, and whether it is a regular
 * file or a directory; false for anything else (pipes, terminals). */
static int describe(int handle, char* object, char* path, int* directory) {
  struct stat status;
  if (fstat(handle, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) return 0;
  /* Two 20-digit numbers and the colon take 41 characters, so the callers' 64 bytes are enough. */
  snprintf(object, 64, "%lu:%lu", (unsigned long)status.st_dev, (unsigned long)status.st_ino);
  *directory = S_ISDIR(status.st_mode);
  char link[64];
  /* The link gives the name the kernel has for the open file now, not the one it was opened by.
     After a rename, later writes through the same handle appear under the new path, and the
     unchanged object ties the lines together. */
  snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
  ssize_t length = readlink(link, path, PATH_MAX - 1);
  /* readlink does not end the string itself. When it fails the path becomes empty and the line is
     still written, identified by its object. */
  path[length > 0 ? length : 0] = '\0';
  return 1;
}

/* Turns a sync of a directory into "syncdir" and drops other kinds for directories. Handles that
   describe rejects, such as pipes and terminals, leave no line. */
static void recordHandle(const char* kind, int handle, const char* note) {
  char object[64], path[PATH_MAX];
  int directory;
  if (!describe(handle, object, path, &directory)) return;
  if (directory) {
    if (strcmp(kind, "sync") != 0) return;
    kind = "syncdir";
  }
  record(kind, object, path, "-", note);
}

static void recordOpened(int handle, int flags) {
  /* O_RDONLY is 0, so a plain reading open has none of these bits and is skipped, as is an open
     that failed. */
  if (handle < 0 || (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) == 0) return;
  char object[64], path[PATH_MAX];
  int directory;
  if (!describe(handle, object, path, &directory) || directory) return;
  /* "create" tells that O_CREAT was asked for, not that the file was missing before. */
  record("open", object, path, "-", (flags & O_CREAT) ? "create" : NULL);
}

/* True when this sync is the one asked to fail. */
static int failThisSync(void) {
  /* Both variables are needed, because the counter file takes its name from the log. */
  const char* wanted = getenv("WRITE_RECORDER_FAIL_SYNC");
  const char* log = getenv("WRITE_RECORDER_LOG");
  if (!wanted || !log) return 0;
  char counter[PATH_MAX];
  snprintf(counter, sizeof counter, "%s.count", log);
  /* Each sync adds one byte, so the file's size is the number of syncs so far, shared by all
     processes without any memory in common. With N = 3, the call that brings the size to 3 fails
     and the one that brings it to 4 goes through. Nothing here resets the counter: a log name used
     again goes on from the old size. */
  appendTo(counter, "s", 1);
  struct stat status;
  return stat(counter, &status) == 0 && status.st_size == atol(wanted);
}

/* RTLD_NEXT searches the libraries loaded after this one, so it finds the function being replaced.
   Calling it by its plain name would come back to the wrapper. */
static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

/* Runs when the library is loaded into a process, before main, so the command line is logged ahead
   of what main does. The file is read by raw system calls to keep the wrappers out of it. */
__attribute__((constructor)) static void started(void) {
  char line[LINE_SIZE];
  int handle = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (handle < 0) return;
  /* One byte is held back for the terminator; a longer command line is cut. */
  ssize_t length = syscall(SYS_read, handle, line, sizeof line - 1);
  syscall(SYS_close, handle);
  if (length <= 0) return;
  /* Arguments in this file end with a zero byte, so pkzip, -a and x.zip become "pkzip -a x.zip",
     with the last blank trimmed below. Tabs and line ends must go too, or they would split the
     record's fields and lines. */
  for (ssize_t i = 0; i < length; ++i)
    if (line[i] == '\0' || line[i] == '\t' || line[i] == '\n') line[i] = ' ';
  while (length > 0 && line[length - 1] == ' ') --length;
  line[length] = '\0';
  record("exec", "-", line, "-", NULL);
}

static mode_t modeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

/* The real function is looked up on the first call and kept. Recording comes after the call, since
   only then is there a handle to describe, and it makes system calls of its own; errno is saved
   around it so the caller sees the value the real call left. */
#define OPEN_LIKE(name)                                                   \
  int name(const char* path, int flags, ...) {                           \
    static int (*real)(const char*, int, ...);                           \
    va_list arguments;                                                   \
    va_start(arguments, flags);                                          \
    mode_t mode = modeOf(flags, arguments);                              \
    va_end(arguments);                                                   \
    if (!real) real = (int (*)(const char*, int, ...))next(#name);       \
    int handle = real(path, flags, mode);                                \
    int saved = errno;                                                   \
    recordOpened(handle, flags);                                         \
    errno = saved;                                                       \
    return handle;                                                       \
  }
/* A program built for 64-bit file offsets may call the name ending in 64 instead, so each name
   needs its own wrapper. */
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                     \
  int name(int directory, const char* path, int flags, ...) {                \
    static int (*real)(int, const char*, int, ...);                          \
    va_list arguments;                                                       \
    va_start(arguments, flags);                                              \
    mode_t mode = modeOf(flags, arguments);                                  \
    va_end(arguments);                                                       \
    if (!real) real = (int (*)(int, const char*, int, ...))next(#name);      \
    int handle = real(directory, path, flags, mode);                         \
    int saved = errno;                                                       \
    recordOpened(handle, flags);                                             \
    errno = saved;                                                           \
    return handle;                                                           \
  }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
/* Both creat forms go through the open wrapper above, which does the recording, so the real creat
   is not looked up and one line is written, marked "create". */
int creat64(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

/* stdio opens inside the C library, out of reach of the open above. */
static int flagsOfMode(const char* mode) {
  /* These flags serve only to classify the open for recordOpened. "r" gives 0 and is left out of
     the log, "r+" gives O_RDWR, "w" gives O_WRONLY with O_CREAT, and "w+" or "a+" gives O_RDWR
     with O_CREAT. Truncation need not be told, because O_CREAT alone already gets the open
     recorded. */
  int flags = strchr(mode, '+') ? O_RDWR : 0;
  if (mode[0] == 'w' || mode[0] == 'a') flags |= O_CREAT | (flags ? 0 : O_WRONLY);
  return flags;
}

/* The handle is taken from the stream the real function returned, so a failed open, which returns
   NULL, must not reach fileno. */
#define FOPEN_LIKE(name)                                                   \
  FILE* name(const char* path, const char* mode) {                        \
    static FILE* (*real)(const char*, const char*);                       \
    if (!real) real = (FILE * (*)(const char*, const char*)) next(#name); \
    FILE* file = real(path, mode);                                        \
    int saved = errno;                                                    \
    if (file) recordOpened(fileno(file), flagsOfMode(mode));              \
    errno = saved;                                                        \
    return file;                                                          \
  }
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

#define WRITE_LIKE(name, parameters, arguments)                    \
  ssize_t name parameters {                                        \
    static ssize_t(*real) parameters;                              \
    if (!real) real = (ssize_t(*) parameters)next(#name);          \
    ssize_t result = real arguments;                               \
    int saved = errno;                                             \
    if (result > 0) recordHandle("write", handle, NULL);           \
    errno = saved;                                                 \
    return result;                                                 \
  }
WRITE_LIKE(write, (int handle, const void* bytes, size_t count), (handle, bytes, count))
WRITE_LIKE(pwrite, (int handle, const void* bytes, size_t count, off_t at), (handle, bytes, count, at))
WRITE_LIKE(pwrite64, (int handle, const void* bytes, size_t count, off64_t at), (handle, bytes, count, at))
WRITE_LIKE(writev, (int handle, const struct iovec* pieces, int count), (handle, pieces, count))

int ftruncate(int handle, off_t length) {
  static int (*real)(int, off_t);
  if (!real) real = (int (*)(int, off_t))next("ftruncate");
  int result = real(handle, length);
  int saved = errno;
  /* Success is 0 here, not a byte count as for the write family. A change of size is logged as a
     write because it too is lost in a power cut until the file is synced. */
  if (result == 0) recordHandle("write", handle, NULL);
  errno = saved;
  return result;
}

/* The failure test comes before anything else, so a sync of any handle counts towards N, even one
   that recordHandle then leaves out of the log. A chosen sync returns EIO without reaching the
   real function; a sync that really fails gets the same "failed" note. */
#define SYNC_LIKE(name)                               \
  int name(int handle) {                              \
    static int (*real)(int);                          \
    if (!real) real = (int (*)(int))next(#name);      \
    if (failThisSync()) {                             \
      recordHandle("sync", handle, "failed");         \
      errno = EIO;                                    \
      return -1;                                      \
    }                                                 \
    int result = real(handle);                        \
    int saved = errno;                                \
    recordHandle("sync", handle, result == 0 ? NULL : "failed"); \
    errno = saved;                                    \
    return result;                                    \
  }
/* Both names add to the same count, together with syncfs below. */
SYNC_LIKE(fsync)
SYNC_LIKE(fdatasync)

int syncfs(int handle) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))next("syncfs");
  if (failThisSync()) {
    /* Recorded without object or path, since the call covers the whole file system and not the one
       file behind the handle. */
    record("syncfs", "-", "-", "-", "failed");
    errno = EIO;
    return -1;
  }
  int result = real(handle);
  int saved = errno;
  record("syncfs", "-", "-", "-", result == 0 ? NULL : "failed");
  errno = saved;
  return result;
}

void sync(void) {
  static void (*real)(void);
  if (!real) real = (void (*)(void))next("sync");
  /* sync returns nothing and so cannot report an error; it takes no part in the failure count. The
     line is written once the call has returned. */
  real();
  record("syncfs", "-", "-", "-", NULL);
}

int sync_file_range(int handle, off64_t offset, off64_t count, unsigned int flags) {
  static int (*real)(int, off64_t, off64_t, unsigned int);
  if (!real) real = (int (*)(int, off64_t, off64_t, unsigned int))next("sync_file_range");
  int result = real(handle, offset, count, flags);
  int saved = errno;
  /* Kept as a kind of its own so that a reader of the log does not take it for a sync. It does not
     add to the failure count either. */
  recordHandle("range", handle, NULL);
  errno = saved;
  return result;
}

/* The name's object is looked at before the call, while the name holds it. */
static int renamed(int result, const char* object, const char* from, const char* to) {
  /* The real call has already run as an argument of this function, so errno still holds its result
     and must be saved before anything else. */
  int saved = errno;
  if (result == 0) {
    char source[PATH_MAX], target[PATH_MAX];
    /* Both names are made absolute so that lines from processes with different current directories
       can be compared. */
    absolute(from, source);
    absolute(to, target);
    record("rename", object, source, target, NULL);
  }
  errno = saved;
  return result;
}

static void objectOf(const char* path, char* object) {
  struct stat status;
  snprintf(object, 64, "-");
  /* lstat looks at a symbolic link itself, which is what rename and unlink act on. The device and
     inode are written as describe writes them, so these lines match the open and write lines of
     the same file. A name that cannot be looked up keeps "-". */
  if (lstat(path, &status) == 0)
    snprintf(object, 64, "%lu:%lu", (unsigned long)status.st_dev, (unsigned long)status.st_ino);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))next("rename");
  char object[64];
  /* After a successful rename the old name is gone, and the new one could no longer be told from a
     file it replaced. */
  objectOf(from, object);
  return renamed(real(from, to), object, from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (!real) real = (int (*)(int, const char*, int, const char*))next("renameat");
  char object[64];
  objectOf(from, object);
  /* Only names relative to the current directory are told apart here. */
  (void)fromDirectory;
  (void)toDirectory;
  return renamed(real(fromDirectory, from, toDirectory, to), object, from, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))next("renameat2");
  char object[64];
  objectOf(from, object);
  /* The flags are passed on but do not appear in the log, where the line looks like that of a
     plain rename. */
  return renamed(real(fromDirectory, from, toDirectory, to, flags), object, from, to);
}

static int unlinked(int result, const char* object, const char* path) {
  int saved = errno;
  if (result == 0) {
    char name[PATH_MAX];
    /* This only builds text from the name and the current directory, so it works although the name
       no longer exists. */
    absolute(path, name);
    record("unlink", object, name, "-", NULL);
  }
  errno = saved;
  return result;
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))next("unlink");
  char object[64];
  /* The lookup must come first: once the name is removed, its inode can no longer be found through
     it. */
  objectOf(path, object);
  return unlinked(real(path), object, path);
}

int unlinkat(int directory, const char* path, int flags) {
  static int (*real)(int, const char*, int);
  if (!real) real = (int (*)(int, const char*, int))next("unlinkat");
  char object[64];
  objectOf(path, object);
  int result = real(directory, path, flags);
  /* With AT_REMOVEDIR the call removes a directory, which is not logged; its result is returned as
     it stands. */
  return (flags & AT_REMOVEDIR) ? result : unlinked(result, object, path);
}

/* remove() unlinks inside the C library. */
int remove(const char* path) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))next("remove");
  char object[64];
  objectOf(path, object);
  struct stat status;
  /* remove() takes both files and empty directories, and the type can be read only while the name
     exists. Directories are left out as in unlinkat, while a symbolic link to a directory counts
     as a file, because lstat does not follow it. */
  int directory = lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
  int result = real(path);
  return directory ? result : unlinked(result, object, path);
}
