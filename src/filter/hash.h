// The fold of MessageHash, the running 32-bit hash of the message being
// written.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Rotate left by 3 bits, then exclusive-or the byte into the low byte.
inline std::uint32_t hashByte(std::uint32_t hash, unsigned char byte) { return std::rotl(hash, 3) ^ byte; }

// The same as hashByte for each byte in turn, a long run faster: the hash is
// linear, and 32 rotations by 3 bits make a whole turn, so a run of whole
// 32-byte pieces leaves the hash it meets in place and adds the
// exclusive-or of its pieces, each byte rotated by its distance from the
// piece's end.
inline std::uint32_t hashBytes(std::uint32_t hash, const void* bytes, std::size_t count) {
  constexpr std::size_t Piece = 32;
  auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t head = count < 2 * Piece ? count : count % Piece;
  for (std::size_t i = 0; i < head; ++i) hash = hashByte(hash, p[i]);
  if (head == count) return hash;
  p += head;
  count -= head;
  std::uint64_t lanes[Piece / 8] = {};
  for (std::size_t at = 0; at < count; at += Piece) {
    for (std::size_t w = 0; w < Piece / 8; ++w) {
      std::uint64_t word;
      std::memcpy(&word, p + at + 8 * w, 8);
      lanes[w] ^= word;
    }
  }
  unsigned char folded[Piece];
  std::memcpy(folded, lanes, Piece);
  std::uint32_t added = 0;
  for (std::size_t k = 0; k < Piece; ++k)
    added ^= std::rotl(static_cast<std::uint32_t>(folded[k]), static_cast<int>(3 * (Piece - 1 - k) % 32));
  return hash ^ added;
}
