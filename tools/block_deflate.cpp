// Raw deflate of a file in independent blocks, on worker threads.
#include "block_deflate.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zipwork {
namespace {

constexpr std::size_t DictionarySize = 32 * 1024;  // deflate's window
constexpr std::size_t InputSize = DictionarySize;  // input read at a time, the dictionary first
constexpr std::size_t FlushMargin = 64;            // the sync flush's empty stored block, and more
constexpr int MemoryLevel = 8;
constexpr int LeastLazyLevel = 4;  // from this level on zlib hashes every string
constexpr std::uint64_t NoBlock = std::numeric_limits<std::uint64_t>::max();

// What a deflating thread works with.
struct Lane {
  z_stream stream{};
  std::unique_ptr<unsigned char[]> input;
  std::uint64_t follows = NoBlock;  // the block the stream goes on with, unprimed
};

// A block and what became of it.
struct Job {
  unsigned char* output = nullptr;
  std::size_t length = 0;  // input bytes: short in the last block alone
  uLong crc = 0;
  bool done = false;
  int result = Z_OK;  // Z_ERRNO after a read error
  int readError = 0;
  std::size_t produced = 0;
  std::size_t handed = 0;
};

}  // namespace

// Blocks are numbered from 0; block n lives in job n % jobs.size(), which
// a worker takes only once the block before it in the job was handed over.
struct BlockDeflater::State {
  DeflateInput input;
  bool goesOn = false;  // a stream may go on from one block to the next
  std::vector<Lane> lanes;
  int streamsOpen = 0;
  std::vector<Job> jobs;
  std::unique_ptr<unsigned char[]> outputs;  // each job's in turn
  std::size_t outputCapacity = 0;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable queued;    // for the workers: a job free, or stop
  std::condition_variable finished;  // for the handing thread: a block deflated
  std::atomic<bool> started = false;  // every worker that could be had is started
  std::uint64_t nextTake = 0;         // the block a worker takes next, once each took its first
  std::uint64_t nextOut = 0;         // the block being handed over
  std::uint64_t lastBlock = NoBlock;  // the first block known to end the input or to have failed
  bool stopping = false;
  bool streamEnded = false;
  DeflateFailure failure = DeflateFailure::None;
  int failureCode = 0;
  std::uint64_t size = 0;
  uLong crc = crc32(0, nullptr, 0);
};

