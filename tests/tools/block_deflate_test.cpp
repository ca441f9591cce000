#include "block_deflate.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "tools/zip_fixture.h"

namespace {

using zip_fixture::sampleBytes;
using zip_fixture::sampleText;
using zipwork::BlockDeflater;
using zipwork::DeflateBlockSize;
using zipwork::DeflateFailure;
using zipwork::MaxDeflateThreads;

constexpr std::size_t Unlimited = std::string::npos;
constexpr std::size_t DictionarySize = 32 * 1024;

// Input from a string, at most chunk bytes a call; a read that reaches
// failAt fails.
zipwork::DeflateInput inputOf(const std::string& data, std::size_t chunk = Unlimited, std::size_t failAt = Unlimited) {
  return [&data, chunk, failAt](unsigned char* buffer, std::size_t size, std::uint64_t offset) -> std::ptrdiff_t {
    std::size_t count = offset >= data.size() ? 0 : std::min({size, chunk, data.size() - offset});
    if (offset + count >= failAt) {
      errno = EIO;
      return -1;
    }
    if (count > 0) data.copy(reinterpret_cast<char*>(buffer), count, offset);
    return static_cast<std::ptrdiff_t>(count);
  };
}

// Everything the deflater hands over, taken in pieces of at most piece bytes.
std::string readAll(BlockDeflater& deflater, std::size_t piece = 8192) {
  std::string out;
  std::string buffer(piece, '\0');
  for (std::ptrdiff_t count; (count = deflater.read(reinterpret_cast<unsigned char*>(buffer.data()), piece)) > 0;)
    out.append(buffer, 0, static_cast<std::size_t>(count));
  EXPECT_EQ(deflater.failure(), DeflateFailure::None);
  EXPECT_TRUE(deflater.finished());
  return out;
}

std::string deflateAll(const std::string& data, int threads, int level = 6) {
  BlockDeflater deflater(level, threads, inputOf(data));
  return readAll(deflater);
}

// The stream the blocks stand for, made with zlib alone: each block by a
// fresh stream primed with the 32 KiB before it, all of it in one call,
// a sync flush after every block but the last.
std::string blockStream(const std::string& data, int level) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::string buffer(2 * DeflateBlockSize, '\0');
  for (std::size_t offset = 0;; offset += DeflateBlockSize) {
    std::size_t length = std::min(DeflateBlockSize, data.size() - offset);
    bool last = length < DeflateBlockSize;
    deflateReset(&stream);
    if (offset > 0)
      deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(data.data() + offset - DictionarySize),
                           DictionarySize);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    EXPECT_EQ(deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    out.append(buffer, 0, buffer.size() - stream.avail_out);
    if (last) break;
  }
  deflateEnd(&stream);
  return out;
}

// The data a raw deflate stream stands for; a broken stream fails the test.
std::string inflateRaw(const std::string& deflated) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  std::string out;
  int result = Z_OK;
  while (result == Z_OK) {
    unsigned char buffer[65536];
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&stream);
  return out;
}

uLong crcOf(const std::string& data) {
  return crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
}

// PKZIP_THREADS set (or removed) while the object lives.
class ThreadsVariable {
 public:
  explicit ThreadsVariable(const char* value) {
    if (const char* old = std::getenv("PKZIP_THREADS")) old_ = old;
    if (value)
      setenv("PKZIP_THREADS", value, 1);
    else
      unsetenv("PKZIP_THREADS");
  }
  ~ThreadsVariable() {
    if (old_)
      setenv("PKZIP_THREADS", old_->c_str(), 1);
    else
      unsetenv("PKZIP_THREADS");
  }
  ThreadsVariable(const ThreadsVariable&) = delete;
  ThreadsVariable& operator=(const ThreadsVariable&) = delete;

 private:
  std::optional<std::string> old_;
};

// Neither the number of threads nor how the input and output come in
// pieces may change a byte of the stream the blocks stand for.
TEST(BlockDeflater, SameStreamWhateverTheThreadsAndPieces) {
  const std::string data = sampleText(40 * DeflateBlockSize + 777);
  const std::string reference = blockStream(data, 6);
  EXPECT_TRUE(inflateRaw(reference) == data);
  struct Case {
    int threads;
    std::size_t inputChunk;
    std::size_t outputPiece;
  };
  const Case cases[] = {{1, 1000, 1},        {1, Unlimited, 8192},         {2, 4099, 3},
                        {3, 65536, 8192},    {7, Unlimited, 1 << 20},      {16, 7777, 8192},
                        {MaxDeflateThreads, Unlimited, 100}, {MaxDeflateThreads, 32768, 1 << 20}};
  for (auto& c : cases) {
    BlockDeflater deflater(6, c.threads, inputOf(data, c.inputChunk));
    EXPECT_EQ(deflater.workers(), c.threads > 1 ? c.threads : 0);
    EXPECT_TRUE(readAll(deflater, c.outputPiece) == reference) << c.threads << " threads";
    EXPECT_EQ(deflater.inputSize(), data.size());
    EXPECT_EQ(deflater.crc(), crcOf(data));
  }
}

// Data that does not compress, and data that compresses to almost nothing,
// come out as the blocks stand for them, at every level.
TEST(BlockDeflater, EveryLevelAndSizeAroundTheBlocksGivesTheBlockStream) {
  const std::size_t sizes[] = {0, 1, DeflateBlockSize - 1, DeflateBlockSize, DeflateBlockSize + 1,
                               2 * DeflateBlockSize, 3 * DeflateBlockSize + 5};
  for (int level : {1, 3, 4, 6, 9})
    for (std::size_t size : sizes)
      for (const std::string& data : {sampleText(size, static_cast<unsigned>(size)), sampleBytes(size, 3),
                                      std::string(size, 'x')}) {
        const std::string reference = blockStream(data, level);
        EXPECT_TRUE(inflateRaw(reference) == data) << size << " bytes at level " << level;
        for (int threads : {1, 3})
          EXPECT_TRUE(deflateAll(data, threads, level) == reference)
              << size << " bytes at level " << level << " on " << threads << " threads";
      }
}

