// The CRC-32 of bytes the program writes, with ISA-L or zlib.
#include "host/crc32.h"

#if MSGSIEVE_ISAL_CRC
#include <isa-l.h>
#else
#include <zlib.h>
#endif

namespace host {

std::uint32_t crc32Of(std::uint32_t crc, const void* bytes, std::size_t count) {
#if MSGSIEVE_ISAL_CRC
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(bytes), count);
#else
  return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(bytes), count));
#endif
}

}  // namespace host