namespace {

using State = BlockDeflater::State;

// Up to size bytes from offset on, fewer only at the end of the input.
std::ptrdiff_t readFully(State& s, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t count = 0;
  while (count < size) {
    std::ptrdiff_t got = s.input(buffer + count, size - count, offset + count);
    if (got < 0) return -1;
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(count);
}

// Feeds the block's input to zlib a buffer at a time; false on a read
// error or a zlib error, which the job then holds.
bool deflateInput(State& s, Lane& lane, Job& job, std::uint64_t offset) {
  while (job.length < DeflateBlockSize) {
    std::size_t wanted = std::min(InputSize, DeflateBlockSize - job.length);
    std::ptrdiff_t got = s.input(lane.input.get(), wanted, offset + job.length);
    if (got < 0) {
      job.result = Z_ERRNO;
      job.readError = errno;
      return false;
    }
    if (got == 0) break;
    auto count = static_cast<std::size_t>(got);
    job.crc = crc32(job.crc, lane.input.get(), static_cast<uInt>(count));
    job.length += count;
    lane.stream.next_in = lane.input.get();
    lane.stream.avail_in = static_cast<uInt>(count);
    // The output has room for the whole block: zlib takes all the input.
    int result = deflate(&lane.stream, Z_NO_FLUSH);
    if (result != Z_OK || lane.stream.avail_in != 0) {
      job.result = result == Z_OK ? Z_BUF_ERROR : result;
      return false;
    }
  }
  return true;
}

enum class Start { Ready, InputEnded, Failed };

// Readies the lane's stream for the block: reset and primed with the 32 KiB
// before it. When the input no longer holds them it has ended before the
// block, which then stands for no input.
// A stream that has just deflated the block before, ending it with a sync
// flush, goes on instead, at the levels (4 to 9) where zlib hashes every
// string it passes as priming does: it never matches further back than
// the 32 KiB, and the flush leaves no match pending, so the bytes are
// those of the primed stream (the tests hold the two ways to the same
// bytes) without hashing the dictionary again.
Start startBlock(State& s, Lane& lane, Job& job, std::uint64_t block) {
  bool goesOn = lane.follows == block;
  lane.follows = NoBlock;
  if (goesOn) return Start::Ready;
  job.result = deflateReset(&lane.stream);
  if (job.result != Z_OK) return Start::Failed;
  if (block == 0) return Start::Ready;
  std::ptrdiff_t got = readFully(s, lane.input.get(), DictionarySize, block * DeflateBlockSize - DictionarySize);
  if (got < 0) {
    job.result = Z_ERRNO;
    job.readError = errno;
    return Start::Failed;
  }
  if (got < static_cast<std::ptrdiff_t>(DictionarySize)) return Start::InputEnded;
  job.result = deflateSetDictionary(&lane.stream, lane.input.get(), static_cast<uInt>(DictionarySize));
  return job.result == Z_OK ? Start::Ready : Start::Failed;
}

// Ends the block: the last with the end of the stream, every other with a
// sync flush.
void finishBlock(State& s, Lane& lane, Job& job, std::uint64_t block) {
  z_stream& stream = lane.stream;
  bool last = job.length < DeflateBlockSize;
  int flushed = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  // A sync flush that filled the buffer may not be complete.
  bool complete = last ? flushed == Z_STREAM_END : flushed == Z_OK && stream.avail_out > 0;
  job.result = complete ? Z_OK : flushed < 0 ? flushed : Z_BUF_ERROR;
  job.produced = s.outputCapacity - stream.avail_out;
  if (!last && job.result == Z_OK && s.goesOn) lane.follows = block + 1;
}

void deflateBlock(State& s, Lane& lane, Job& job, std::uint64_t block) {
  job.length = job.produced = job.handed = 0;
  job.crc = crc32(0, nullptr, 0);
  job.result = Z_OK;
  lane.stream.next_out = job.output;
  lane.stream.avail_out = static_cast<uInt>(s.outputCapacity);
  Start start = startBlock(s, lane, job, block);
  if (start == Start::Failed) return;
  if (start == Start::Ready && !deflateInput(s, lane, job, block * DeflateBlockSize)) return;
  finishBlock(s, lane, job, block);
}

bool endsInput(const Job& job) { return job.length < DeflateBlockSize || job.result != Z_OK; }

// No block is taken past the one that ends the input, nor into a job
// whose block has not been handed over.
bool allTaken(const State& s) { return s.nextTake > s.lastBlock; }
bool canTake(const State& s) { return !allTaken(s) && s.nextTake < s.nextOut + s.jobs.size(); }

// A worker waits until all are started, then deflates the block of its
// lane's number: the first blocks are taken without the lock, which the
// workers would otherwise take one after the other as they wake. It
// leaves once every block is taken: its thread ends while the last blocks
// are still being handed over.
void work(State& s, Lane& lane, std::uint64_t block) {
  s.started.wait(false);
  std::unique_lock lock(s.mutex, std::defer_lock);
  for (;;) {
    Job& job = s.jobs[block % s.jobs.size()];
    deflateBlock(s, lane, job, block);
    lock.lock();
    job.done = true;
    if (endsInput(job) && block < s.lastBlock) {
      s.lastBlock = block;
      s.queued.notify_all();
    }
    if (block == s.nextOut) s.finished.notify_one();
    s.queued.wait(lock, [&s] { return s.stopping || allTaken(s) || canTake(s); });
    if (s.stopping || allTaken(s)) return;
    block = s.nextTake++;
    lock.unlock();
  }
}

void stopWorkers(State& s) {
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.queued.notify_all();
  for (auto& thread : s.threads) thread.join();
  s.threads.clear();
}

std::ptrdiff_t fail(State& s, DeflateFailure failure, int code) {
  stopWorkers(s);
  s.failure = failure;
  s.failureCode = code;
  return -1;
}

void allocate(State& s, int level, int threads) {
  s.lanes.resize(static_cast<std::size_t>(threads));
  for (; s.streamsOpen < threads; ++s.streamsOpen) {
    int result = deflateInit2(&s.lanes[s.streamsOpen].stream, level, Z_DEFLATED, -MAX_WBITS, MemoryLevel,
                              Z_DEFAULT_STRATEGY);
    if (result != Z_OK) throw std::bad_alloc();
  }
  s.outputCapacity = deflateBound(&s.lanes[0].stream, DeflateBlockSize) + FlushMargin;
  // As many blocks again may wait, deflated, for the one being handed over:
  // a slow block then seldom holds the others up.
  s.jobs.resize(threads > 1 ? static_cast<std::size_t>(2 * threads) : 1);
  // Not zeroed: pages the data never reaches stay untouched.
  for (auto& lane : s.lanes) lane.input = std::make_unique_for_overwrite<unsigned char[]>(InputSize);
  s.outputs = std::make_unique_for_overwrite<unsigned char[]>(s.jobs.size() * s.outputCapacity);
  for (std::size_t i = 0; i < s.jobs.size(); ++i) s.jobs[i].output = s.outputs.get() + i * s.outputCapacity;
}

// Threads that cannot be had leave fewer workers, or none. The workers
// wait until all are started: busy, they would slow the starting of the
// rest (their first pages against the next thread's stack).
void startWorkers(State& s, int threads) {
  if (threads < 2) return;
  try {
    for (auto& lane : s.lanes) s.threads.emplace_back(work, std::ref(s), std::ref(lane), s.threads.size());
  } catch (const std::system_error&) {
  }
  {
    std::lock_guard lock(s.mutex);
    s.nextTake = s.threads.size();
  }
  s.started = true;
  s.started.notify_all();
}

// The block being handed over, deflated: by a worker, or here.
Job& awaitNext(State& s) {
  Job& job = s.jobs[s.nextOut % s.jobs.size()];
  if (s.threads.empty()) {
    if (!job.done) deflateBlock(s, s.lanes[0], job, s.nextOut);
    job.done = true;
  } else {
    std::unique_lock lock(s.mutex);
    s.finished.wait(lock, [&job] { return job.done; });
  }
  return job;
}

// The block is handed over: its job is free for the block jobs.size() on.
void release(State& s, Job& job) {
  s.size += job.length;
  s.crc = crc32_combine(s.crc, job.crc, static_cast<z_off_t>(job.length));
  s.streamEnded = job.length < DeflateBlockSize;
  if (s.threads.empty()) {
    job.done = false;
    ++s.nextOut;
    return;
  }
  {
    std::lock_guard lock(s.mutex);
    job.done = false;
    ++s.nextOut;
  }
  s.queued.notify_one();
}

// Of pkzip's 16 MiB, what the program and its libraries leave for the
// threads and the members; what a thread takes at most.
constexpr std::uint64_t ThreadsMemory = 11 << 20;
constexpr std::uint64_t ThreadMemory = 560 << 10;

// A count from 1 on, or 0.
int threadsAsked(const char* text) {
  if (!text) return 0;
  std::string_view digits(text);
  int count = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size() || count < 1) return 0;
  return count;
}

// The system reads its list of online processors for each question (an
// open, a read and a close): asked once, for all the files of a run.
int onlineProcessors() {
  static const int online = static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
  return online;
}

}  // namespace