// A block that repeats what ends the block before costs almost nothing.
TEST(BlockDeflater, EachBlockIsPrimedWithTheInputBeforeIt) {
  const std::string chunk = sampleBytes(16 * 1024);
  std::string data;
  while (data.size() < 8 * DeflateBlockSize) data += chunk;
  const std::string deflated = deflateAll(data, 2);
  EXPECT_TRUE(inflateRaw(deflated) == data);
  EXPECT_LT(deflated.size(), 2 * chunk.size());
}

TEST(BlockDeflater, ReadErrorIsReportedAndFinal) {
  const std::string data = sampleText(30 * DeflateBlockSize);
  for (int threads : {1, 4, MaxDeflateThreads}) {
    BlockDeflater deflater(6, threads, inputOf(data, Unlimited, 5 * DeflateBlockSize + 100));
    unsigned char buffer[8192];
    std::ptrdiff_t count;
    std::size_t handed = 0;
    while ((count = deflater.read(buffer, sizeof buffer)) > 0) handed += static_cast<std::size_t>(count);
    EXPECT_EQ(count, -1) << threads << " threads";
    EXPECT_EQ(deflater.failure(), DeflateFailure::Read);
    EXPECT_EQ(deflater.failureCode(), EIO);
    EXPECT_EQ(deflater.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(deflater.workers(), 0) << "the workers are stopped";
    EXPECT_FALSE(deflater.finished());
    EXPECT_EQ(deflater.inputSize(), 5 * DeflateBlockSize) << "the blocks before the error were handed over";
    EXPECT_GT(handed, 0u);
  }
}

// Left after a few bytes, the deflater still stops its workers when it goes.
// One deflater for file after file, a failed one among them: each stream
// as a new deflater makes it.
TEST(BlockDeflater, RestartedGivesWhatANewOneGives) {
  const std::string inputs[] = {sampleText(5000, 1), "", sampleText(DeflateBlockSize * 3 + 17, 2), "x",
                                sampleBytes(DeflateBlockSize, 3)};
  for (int level : {1, 6, 9}) {
    BlockDeflater deflater(level, 1, inputOf(inputs[0]));
    EXPECT_EQ(readAll(deflater), deflateAll(inputs[0], 1, level));
    deflater.restart(inputOf(inputs[2], Unlimited, DeflateBlockSize + 5));
    unsigned char buffer[4096];
    while (deflater.read(buffer, sizeof buffer) > 0) {
    }
    EXPECT_EQ(deflater.failure(), DeflateFailure::Read);
    for (const std::string& input : inputs) {
      deflater.restart(inputOf(input));
      EXPECT_EQ(readAll(deflater), deflateAll(input, 1, level)) << input.size() << " at level " << level;
      EXPECT_EQ(deflater.inputSize(), input.size());
      EXPECT_EQ(deflater.crc(), crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    }
  }
}

TEST(BlockDeflater, AbandonedMidwayStopsItsWorkers) {
  const std::string data = sampleText(60 * DeflateBlockSize);
  const std::string reference = blockStream(data, 6);
  for (int threads : {4, MaxDeflateThreads}) {
    std::string start(1000, '\0');
    {
      BlockDeflater deflater(6, threads, inputOf(data));
      ASSERT_EQ(deflater.read(reinterpret_cast<unsigned char*>(start.data()), start.size()), 1000);
    }
    EXPECT_EQ(start, reference.substr(0, 1000));
  }
}

// One thread for each online processor unless PKZIP_THREADS gives a count,
// never more than the most the memory allows.
TEST(DeflateThreads, OnlineProcessorsOrTheVariable) {
  const int online = std::clamp(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), 1, MaxDeflateThreads);
  struct Case {
    const char* value;
    int threads;
  };
  const Case cases[] = {{nullptr, online}, {"1", 1},     {"3", 3},      {"22", std::min(22, MaxDeflateThreads)},
                        {"64", MaxDeflateThreads},        {"0", online}, {"-2", online},
                        {"", online},    {"four", online}, {"4x", online}, {"99999999999999", online}};
  for (auto& c : cases) {
    ThreadsVariable variable(c.value);
    EXPECT_EQ(zipwork::deflateThreads(), c.threads) << (c.value ? c.value : "unset");
  }
}

// No more threads than the input has blocks.
TEST(DeflateThreads, NoMoreThanTheBlocks) {
  ThreadsVariable variable("8");
  struct Case {
    std::uint64_t size;
    int threads;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {DeflateBlockSize, 1}, {DeflateBlockSize + 1, 2},
                        {5 * DeflateBlockSize, 5}, {8 * DeflateBlockSize + 1, 8}, {std::uint64_t{1} << 40, 8}};
  for (auto& c : cases) EXPECT_EQ(zipwork::deflateThreadsFor(c.size), c.threads) << c.size;
}

// An archive of many members leaves memory for fewer threads, never none.
TEST(DeflateThreads, FewerBesideManyMembers) {
  ThreadsVariable variable("8");
  struct Case {
    std::uint64_t members;
    int threads;
  };
  const Case cases[] = {{0, 8}, {100, 8}, {12'000, 6}, {16'384, 1}, {65'536, 1}, {std::uint64_t{1} << 40, 1}};
  for (auto& c : cases) EXPECT_EQ(zipwork::deflateThreadsFor(std::uint64_t{1} << 30, c.members), c.threads) << c.members;
}

}  // namespace
