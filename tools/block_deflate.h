// Raw deflate of a stream in independent blocks, on worker threads.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zipwork {

// The input is cut into blocks of this size. Only these boundaries decide
// the deflated bytes, never the number of workers or their timing.
constexpr std::size_t DeflateBlockSize = 128 * 1024;

// A fixed cap, so that the memory stays small on any machine.
constexpr int MaxDeflateWorkers = 4;

// Fills the buffer with up to size bytes of input and gives their count,
// 0 at the end of the input, -1 on a read error with errno set.
using DeflateInput = std::function<std::ptrdiff_t(unsigned char* buffer, std::size_t size)>;

enum class DeflateFailure { None, Read, Zlib };

// Worker threads worth starting for input of the size on this machine:
// none when it fits in one block or the machine has a single core.
int deflateWorkersFor(std::uint64_t size);

// One raw deflate stream of all the input. Each block is deflated on its
// own, primed with the 32 KiB of input before it; every block but the last
// ends with a sync flush, so the deflated blocks concatenate into one
// stream. The input is read, and its CRC-32 taken, on the thread that
// calls read(); at most workers + 2 blocks are in flight. All memory is
// taken when it is made, in the calling thread.
class BlockDeflater {
 public:
  // level 1 to 9. With 0 workers, or when no thread can be started, the
  // blocks are deflated on the calling thread, to the same bytes.
  // Throws std::bad_alloc when memory or zlib's state cannot be had.
  BlockDeflater(int level, int workers, DeflateInput input);
  // Stops and joins the workers wherever the stream is.
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Copies the next deflated bytes, at most length, into data and gives
  // their count: 0 once all are handed over, -1 on a failure. A failure
  // stops the workers and is final.
  std::ptrdiff_t read(unsigned char* data, std::size_t length);

  bool finished() const;  // every deflated byte handed over
  DeflateFailure failure() const;
  int failureCode() const;         // errno of a read error, zlib's code of a zlib error
  std::uint64_t inputSize() const;  // bytes of input read so far
  uLong crc() const;               // their CRC-32
  int workers() const;             // threads running: 0 when deflating on the caller's

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zipwork
