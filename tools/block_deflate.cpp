// Raw deflate of a stream in independent blocks, on worker threads.
#include "block_deflate.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zipwork {
namespace {

constexpr std::size_t DictionarySize = 32 * 1024;  // deflate's window
constexpr std::size_t FlushMargin = 64;            // the sync flush's empty stored block, and more
constexpr int MemoryLevel = 8;

// A block and what became of it. The input holds the dictionary first.
struct Job {
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<unsigned char[]> output;
  std::size_t dictionary = 0;
  std::size_t length = 0;
  bool last = false;
  bool done = false;
  int result = Z_OK;
  std::size_t produced = 0;
  std::size_t handed = 0;
};

}  // namespace

// Blocks are numbered from 0; block n lives in job n % jobs.size(). The
// reading thread alone writes a job's input, and only once the block that
// had the job before has been handed over.
struct BlockDeflater::State {
  DeflateInput input;
  std::unique_ptr<z_stream[]> streams;
  int streamsOpen = 0;
  std::vector<Job> jobs;
  std::size_t outputCapacity = 0;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable queued;    // for the workers: a block to take, or stop
  std::condition_variable finished;  // for the reading thread: a block deflated
  std::uint64_t nextRead = 0;        // the block to read next
  std::uint64_t nextTake = 0;        // the block a worker takes next
  std::uint64_t nextOut = 0;         // the block being handed over
  bool stopping = false;
  bool inputEnded = false;
  bool streamEnded = false;
  DeflateFailure failure = DeflateFailure::None;
  int failureCode = 0;
  std::uint64_t size = 0;
  uLong crc = crc32(0, nullptr, 0);
};

