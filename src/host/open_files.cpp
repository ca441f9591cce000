// The limit on open files.
#include "host/open_files.h"

#include <sys/resource.h>

namespace host {

long ensureOpenFiles(long needed) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const auto wanted = static_cast<rlim_t>(needed);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return 0;
  // With a soft limit of 256 and a hard one of 1024, needing 500 raises the soft limit and gives
  // 0; needing 2000 changes nothing and gives 256.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted) {
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return 0;
  }
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace host
