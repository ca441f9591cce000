/*
 * Checks the conversion of block numbers to MBF singles, the bitmap test and the index files
 * written for a mail packet: one .NDX file per conference, PERSONAL.NDX, and ZIPLIST.NDX with
 * their names. A run goes through openIndexFiles, indexMessage for each message and
 * closeIndexFiles, and keeps its state between those calls, so resetIndexFiles clears up after a
 * run that ended midway. Expected records are built with longToMbf itself, which is why that
 * function is first compared with literal bytes and with a reader written separately. Write errors
 * and a shortage of handles are produced by resource limits in a child process.
 */
#include "qwk/index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/memory.h"
#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::InProcessResult;
using testing_support::runInProcess;
using testing_support::TempDir;

// Built up character by character, so zero bytes are kept; a string made from a literal would stop
// at the first one.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string text;
  for (unsigned v : values) text += static_cast<char>(v);
  return text;
}

// The four bytes of longToMbf's result as they go into a file.
std::string mbfBytes(std::uint32_t value) {
  std::uint32_t mbf = longToMbf(value);
  // Least significant byte first, which puts the exponent last: 3 gives 00 00 40 82.
  return bytes({mbf & 0xFF, (mbf >> 8) & 0xFF, (mbf >> 16) & 0xFF, mbf >> 24});
}

// An MBF single read back, written apart from longToMbf: the mantissa with
// its hidden leading 1, scaled by the exponent less its bias of 129.
double mbfToNumber(const std::string& b) {
  // Read as unsigned, since a plain char may be signed and 0x81 would then come out negative.
  auto byte = [&](int i) { return static_cast<unsigned char>(b[i]); };
  // An exponent byte of zero means the number zero, whatever the other bytes hold.
  if (byte(3) == 0) return 0;
  // The top bit of byte 2 is the sign and is masked off; the other 23 bits are divided by 2 to the
  // 23rd. For 10 the bytes are 00 00 20 84: the fraction is 0.25 and the exponent 132 - 129 = 3,
  // so 1.25 * 8 = 10.
  double fraction = ((byte(2) & 0x7F) * 65536.0 + byte(1) * 256.0 + byte(0)) / 8388608.0;
  double value = std::ldexp(1.0 + fraction, byte(3) - 129);
  return (byte(2) & 0x80) ? -value : value;
}