namespace {

using State = BlockDeflater::State;

void deflateJob(Job& job, z_stream& stream, std::size_t capacity) {
  int result = deflateReset(&stream);
  if (result == Z_OK && job.dictionary > 0)
    result = deflateSetDictionary(&stream, job.input.get(), static_cast<uInt>(job.dictionary));
  if (result == Z_OK) {
    stream.next_in = job.input.get() + job.dictionary;
    stream.avail_in = static_cast<uInt>(job.length);
    stream.next_out = job.output.get();
    stream.avail_out = static_cast<uInt>(capacity);
    int flushed = deflate(&stream, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush that filled the buffer may not be complete.
    bool complete = job.last ? flushed == Z_STREAM_END : flushed == Z_OK && stream.avail_out > 0;
    result = complete ? Z_OK : flushed < 0 ? flushed : Z_BUF_ERROR;
    job.produced = capacity - stream.avail_out;
  }
  job.result = result;
}

void work(State& s, z_stream& stream) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.queued.wait(lock, [&s] { return s.stopping || s.nextTake < s.nextRead; });
    if (s.stopping) return;
    Job& job = s.jobs[s.nextTake++ % s.jobs.size()];
    lock.unlock();
    deflateJob(job, stream, s.outputCapacity);
    lock.lock();
    job.done = true;
    s.finished.notify_one();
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

void allocate(State& s, int level, int workers) {
  int streams = std::max(workers, 1);
  s.streams = std::make_unique<z_stream[]>(streams);
  for (; s.streamsOpen < streams; ++s.streamsOpen) {
    int result = deflateInit2(&s.streams[s.streamsOpen], level, Z_DEFLATED, -MAX_WBITS, MemoryLevel,
                              Z_DEFAULT_STRATEGY);
    if (result != Z_OK) throw std::bad_alloc();
  }
  s.outputCapacity = deflateBound(&s.streams[0], DeflateBlockSize) + FlushMargin;
  s.jobs.resize(workers > 0 ? workers + 2 : 1);
  // Not zeroed: pages the data never reaches stay untouched.
  for (auto& job : s.jobs) {
    job.input = std::make_unique_for_overwrite<unsigned char[]>(DictionarySize + DeflateBlockSize);
    job.output = std::make_unique_for_overwrite<unsigned char[]>(s.outputCapacity);
  }
}

// Threads that cannot be had leave fewer workers, or none.
void startWorkers(State& s, int workers) {
  try {
    for (int i = 0; i < workers; ++i) s.threads.emplace_back(work, std::ref(s), std::ref(s.streams[i]));
  } catch (const std::system_error&) {
  }
}

// Fills the block's input until it is full or the input ends.
bool readInput(State& s, Job& job) {
  unsigned char* block = job.input.get() + job.dictionary;
  job.length = 0;
  while (job.length < DeflateBlockSize) {
    std::ptrdiff_t count = s.input(block + job.length, DeflateBlockSize - job.length);
    if (count < 0) return false;
    if (count == 0) break;
    job.length += static_cast<std::size_t>(count);
  }
  return true;
}

// Reads the next block, primed with the end of the one before, and queues
// it, or deflates it here when there are no workers.
bool readBlock(State& s) {
  Job& job = s.jobs[s.nextRead % s.jobs.size()];
  if (s.nextRead > 0) {
    // Only the last block is short, and nothing follows it. Without
    // workers the previous block is in the same job: its end comes first.
    const Job& previous = s.jobs[(s.nextRead - 1) % s.jobs.size()];
    std::memcpy(job.input.get(), previous.input.get() + previous.dictionary + previous.length - DictionarySize,
                DictionarySize);
  }
  job.dictionary = s.nextRead > 0 ? DictionarySize : 0;
  if (!readInput(s, job)) return false;
  s.crc = crc32(s.crc, job.input.get() + job.dictionary, static_cast<uInt>(job.length));
  s.size += job.length;
  job.last = job.length < DeflateBlockSize;
  s.inputEnded = job.last;
  job.produced = job.handed = 0;
  job.done = false;
  if (s.threads.empty()) {
    deflateJob(job, s.streams[0], s.outputCapacity);
    job.done = true;
    ++s.nextRead;
    return true;
  }
  {
    std::lock_guard lock(s.mutex);
    ++s.nextRead;
  }
  s.queued.notify_one();
  return true;
}

// Keeps every job busy: without workers, one block at a time.
bool fillJobs(State& s) {
  std::uint64_t inFlight = s.threads.empty() ? 1 : s.jobs.size();
  while (!s.inputEnded && s.nextRead - s.nextOut < inFlight)
    if (!readBlock(s)) return false;
  return true;
}

Job& awaitNext(State& s) {
  Job& job = s.jobs[s.nextOut % s.jobs.size()];
  if (!s.threads.empty()) {
    std::unique_lock lock(s.mutex);
    s.finished.wait(lock, [&job] { return job.done; });
  }
  return job;
}

}  // namespace

int deflateWorkersFor(std::uint64_t size) {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (size <= DeflateBlockSize || cores <= 1) return 0;
  return std::min(cores - 1, MaxDeflateWorkers);
}

BlockDeflater::BlockDeflater(int level, int workers, DeflateInput input) : state_(std::make_unique<State>()) {
  state_->input = std::move(input);
  workers = std::clamp(workers, 0, MaxDeflateWorkers);
  try {
    allocate(*state_, level, workers);
  } catch (...) {
    for (int i = 0; i < state_->streamsOpen; ++i) deflateEnd(&state_->streams[i]);
    throw;
  }
  startWorkers(*state_, workers);
}

BlockDeflater::~BlockDeflater() {
  stopWorkers(*state_);
  for (int i = 0; i < state_->streamsOpen; ++i) deflateEnd(&state_->streams[i]);
}

std::ptrdiff_t BlockDeflater::read(unsigned char* data, std::size_t length) {
  State& s = *state_;
  if (s.failure != DeflateFailure::None) return -1;
  std::size_t copied = 0;
  while (copied < length && !s.streamEnded) {
    if (!fillJobs(s)) return fail(s, DeflateFailure::Read, errno);
    Job& job = awaitNext(s);
    if (job.result != Z_OK) return fail(s, DeflateFailure::Zlib, job.result);
    std::size_t count = std::min(length - copied, job.produced - job.handed);
    std::memcpy(data + copied, job.output.get() + job.handed, count);
    job.handed += count;
    copied += count;
    if (job.handed == job.produced) {
      s.streamEnded = job.last;
      ++s.nextOut;
    }
  }
  return static_cast<std::ptrdiff_t>(copied);
}

bool BlockDeflater::finished() const { return state_->streamEnded; }
DeflateFailure BlockDeflater::failure() const { return state_->failure; }
int BlockDeflater::failureCode() const { return state_->failureCode; }
std::uint64_t BlockDeflater::inputSize() const { return state_->size; }
uLong BlockDeflater::crc() const { return state_->crc; }
int BlockDeflater::workers() const { return static_cast<int>(state_->threads.size()); }

}  // namespace zipwork
