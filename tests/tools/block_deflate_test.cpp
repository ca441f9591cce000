#include "block_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <string>

#include "tools/zip_fixture.h"

namespace {

using zip_fixture::sampleBytes;
using zip_fixture::sampleText;
using zipwork::BlockDeflater;
using zipwork::DeflateBlockSize;
using zipwork::DeflateFailure;

constexpr std::size_t Unlimited = std::string::npos;

// Input from a string, at most chunk bytes a call; from failAt on, a read error.
zipwork::DeflateInput inputOf(const std::string& data, std::size_t chunk = Unlimited, std::size_t failAt = Unlimited) {
  auto offset = std::make_shared<std::size_t>(0);
  return [&data, chunk, failAt, offset](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
    if (*offset >= failAt) {
      errno = EIO;
      return -1;
    }
    std::size_t count = std::min({size, chunk, data.size() - *offset});
    data.copy(reinterpret_cast<char*>(buffer), count, *offset);
    *offset += count;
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

std::string deflateAll(const std::string& data, int workers, int level = 6) {
  BlockDeflater deflater(level, workers, inputOf(data));
  return readAll(deflater);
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

// Neither the number of workers nor how the input and output come in
// pieces may change a byte of the stream.
TEST(BlockDeflater, SameStreamWhateverTheWorkersAndPieces) {
  const std::string data = sampleText(10 * DeflateBlockSize + 777);
  const std::string reference = deflateAll(data, 0);
  EXPECT_TRUE(inflateRaw(reference) == data);
  struct Case {
    int workers;
    std::size_t inputChunk;
    std::size_t outputPiece;
  };
  const Case cases[] = {{0, 1000, 1}, {1, Unlimited, 8192}, {2, 4099, 3}, {3, 65536, 8192}, {4, Unlimited, 1 << 20}};
  for (auto& c : cases) {
    BlockDeflater deflater(6, c.workers, inputOf(data, c.inputChunk));
    EXPECT_EQ(deflater.workers(), c.workers);
    EXPECT_TRUE(readAll(deflater, c.outputPiece) == reference) << c.workers << " workers";
    EXPECT_EQ(deflater.inputSize(), data.size());
    EXPECT_EQ(deflater.crc(), crcOf(data));
  }
}

TEST(BlockDeflater, EveryLevelAndSizeAroundTheBlocksInflatesBack) {
  const std::size_t sizes[] = {0, 1, DeflateBlockSize - 1, DeflateBlockSize, DeflateBlockSize + 1,
                               2 * DeflateBlockSize, 3 * DeflateBlockSize + 5};
  for (int level : {1, 6, 9})
    for (std::size_t size : sizes) {
      const std::string data = sampleText(size, static_cast<unsigned>(size));
      const std::string deflated = deflateAll(data, 3, level);
      EXPECT_TRUE(inflateRaw(deflated) == data) << size << " bytes at level " << level;
      EXPECT_TRUE(deflateAll(data, 0, level) == deflated) << size << " bytes at level " << level;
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
  const std::string data = sampleText(12 * DeflateBlockSize);
  for (int workers : {0, 4}) {
    BlockDeflater deflater(6, workers, inputOf(data, Unlimited, 5 * DeflateBlockSize + 100));
    unsigned char buffer[8192];
    std::ptrdiff_t count;
    while ((count = deflater.read(buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(count, -1) << workers << " workers";
    EXPECT_EQ(deflater.failure(), DeflateFailure::Read);
    EXPECT_EQ(deflater.failureCode(), EIO);
    EXPECT_EQ(deflater.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(deflater.workers(), 0) << "the workers are stopped";
  }
}

// Left after a few bytes, the deflater still stops its workers when it goes.
TEST(BlockDeflater, AbandonedMidwayStopsItsWorkers) {
  const std::string data = sampleText(20 * DeflateBlockSize);
  const std::string reference = deflateAll(data, 0);
  std::string start(1000, '\0');
  {
    BlockDeflater deflater(6, 4, inputOf(data));
    ASSERT_EQ(deflater.read(reinterpret_cast<unsigned char*>(start.data()), start.size()), 1000);
  }
  EXPECT_EQ(start, reference.substr(0, 1000));
}

}  // namespace
