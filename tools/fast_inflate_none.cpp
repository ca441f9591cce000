// A build without a faster inflater: libzip (zlib) inflates every member.
#include "fast_inflate.h"

namespace zipwork {

FastInflate inflateFast(zip_t*, zip_uint64_t, const zip_stat_t&, FILE*) { return FastInflate::NotDone; }

}  // namespace zipwork
