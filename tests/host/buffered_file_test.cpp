// The program's own buffered files: reads, seeks and writes against a plain
// model of the file, across the buffer's boundaries and through the
// system's short reads and failed writes.
#include "host/buffered_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using host::BufferedFile;
using host::ReadStop;
using testing_support::TempDir;

// Larger than any buffer the type would choose, so that every test crosses
// buffer boundaries many times.
constexpr std::size_t FileSize = 1 << 20;

// Deterministic bytes, with the delimiter 0xE3 at irregular distances.
std::string sampleBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    unsigned value = state >> 16;
    c = static_cast<char>(value % 97 == 0 ? 0xE3 : value & 0xFF);
  }
  return bytes;
}

// Every read from the system for a file, by position.
std::vector<std::int64_t> systemReads;
void recordRead(const BufferedFile&, std::int64_t position) { systemReads.push_back(position); }

class BufferedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    systemReads.clear();
    BufferedFile::observeReads(recordRead);
  }
  void TearDown() override { BufferedFile::observeReads(nullptr); }

  // A file holding `bytes`, open for reading.
  void openWith(BufferedFile& file, const std::string& bytes) {
    dir.write("data", bytes);
    ASSERT_TRUE(file.open(dir.file("data"), BufferedFile::Mode::Read));
  }

  TempDir dir;
};

TEST_F(BufferedFileTest, ReadsOfEverySizeGiveTheFileAcrossBufferBoundaries) {
  const std::string bytes = sampleBytes(FileSize);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{128}, std::size_t{4095},
                            std::size_t{65537}, std::size_t{300000}}) {
    BufferedFile file;
    openWith(file, bytes);
    std::string got;
    std::vector<char> buffer(piece);
    std::size_t n;
    while ((n = file.read(buffer.data(), piece)) > 0) {
      got.append(buffer.data(), n);
      ASSERT_EQ(file.tell(), static_cast<std::int64_t>(got.size()));
      if (n < piece) break;
    }
    EXPECT_TRUE(got == bytes) << piece;
    EXPECT_EQ(file.read(buffer.data(), piece), 0u) << piece;
    EXPECT_EQ(file.readByte(), -1);
    EXPECT_EQ(file.peekByte(), -1);
  }
}

TEST_F(BufferedFileTest, BytesPeekedAndReadOneByOneGiveTheFile) {
  const std::string bytes = sampleBytes(FileSize / 4);
  BufferedFile file;
  openWith(file, bytes);
  std::string got;
  for (int c; (c = file.peekByte()) >= 0;) {
    ASSERT_EQ(file.readByte(), c);
    got += static_cast<char>(c);
  }
  EXPECT_TRUE(got == bytes);
  // The file is read straight through, each byte once.
  ASSERT_FALSE(systemReads.empty());
  for (std::size_t i = 1; i < systemReads.size(); ++i) EXPECT_GT(systemReads[i], systemReads[i - 1]);
}

TEST_F(BufferedFileTest, ReadUntilStopsAtTheDelimiterTheLimitOrTheEnd) {
  const std::string bytes = sampleBytes(FileSize);
  for (std::size_t limit : {std::size_t{1}, std::size_t{50}, std::size_t{256}, std::size_t{100000}}) {
    BufferedFile file;
    openWith(file, bytes);
    std::size_t at = 0;
    std::vector<char> line(limit);
    for (;;) {
      ReadStop stop;
      std::size_t n = file.readUntil(0xE3, line.data(), limit, stop);
      std::size_t end = bytes.find('\xE3', at);
      if (end == std::string::npos) end = bytes.size();
      std::size_t expected = std::min(limit, end - at);
      ASSERT_EQ(n, expected) << limit << " at " << at;
      ASSERT_EQ(std::string(line.data(), n), bytes.substr(at, n)) << limit << " at " << at;
      at += n;
      if (stop == ReadStop::End) {
        EXPECT_EQ(at, bytes.size());
        break;
      }
      if (stop == ReadStop::Delimiter) {
        ASSERT_EQ(at, end) << limit;
        ++at;
      } else {
        ASSERT_EQ(n, limit);
      }
      ASSERT_EQ(file.tell(), static_cast<std::int64_t>(at));
    }
  }
}

TEST_F(BufferedFileTest, SeeksIntoTheBufferReadNothingAgain) {
  const std::string bytes = sampleBytes(FileSize);
  BufferedFile file;
  openWith(file, bytes);
  char c;
  ASSERT_EQ(file.read(&c, 1), 1u);
  ASSERT_EQ(systemReads.size(), 1u);
  std::vector<char> part(1000);
  ASSERT_EQ(file.read(part.data(), part.size()), part.size());
  // Back to the start, forward again, to where it stands: all in the buffer.
  for (std::int64_t position : {0, 500, 1001, 1001, 200}) {
    ASSERT_TRUE(file.seek(position));
    EXPECT_EQ(file.tell(), position);
    EXPECT_EQ(file.readByte(), static_cast<unsigned char>(bytes[static_cast<std::size_t>(position)])) << position;
  }
  EXPECT_EQ(systemReads.size(), 1u);
}

