// Runs a program and reports its peak resident memory, as the kernel counts
// it for the program and its children (wait4). A process passes its own
// peak on to a child it starts, so the measuring process must be small: this
// one, without the C++ library, is about 1 MiB.
//
//   peak_rss PROGRAM [ARGUMENT...]
// The program is found through PATH and keeps the standard handles. After
// it ends, "peak_rss KIB" goes to standard error; the exit code is the
// program's (127 when it could not be started).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: peak_rss PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  pid_t child;
  if (posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
    std::perror(argv[1]);
    return 127;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 127;
  }
  std::fprintf(stderr, "peak_rss %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