// The mantissa has 24 bits with its hidden one, so 16777215 is the largest value converted. Larger
// ones give four zero bytes, the same as 0.
TEST(LongToMbf, GivesTheKnownBytes) {
  struct Case {
    std::uint32_t value;
    std::string file;
  };
  const Case cases[] = {
      {1, bytes({0x00, 0x00, 0x00, 0x81})},
      {2, bytes({0x00, 0x00, 0x00, 0x82})},
      {3, bytes({0x00, 0x00, 0x40, 0x82})},
      {10, bytes({0x00, 0x00, 0x20, 0x84})},
      {100, bytes({0x00, 0x00, 0x48, 0x87})},
      {16777215, bytes({0xFF, 0xFF, 0x7F, 0x98})},
      {0, bytes({0, 0, 0, 0})},
      {16777216, bytes({0, 0, 0, 0})},
      {0xFFFFFFFF, bytes({0, 0, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(mbfBytes(c.value), c.file) << c.value;
}

TEST(LongToMbf, RoundTripsThroughAnIndependentReader) {
  std::vector<std::uint32_t> values;
  // Every small value, then samples across the rest of the range, then the neighbours of each
  // power of two, where the exponent changes.
  for (std::uint32_t v = 1; v <= 70000; ++v) values.push_back(v);
  for (std::uint32_t v = 70001; v <= 16777215; v += 9973) values.push_back(v);
  for (int k = 1; k <= 24; ++k) {
    std::uint32_t power = 1u << k;
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  for (std::uint32_t v : values) {
    // The last power is 2 to the 24th; it and its successor lie outside the range and would read
    // back as 0.
    if (v > 16777215) continue;
    std::string b = mbfBytes(v);
    // An exact comparison is right here, because a double holds integers of 24 bits without
    // rounding.
    ASSERT_EQ(mbfToNumber(b), static_cast<double>(v)) << v;
    ASSERT_EQ(static_cast<unsigned char>(b[2]) & 0x80, 0) << v;  // sign stays positive
  }
}

// Number n lies in byte n / 8 under the mask 0x80 >> (n % 8). For 300 that is byte 37, as 37 * 8 =
// 296, and the mask 0x80 >> 4 = 0x08. A bitmap of 8192 bytes has one bit for each 16 bit number.
TEST(TestAndSetBit, SetsTheBitOfTheNumberMostSignificantFirst) {
  struct Case {
    unsigned n;
    unsigned byteIndex;
    unsigned mask;
  };
  const Case cases[] = {{0, 0, 0x80}, {7, 0, 0x01}, {8, 1, 0x80}, {300, 37, 0x08}, {65535, 8191, 0x01}};
  for (const auto& c : cases) {
    std::vector<unsigned char> bitmap(8192, 0);
    // The first call reports the bit as clear and sets it, the second finds it set. The loop below
    // then makes sure that no other byte was touched.
    EXPECT_EQ(testAndSetBit(bitmap.data(), c.n), 0) << c.n;
    EXPECT_EQ(testAndSetBit(bitmap.data(), c.n), 1) << c.n;
    for (unsigned i = 0; i < bitmap.size(); ++i)
      ASSERT_EQ(bitmap[i], i == c.byteIndex ? c.mask : 0u) << c.n << " byte " << i;
  }
  std::vector<unsigned char> bitmap(8192, 0);
  EXPECT_EQ(testAndSetBit(bitmap.data(), 9), 0);
  EXPECT_EQ(testAndSetBit(bitmap.data(), 8), 0);  // a neighbour's bit is no answer
  // Bits 8 and 9 are the two highest of byte 1: 0x80 + 0x40.
  EXPECT_EQ(bitmap[1], 0xC0);
}

struct Message {
  std::uint16_t conference;
  std::uint32_t block;
  bool personal;
};

// Meant to be called inside runInProcess: when a step ends the run, the steps after it are not
// reached.
void indexAll(const std::vector<Message>& messages) {
  openIndexFiles();
  for (const auto& m : messages) indexMessage(m.conference, m.block, m.personal);
  closeIndexFiles();
}

// Five bytes: the block number as MBF and the low byte of the conference number. Conference 300 is
// 0x12C and leaves 0x2C, so the byte alone does not identify a conference above 255.
std::string record(std::uint32_t block, std::uint16_t conference) {
  return mbfBytes(block) + static_cast<char>(conference & 0xFF);
}

class IndexFiles : public testing::Test {
 protected:
  void TearDown() override {
    // Files and bitmap of a run that was cut short would otherwise still be in place when the next
    // test opens its own.
    resetIndexFiles();
    host::failRequestsAfter(-1);
  }
  TempDir dir;
  ChangeDirectory cd{dir.path()};
};

// Conference 1 returns after conference 2, so its second record has to go behind the first, and
// its name may not enter the list again. Block 4 is 1.0 * 2 * 2, which makes the exponent 129 + 2
// = 0x83.
TEST_F(IndexFiles, ConferenceComingBackIsAppendedAndListedOnce) {
  auto result = runInProcess([] { indexAll({{1, 2, false}, {2, 3, false}, {1, 4, false}}); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(dir.read("001.NDX"), bytes({0x00, 0x00, 0x00, 0x82, 0x01, 0x00, 0x00, 0x00, 0x83, 0x01}));
  EXPECT_EQ(dir.read("002.NDX"), bytes({0x00, 0x00, 0x40, 0x82, 0x02}));
  EXPECT_EQ(dir.read("PERSONAL.NDX").size(), 0u);
  EXPECT_EQ(dir.read("ZIPLIST.NDX"), "PERSONAL.NDX\r\n001.NDX\r\n002.NDX\r\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"001.NDX", "002.NDX", "PERSONAL.NDX", "ZIPLIST.NDX"}));
}

TEST_F(IndexFiles, PersonalRecordsEqualTheConferenceRecords) {
  auto result = runInProcess([] { indexAll({{5, 2, true}, {5, 3, false}, {7, 4, true}, {5, 9, true}}); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  std::string five = dir.read("005.NDX");
  std::string seven = dir.read("007.NDX");
  ASSERT_EQ(five.size(), 15u);
  ASSERT_EQ(seven.size(), 5u);
  // Blocks 2, 4 and 9 are personal and block 3 is not: the first and third record of conference 5
  // with the one of conference 7 between them, in the order of the messages.
  EXPECT_EQ(dir.read("PERSONAL.NDX"), five.substr(0, 5) + seven + five.substr(10, 5));
  EXPECT_EQ(five, record(2, 5) + record(3, 5) + record(9, 5));
  EXPECT_EQ(dir.read("ZIPLIST.NDX"), "PERSONAL.NDX\r\n005.NDX\r\n007.NDX\r\n");
}

// PERSONAL.NDX is made and listed even when it stays empty.
TEST_F(IndexFiles, NoMessageGivesEmptyPersonalAndOneListLine) {
  auto result = runInProcess([] { indexAll({}); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"PERSONAL.NDX", "ZIPLIST.NDX"}));
  EXPECT_EQ(dir.read("PERSONAL.NDX"), "");
  EXPECT_EQ(dir.read("ZIPLIST.NDX"), "PERSONAL.NDX\r\n");
}

// The number is padded to at least three digits and grows beyond that, so 7 gives 007.NDX and
// 40000 gives 40000.NDX. The record keeps the low byte: 1234 is 0x4D2 and leaves 0xD2.
TEST_F(IndexFiles, FileNamesAndConferenceBytes) {
  struct Case {
    std::uint16_t conference;
    std::string file;
    unsigned byte;
  };
  const Case cases[] = {{0, "000.NDX", 0x00},     {7, "007.NDX", 0x07},       {300, "300.NDX", 0x2C},
                        {1234, "1234.NDX", 0xD2}, {40000, "40000.NDX", 0x40}, {65535, "65535.NDX", 0xFF}};
  for (const auto& c : cases) {
    // A directory for each case, entered on top of the fixture's own and left at the end of the
    // pass, so the listing shows one run only.
    TempDir here;
    ChangeDirectory into(here.path());
    auto result = runInProcess([&] { indexAll({{c.conference, 2, false}}); });
    ASSERT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(here.list(), (std::vector<std::string>{c.file, "PERSONAL.NDX", "ZIPLIST.NDX"}));
    EXPECT_EQ(here.read(c.file), bytes({0x00, 0x00, 0x00, 0x82, c.byte}));
    EXPECT_EQ(here.read("ZIPLIST.NDX"), "PERSONAL.NDX\r\n" + c.file + "\r\n");
  }
}

// A file that exists in another case is reused under the name it has on disk, not created a second
// time. The list still holds the upper-case name 001.NDX. The old contents are longer than the
// new, so anything left of them would show.
TEST_F(IndexFiles, FilesLeftBeforeAreFoundWhateverTheirCaseAndEmptied) {
  dir.write("001.ndx", std::string(50, 'x'));
  dir.write("PERSONAL.NDX", std::string(50, 'y'));
  dir.write("ZipList.Ndx", "OLD.NDX\r\nOTHER.NDX\r\nMORE.NDX\r\n");
  auto result = runInProcess([] { indexAll({{1, 2, true}}); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"001.ndx", "PERSONAL.NDX", "ZipList.Ndx"}));
  EXPECT_EQ(dir.read("001.ndx"), record(2, 1));
  EXPECT_EQ(dir.read("PERSONAL.NDX"), record(2, 1));
  EXPECT_EQ(dir.read("ZipList.Ndx"), "PERSONAL.NDX\r\n001.NDX\r\n");
}

// 16777216 is one more than MBF can take here. The record is still written, with a zero block
// number, and the run goes on.
TEST_F(IndexFiles, BlockNumbersBeyondMbfRangeGiveZeroBytes) {
  auto result = runInProcess([] { indexAll({{1, 16777216, false}}); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(dir.read("001.NDX"), bytes({0, 0, 0, 0, 1}));
}

void makeReadOnly(const std::string& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
}

// The console names the file in upper case even where it lies on disk as personal.ndx. No message
// is needed for PERSONAL.NDX or ZIPLIST.NDX to fail; a conference file fails with its first
// message.
TEST_F(IndexFiles, FilesThatCannotBeOpenedEndTheRun) {
  struct Case {
    const char* readOnly;
    std::vector<Message> messages;
    std::string console;
  };
  const Case cases[] = {
      {"001.NDX", {{1, 2, false}}, "\nUnable to create index file 001.NDX - aborted\r\n"},
      {"personal.ndx", {}, "\nUnable to create PERSONAL.NDX - aborted\r\n"},
      {"ZIPLIST.NDX", {}, "\nUnable to create ZIPLIST.NDX - aborted\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readOnly);
    TempDir here;
    ChangeDirectory into(here.path());
    here.write(c.readOnly, "old");
    makeReadOnly(here.file(c.readOnly));
    auto result = runInProcess([&] { indexAll(c.messages); });
    // Needed in each pass, since TearDown comes only after the last case, and the run that failed
    // may have left files open.
    resetIndexFiles();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, c.console);
    // A file that could not be opened must keep its contents.
    EXPECT_EQ(here.read(c.readOnly), "old");
  }
}

// Conference 1, then enough others that its file is closed for them.
void indexOneThenOthers() {
  openIndexFiles();
  indexMessage(1, 2, false);
  // From 2 to IndexFilesKeptOpen + 1 are as many conferences as files are kept open, so with
  // conference 1 there is one too many. The run is not closed here, as the callers go on with
  // another message.
  for (int c = 2; c <= IndexFilesKeptOpen + 1; ++c) indexMessage(static_cast<std::uint16_t>(c), c + 1, false);
}

// While its conference's file is closed for others, anyone who can write
// the directory may put something else under its name; the file is opened
// again only when it is the one the run made.
TEST_F(IndexFiles, FileThatCannotBeReopenedEndsTheRun) {
  // Lies in the fixture's directory, outside the one each case works in, and holds the file that
  // the links of two cases lead to.
  const std::string elsewhere = dir.path() + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  testing_support::writeFile(elsewhere + "/mail", "a file of someone else's");
  struct Case {
    const char* what;
    // Called while 001.NDX is closed, between the messages that pushed it out and the one that
    // needs it again.
    std::function<void(const std::string& ndx)> change;
    bool leavesTheRecord;  // 001.NDX still holds what the run wrote
  };
  const Case cases[] = {
      {"made read-only", [](const std::string& ndx) { makeReadOnly(ndx); }, true},
      {"deleted", [](const std::string& ndx) { std::filesystem::remove(ndx); }, false},
      {"a second name of another file",
       [&](const std::string& ndx) {
         std::filesystem::remove(ndx);
         std::filesystem::create_hard_link(elsewhere + "/mail", ndx);
       },
       false},
      {"a symbolic link",
       [&](const std::string& ndx) {
         std::filesystem::remove(ndx);
         std::filesystem::create_symlink(elsewhere + "/mail", ndx);
       },
       false},
      {"another file renamed over it",
       [&](const std::string& ndx) {
         testing_support::writeFile(ndx + ".new", "");
         std::filesystem::rename(ndx + ".new", ndx);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    ChangeDirectory into(here.path());
    auto result = runInProcess([&] {
      indexOneThenOthers();
      c.change(here.file("001.NDX"));
      // Conference 1 comes back, so its file must be opened again for appending; this is the call
      // that has to end the run.
      indexMessage(1, 999, false);
    });
    resetIndexFiles();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, "\nUnable to append to index file 001.NDX - aborted\r\n");
    if (c.leavesTheRecord) {
      EXPECT_EQ(here.read("001.NDX"), record(2, 1));
    }
    // Checked for every case: a record that went through one of the links would have been appended
    // to this file.
    EXPECT_EQ(testing_support::readFile(elsewhere + "/mail"), "a file of someone else's");
  }
}

// Conferences in no order, far more than the files kept open: every file
// holds its conference's records in the order written, PERSONAL.NDX the
// personal ones, ZIPLIST.NDX each name once in the order of first use.
TEST_F(IndexFiles, ConferencesInNoOrderBeyondTheFilesKeptOpen) {
  const int conferences = 3 * IndexFilesKeptOpen;
  // A fixed seed gives the same messages in every run, so a failure can be repeated.
  std::mt19937 random(1995);
  std::vector<Message> messages;
  // Blocks go up in steps of 3, which gives about 13 messages per conference on average. The
  // remainder is taken before the multiplication, so conference numbers are multiples of 7 with
  // gaps between them. About one message in five is personal.
  for (std::uint32_t block = 2; block < 2 + 40 * conferences; block += 3)
    messages.push_back({static_cast<std::uint16_t>(random() % conferences * 7), block, random() % 5 == 0});
  std::map<std::uint16_t, std::string> expected;
  std::string personal;
  std::string zipList = "PERSONAL.NDX\r\n";
  for (const auto& m : messages) {
    // Asked before expected[] is used below, as that would create the entry; so a name joins the
    // list just once, at its first message.
    if (!expected.count(m.conference)) {
      char name[16];
      std::snprintf(name, sizeof name, "%03u.NDX", static_cast<unsigned>(m.conference));
      zipList += std::string(name) + "\r\n";
    }
    expected[m.conference] += record(m.block, m.conference);
    if (m.personal) personal += record(m.block, m.conference);
  }
  auto result = runInProcess([&] { indexAll(messages); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(dir.read("ZIPLIST.NDX"), zipList);
  EXPECT_EQ(dir.read("PERSONAL.NDX"), personal);
  // The two more are PERSONAL.NDX and ZIPLIST.NDX.
  EXPECT_EQ(dir.list().size(), expected.size() + 2);
  for (const auto& [conference, records] : expected) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u.NDX", static_cast<unsigned>(conference));
    ASSERT_EQ(dir.read(name), records) << name;
  }
}

TEST_F(IndexFiles, NoMemoryForTheBitmapOrTheFilesKeptOpen) {
  // With 0 the first memory request of openIndexFiles fails, with 1 the second. Both must end the
  // run with the same line.
  for (int granted : {0, 1}) {
    host::failRequestsAfter(granted);
    auto result = runInProcess([] { openIndexFiles(); });
    host::failRequestsAfter(-1);
    EXPECT_EQ(result.exitCode, 1) << granted;
    EXPECT_EQ(result.console, "Insufficient memory for index list - aborted\r\n") << granted;
  }
}

// Runs the function in a child process under the limit: with RLIMIT_FSIZE
// files cannot grow beyond it, as on a full disk (writes beyond it fail
// with EFBIG); with RLIMIT_NOFILE the process has few handles.
InProcessResult runWithLimit(int resource, rlim_t limit, const std::function<void()>& function) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  // A limit lowered for good would hamper the tests that follow, and the index state of a run cut
  // short would stay behind; both end with the child.
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    // By default this signal kills the process when a file would pass the limit. Ignored, it lets
    // the write fail with EFBIG, so the code under test sees an error it can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit bound{limit, limit};
    setrlimit(resource, &bound);
    InProcessResult result = runInProcess(function);
    // Exit code, a line end, then the console text as it is. The file size limit does not apply to
    // the pipe.
    std::string report = std::to_string(result.exitCode) + "\n" + result.console;
    if (write(pipeEnds[1], report.data(), report.size()) < 0) _exit(2);
    // _exit skips the exit handlers and stdio flushing inherited from the parent, and keeps the
    // child from going on with the remaining tests.
    _exit(0);
  }
  // The parent must give up its own writing end, or the read below would never come to the end of
  // the pipe.
  close(pipeEnds[1]);
  std::string report;
  char buffer[512];
  // Read to the end before waiting: a child with a report larger than the pipe would block in
  // write while the parent waited for it.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  InProcessResult result;
  // A child that was killed, could not write or sent no complete first line is told apart from a
  // run that failed in the expected way, since its text matches no expected console.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.find('\n') == std::string::npos) {
    result.console = "child failed: " + report;
    return result;
  }
  // Split at the first line end only, as the console text often starts with one: "1\n\nUnable"
  // gives 1 and "\nUnable".
  result.exitCode = std::stoi(report.substr(0, report.find('\n')));
  result.console = report.substr(report.find('\n') + 1);
  return result;
}

InProcessResult runWithFileSizeLimit(rlim_t limit, const std::function<void()>& function) {
  return runWithLimit(RLIMIT_FSIZE, limit, function);
}

// Goes round the conferences in turn, with block numbers from 2 upward, so equal shares fall to
// each when count is a multiple of their number.
std::vector<Message> repeated(int count, std::vector<std::uint16_t> conferences, bool personal) {
  std::vector<Message> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back({conferences[i % conferences.size()], static_cast<std::uint32_t>(2 + i), personal});
  return messages;
}

// The messages, then one more in another conference.
std::vector<Message> leftFor(std::vector<Message> messages, std::uint16_t conference) {
  // Takes the last block number from the list, which therefore must not be empty.
  messages.push_back({conference, messages.back().block + 1, false});
  return messages;
}

// The messages, then one in each of as many other conferences as files are
// kept open: the first conference's file has to make way.
std::vector<Message> othersAfter(std::vector<Message> messages) {
  // Numbers from 1000 up stay clear of the low conference numbers used by the cases.
  for (int c = 0; c < IndexFilesKeptOpen; ++c)
    messages = leftFor(messages, static_cast<std::uint16_t>(1000 + c));
  return messages;
}

// The file size limit makes the write fail with EFBIG, which the line names.
TEST_F(IndexFiles, WriteFailuresEndTheRun) {
  std::vector<std::uint16_t> twenty;
  for (std::uint16_t c = 0; c < 20; ++c) twenty.push_back(c);
  const std::vector<std::uint16_t> ten(twenty.begin(), twenty.begin() + 10);
  struct Case {
    const char* what;
    rlim_t limit;
    std::vector<Message> messages;
    bool close;  // false: the failure must show before closeIndexFiles
    std::string console;
  };
  // A record has 5 bytes. 300 of them are 1500 bytes, over the limit but still held in the stream
  // buffer, so the error appears only when the file is closed. In the PERSONAL.NDX cases the load
  // is spread: 1000 messages make 5000 bytes there but 500 in each of ten conference files.
  // ZIPLIST.NDX reaches 14 + 20 * 9 = 194 bytes against a limit of 100, while its conference files
  // have 5 each.
  const Case cases[] = {
      {"index file, more than a stream buffer", 1000, repeated(3000, {1}, false), false,
       "\nUnable to write index file 001.NDX: File too large - aborted\r\n"},
      {"index file, failure seen at close", 1000, repeated(300, {1}, false), true,
       "\nUnable to write index file 001.NDX: File too large - aborted\r\n"},
      {"index file left open for the next conference, at close", 1000, leftFor(repeated(300, {1}, false), 2), true,
       "\nUnable to write index file 001.NDX: File too large - aborted\r\n"},
      // ZIPLIST.NDX, written as each file is made, stays below the limit.
      {"index file closed for others", 1400, othersAfter(repeated(300, {1}, false)), false,
       "\nUnable to write index file 001.NDX: File too large - aborted\r\n"},
      {"PERSONAL.NDX, more than a stream buffer", 1000, repeated(1000, ten, true), false,
       "\nUnable to write PERSONAL.NDX: File too large - aborted\r\n"},
      {"PERSONAL.NDX at close", 1000, repeated(300, {1, 2}, true), true, "\nUnable to write PERSONAL.NDX: File too large - aborted\r\n"},
      {"ZIPLIST.NDX", 100, repeated(20, twenty, false), true, "\nUnable to write ZIPLIST.NDX: File too large - aborted\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    ChangeDirectory into(here.path());
    auto result = runWithFileSizeLimit(c.limit, [&] {
      openIndexFiles();
      for (const auto& m : c.messages) indexMessage(m.conference, m.block, m.personal);
      // Left out where the error must already come from indexMessage, so that a late report at
      // close cannot pass for it.
      if (c.close) closeIndexFiles();
    });
    EXPECT_EQ(result.exitCode, 1) << result.console;
    EXPECT_EQ(result.console, c.console);
  }
}

// A handle limit that leaves this many handles free: a new handle takes
// the lowest number free, which must lie below the limit.
rlim_t handlesBeyondThoseOpen(int spare) {
  int handle = 0;
  // F_GETFD fails for a number that is not open. With 0 to 2 open and 8 to spare, the free ones
  // are 3 to 10; the loop stops at 10 and the limit becomes 11, one above the highest number
  // allowed.
  for (int free = 0;; ++handle)
    if (fcntl(handle, F_GETFD) < 0 && ++free == spare) break;
  return static_cast<rlim_t>(handle + 1);
}

// A process allowed few handles still writes every index file whole: the
// files kept open make way when no handle is left.
TEST_F(IndexFiles, FewHandlesLeftStillWriteEveryFile) {
  // 15 conferences with 40 records each, more files than the 8 free handles can hold open at once,
  // and all messages personal so that PERSONAL.NDX is written throughout.
  const std::vector<Message> messages = repeated(600, {3, 1, 4, 15, 9, 26, 5, 35, 8, 97, 93, 23, 84, 62, 64}, true);
  // The pipe to the child, PERSONAL.NDX, ZIPLIST.NDX, a directory listing
  // and a few conference files.
  auto result = runWithLimit(RLIMIT_NOFILE, handlesBeyondThoseOpen(8), [&] { indexAll(messages); });
  ASSERT_EQ(result.exitCode, -1) << result.console;
  std::map<std::uint16_t, std::string> expected;
  std::string personal;
  for (const auto& m : messages) {
    expected[m.conference] += record(m.block, m.conference);
    personal += record(m.block, m.conference);
  }
  // The child inherits the current directory, so its files lie in the fixture's directory and can
  // be read here after it has ended.
  for (const auto& [conference, records] : expected) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u.NDX", static_cast<unsigned>(conference));
    EXPECT_EQ(dir.read(name), records) << name;
  }
  EXPECT_EQ(dir.read("PERSONAL.NDX"), personal);
}

}  // namespace