TEST_F(BufferedFileTest, SeeksOutsideTheBufferReadWhereTheyLead) {
  const std::string bytes = sampleBytes(FileSize);
  BufferedFile file;
  openWith(file, bytes);
  for (std::int64_t position : {std::int64_t{700000}, std::int64_t{3}, static_cast<std::int64_t>(FileSize - 1)}) {
    systemReads.clear();
    ASSERT_TRUE(file.seek(position));
    EXPECT_EQ(file.readByte(), static_cast<unsigned char>(bytes[static_cast<std::size_t>(position)])) << position;
    EXPECT_EQ(systemReads, std::vector<std::int64_t>{position});
  }
  ASSERT_TRUE(file.seek(FileSize + 10));
  EXPECT_EQ(file.readByte(), -1);
  EXPECT_FALSE(file.seek(-1));
  EXPECT_EQ(file.tell(), static_cast<std::int64_t>(FileSize + 10));
  ASSERT_TRUE(file.seek(0));
  EXPECT_EQ(file.readByte(), static_cast<unsigned char>(bytes[0]));
}

// A pipe gives its bytes as they come, in pieces: reads go on until they
// have all they asked for or the end.
TEST_F(BufferedFileTest, ShortReadsFromThePipeAreJoined) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string first = "first part\xE3" "of a line";
  const std::string second = " that ends later\xE3" "and the rest";
  ASSERT_EQ(::write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (char c : second) {
      ASSERT_EQ(::write(ends[1], &c, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(ends[1]);
  });
  BufferedFile file;
  file.adopt(ends[0]);
  char word[5];
  ASSERT_EQ(file.read(word, 5), 5u);
  EXPECT_EQ(std::string(word, 5), "first");
  ReadStop stop;
  char line[64];
  std::size_t n = file.readUntil(0xE3, line, sizeof line, stop);
  EXPECT_EQ(stop, ReadStop::Delimiter);
  EXPECT_EQ(std::string(line, n), " part");
  n = file.readUntil(0xE3, line, sizeof line, stop);
  EXPECT_EQ(stop, ReadStop::Delimiter);
  EXPECT_EQ(std::string(line, n), "of a line that ends later");
  char rest[64];
  EXPECT_EQ(std::string(rest, file.read(rest, sizeof rest)), "and the rest");
  writer.join();
  EXPECT_GT(systemReads.size(), 2u);  // the pipe did give its bytes in pieces
  EXPECT_TRUE(file.close());
}

// Writes of every size, a byte at a time and past the buffer, and a
// rewrite in the middle, against a string that stands for the file.
TEST_F(BufferedFileTest, WritesAndRewritesGiveTheFileTheModelHolds) {
  const std::string bytes = sampleBytes(FileSize);
  BufferedFile file;
  ASSERT_TRUE(file.open(dir.file("out"), BufferedFile::Mode::Create));
  std::string model;
  std::size_t at = 0;
  for (std::size_t piece : {std::size_t{1}, std::size_t{300}, std::size_t{70000}, std::size_t{129},
                            std::size_t{200000}, std::size_t{5}}) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(file.write(bytes.data() + at, piece));
      model.append(bytes, at, piece);
      at += piece;
    }
    ASSERT_TRUE(file.writeByte(0x5A));
    model += '\x5A';
    ASSERT_EQ(file.tell(), static_cast<std::int64_t>(model.size()));
  }
  // A header rewritten far back, then writing goes on at the end.
  const std::string header(128, 'H');
  ASSERT_TRUE(file.seek(1000));
  ASSERT_TRUE(file.write(header.data(), header.size()));
  model.replace(1000, header.size(), header);
  ASSERT_TRUE(file.seek(static_cast<std::int64_t>(model.size())));
  ASSERT_TRUE(file.write("tail", 4));
  model += "tail";
  EXPECT_FALSE(file.failed());
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(dir.read("out") == model);
}

TEST_F(BufferedFileTest, TruncateCutsTheFileWhereItStands) {
  const std::string bytes = sampleBytes(300000);
  BufferedFile file;
  ASSERT_TRUE(file.open(dir.file("out"), BufferedFile::Mode::Create));
  ASSERT_TRUE(file.write(bytes.data(), bytes.size()));
  // Back into what went out to the file, and into what the buffer holds.
  for (std::int64_t at : {std::int64_t{200000}, std::int64_t{199990}, std::int64_t{1000}}) {
    ASSERT_TRUE(file.seek(at));
    ASSERT_TRUE(file.truncate());
    EXPECT_EQ(file.size(), at);
  }
  ASSERT_TRUE(file.write("end", 3));
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(dir.read("out") == bytes.substr(0, 1000) + "end");

  openWith(file, bytes);
  EXPECT_FALSE(file.truncate()) << "a file open for reading is not cut";
}