int deflateThreads() {
  int threads = threadsAsked(std::getenv("PKZIP_THREADS"));
  if (threads == 0) threads = onlineProcessors();
  return std::min(threads, MaxDeflateThreads);
}

int deflateRoom(std::uint64_t members, std::size_t memberBytes) {
  std::uint64_t taken = members * memberBytes;
  std::uint64_t room = taken < ThreadsMemory ? (ThreadsMemory - taken) / ThreadMemory : 0;
  return static_cast<int>(std::min<std::uint64_t>(room, MaxDeflateThreads * 2));
}

int deflateThreadsFor(std::uint64_t size, std::uint64_t members, std::size_t memberBytes) {
  std::uint64_t blocks = std::max<std::uint64_t>((size + DeflateBlockSize - 1) / DeflateBlockSize, 1);
  auto room = static_cast<std::uint64_t>(deflateRoom(members, memberBytes));
  std::uint64_t threads = std::min({static_cast<std::uint64_t>(deflateThreads()), blocks, room});
  return static_cast<int>(std::max<std::uint64_t>(threads, 1));
}

std::ptrdiff_t readFileAt(int file, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    ssize_t count = pread(file, buffer, size, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR) return count;
  }
}

DeflateInput fileInput(int file) {
  return [file](unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return readFileAt(file, buffer, size, offset);
  };
}

