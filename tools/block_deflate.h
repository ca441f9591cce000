// Raw deflate of a file in independent blocks, on worker threads.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zipwork {

// The input is cut into blocks of this size. Only these boundaries decide
// the deflated bytes, never the number of threads or their timing.
constexpr std::size_t DeflateBlockSize = 128 * 1024;

// Each deflating thread holds zlib's state (262 KiB at the default memory
// level, which the archive's size needs), a 32 KiB input buffer and the
// output of two blocks: about 340 KiB on packet text, 560 KiB on data that
// does not compress. With the 5 MiB of the program and its shared
// libraries (the C++ runtime among them), this many keep pkzip within
// 16 MiB on any input.
constexpr int MaxDeflateThreads = 20;

// Reads up to size bytes of the input from offset on into buffer and gives
// their count, 0 at the end of the input, -1 on a read error with errno
// set. Called from several threads at once.
using DeflateInput = std::function<std::ptrdiff_t(unsigned char* buffer, std::size_t size, std::uint64_t offset)>;

// Up to size bytes of the open file from offset on (pread, interrupted
// reads retried: the handle's offset stays), as DeflateInput gives them.
std::ptrdiff_t readFileAt(int file, unsigned char* buffer, std::size_t size, std::uint64_t offset);
// The open file as a deflater's input.
DeflateInput fileInput(int file);

enum class DeflateFailure { None, Read, Zlib };

// Threads to deflate on: one for each online processor, or the number
// PKZIP_THREADS gives (for tests and benchmarks); 1 to MaxDeflateThreads.
int deflateThreads();

// What libzip and the member's source hold for each member of an archive
// being changed, until it is written: the thread memory above shares the
// 16 MiB with them.
constexpr std::size_t MemberBytes = 640;

// Of those, the ones worth starting for input of the size (no more than it
// has blocks) that fit, at 560 KiB each, in what an archive of this many
// members leaves of the 16 MiB; at least one. 16,384 index files leave
// room for one thread, the usual hundred for all.
// memberBytes: what each member takes, MemberBytes through libzip; pkzip's
// own writer keeps less.
int deflateThreadsFor(std::uint64_t size, std::uint64_t members = 0, std::size_t memberBytes = MemberBytes);
// How many threads' memory an archive of this many members leaves (0 and
// more): what deflateThreadsFor takes the threads out of.
int deflateRoom(std::uint64_t members, std::size_t memberBytes);

// One raw deflate stream of all the input. Each block is deflated on its
// own, primed with the 32 KiB of input before it; every block but the last
// ends with a sync flush, so the deflated blocks concatenate into one
// stream. A thread reads its block itself and takes its CRC-32; the blocks
// are handed over in order, at most twice as many as threads in flight. All
// memory is taken when the deflater is made, in the calling thread.
class BlockDeflater {
 public:
  // level 1 to 9; threads 1 to MaxDeflateThreads. With one thread, or when
  // no thread can be started, the blocks are deflated on the thread that
  // calls read(), to the same bytes.
  // Throws std::bad_alloc when memory or zlib's state cannot be had.
  BlockDeflater(int level, int threads, DeflateInput input);
  // Stops and joins the workers wherever the stream is.
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Begins a new input, from its first block, with the memory and zlib's
  // state of this deflater: for a file after another, a deflater of one
  // thread costs no set-up then. Only for a deflater without workers; to
  // the same bytes as a new one.
  void restart(DeflateInput input);

  // Copies the next deflated bytes, at most length, into data and gives
  // their count: 0 once all are handed over, -1 on a failure. A failure
  // stops the workers and is final.
  std::ptrdiff_t read(unsigned char* data, std::size_t length);

  // The next deflated bytes are there: read() would not wait for a worker.
  bool nextReady() const;
  bool finished() const;  // every deflated byte handed over
  DeflateFailure failure() const;
  int failureCode() const;          // errno of a read error, zlib's code of a zlib error
  std::uint64_t inputSize() const;  // bytes of input in the blocks handed over
  uLong crc() const;                // their CRC-32
  int workers() const;              // threads running: 0 when deflating on the caller's

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zipwork