TEST_F(BufferedFileTest, ReadAtSeesHeldBytesWithoutMovingOrWriting) {
  BufferedFile file;
  ASSERT_TRUE(file.open(dir.file("out"), BufferedFile::Mode::Create));
  const std::string written = sampleBytes(300000);
  ASSERT_TRUE(file.write(written.data(), written.size()));
  ASSERT_TRUE(file.write("held", 4));
  const std::int64_t onDisk = file.size();
  ASSERT_LT(onDisk, 300004);  // the last bytes are still in the buffer

  struct Case {
    std::int64_t position;
    std::size_t count;
    std::string expected;
  };
  const std::string all = written + "held";
  const Case cases[] = {
      {0, 10, all.substr(0, 10)},                   // on disk
      {onDisk - 3, 10, all.substr(static_cast<std::size_t>(onDisk) - 3, 10)},  // across the buffer's start
      {299998, 6, all.substr(299998, 6)},           // ends in the held bytes
      {299990, 50, all.substr(299990)},             // runs past everything: what there is
      {400000, 5, ""},
      {-1, 5, ""},
  };
  for (const Case& c : cases) {
    std::string got(c.count, '\0');
    std::size_t n = file.readAt(c.position, got.data(), c.count);
    got.resize(n);
    EXPECT_TRUE(got == c.expected) << c.position;
  }
  EXPECT_EQ(file.tell(), 300004);
  EXPECT_EQ(file.size(), onDisk);
  ASSERT_TRUE(file.write("!", 1));
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(dir.read("out") == all + "!");
}

TEST_F(BufferedFileTest, WriteErrorsAreReportedAndStay) {
  // A full device: a write that reaches it fails at once, a small one at
  // the latest when the file is closed.
  for (std::size_t size : {std::size_t{10}, std::size_t{FileSize}}) {
    BufferedFile file;
    file.adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(file.isOpen());
    const std::string bytes(size, 'x');
    bool written = file.write(bytes.data(), bytes.size());
    EXPECT_EQ(written, size < FileSize) << size;
    EXPECT_EQ(file.failed(), !written);
    EXPECT_FALSE(file.close()) << size;
  }
  // A file open for reading only takes no write.
  BufferedFile file;
  openWith(file, "data");
  EXPECT_FALSE(file.write("x", 1));
  EXPECT_FALSE(file.writeByte('x'));
  EXPECT_TRUE(file.failed());
  EXPECT_FALSE(file.close());
  EXPECT_EQ(dir.read("data"), "data");
}

// A disk that fills up in the middle of a write: the system takes part of
// it, then refuses the rest; what it took stays in the file.
TEST_F(BufferedFileTest, DiskFullInTheMiddleOfAWrite) {
  constexpr rlim_t Limit = 100000;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit limited = saved;
  limited.rlim_cur = Limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  const std::string bytes = sampleBytes(FileSize);
  BufferedFile file;
  bool opened = file.open(dir.file("out"), BufferedFile::Mode::Create);
  bool written = opened && file.write(bytes.data(), bytes.size());
  bool closed = file.close();

  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(written);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(dir.read("out") == bytes.substr(0, Limit));
}

TEST_F(BufferedFileTest, OpeningRefusesWhatDosWould) {
  BufferedFile file;
  errno = 0;
  EXPECT_FALSE(file.open(dir.file("missing"), BufferedFile::Mode::Read));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file.open(dir.path(), BufferedFile::Mode::Read));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(file.open(dir.path(), BufferedFile::Mode::Create));

  dir.write("locked", "keep me");
  chmod(dir.file("locked").c_str(), 0444);
  errno = 0;
  EXPECT_FALSE(file.open(dir.file("locked"), BufferedFile::Mode::Create));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dir.read("locked"), "keep me");

  // Creating empties a file that is there; names go through the resolver.
  dir.write("OLD.DAT", "old contents");
  host::forgetListings();  // written behind the resolver's back
  {
    testing_support::ChangeDirectory into(dir.path());
    ASSERT_TRUE(file.open("old.dat", BufferedFile::Mode::Create));
    EXPECT_EQ(file.size(), 0);
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_TRUE(file.close());
  }
  EXPECT_EQ(dir.read("OLD.DAT"), "new");
  EXPECT_FALSE(dir.exists("old.dat"));
}

}  // namespace
