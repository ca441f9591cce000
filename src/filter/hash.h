// MessageHash: the running 32-bit hash of the message being written.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

extern std::uint32_t MessageHash;

// Rotate left by 3 bits, then exclusive-or the byte into the low byte.
inline void hashByte(unsigned char byte) { MessageHash = std::rotl(MessageHash, 3) ^ byte; }

inline void hashBytes(const void* bytes, std::size_t count) {
  auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) hashByte(p[i]);
}