BlockDeflater::BlockDeflater(int level, int threads, DeflateInput input) : state_(std::make_unique<State>()) {
  state_->input = std::move(input);
  state_->goesOn = level >= LeastLazyLevel;
  threads = std::clamp(threads, 1, MaxDeflateThreads);
  try {
    allocate(*state_, level, threads);
  } catch (...) {
    for (int i = 0; i < state_->streamsOpen; ++i) deflateEnd(&state_->lanes[i].stream);
    throw;
  }
  startWorkers(*state_, threads);
}

BlockDeflater::~BlockDeflater() {
  stopWorkers(*state_);
  for (int i = 0; i < state_->streamsOpen; ++i) deflateEnd(&state_->lanes[i].stream);
}

void BlockDeflater::restart(DeflateInput input) {
  State& s = *state_;
  s.input = std::move(input);
  for (Job& job : s.jobs) job = Job{job.output};
  for (Lane& lane : s.lanes) lane.follows = NoBlock;
  s.nextTake = s.nextOut = 0;
  s.lastBlock = NoBlock;
  s.stopping = false;
  s.streamEnded = false;
  s.failure = DeflateFailure::None;
  s.failureCode = 0;
  s.size = 0;
  s.crc = crc32(0, nullptr, 0);
}

std::ptrdiff_t BlockDeflater::read(unsigned char* data, std::size_t length) {
  State& s = *state_;
  if (s.failure != DeflateFailure::None) return -1;
  std::size_t copied = 0;
  while (copied < length && !s.streamEnded) {
    Job& job = awaitNext(s);
    if (job.result == Z_ERRNO) return fail(s, DeflateFailure::Read, job.readError);
    if (job.result != Z_OK) return fail(s, DeflateFailure::Zlib, job.result);
    std::size_t count = std::min(length - copied, job.produced - job.handed);
    std::memcpy(data + copied, job.output + job.handed, count);
    job.handed += count;
    copied += count;
    if (job.handed == job.produced) release(s, job);
  }
  return static_cast<std::ptrdiff_t>(copied);
}

bool BlockDeflater::nextReady() const {
  State& s = *state_;
  if (s.threads.empty() || s.streamEnded || s.failure != DeflateFailure::None) return true;
  std::lock_guard lock(s.mutex);
  return s.jobs[s.nextOut % s.jobs.size()].done;
}

bool BlockDeflater::finished() const { return state_->streamEnded; }
DeflateFailure BlockDeflater::failure() const { return state_->failure; }
int BlockDeflater::failureCode() const { return state_->failureCode; }
std::uint64_t BlockDeflater::inputSize() const { return state_->size; }
uLong BlockDeflater::crc() const { return state_->crc; }
int BlockDeflater::workers() const { return static_cast<int>(state_->threads.size()); }

}  // namespace zipwork
