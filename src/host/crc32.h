// The CRC-32 of bytes the program writes, as ZIP archives hold it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace host {

// The CRC-32 of count more bytes after those crc is the CRC-32 of (zlib's
// crc32 of them, from crc on): with ISA-L where the build has it, which
// sums packet text many times as fast, else with zlib.
std::uint32_t crc32Of(std::uint32_t crc, const void* bytes, std::size_t count);

}  // namespace host
