/*
 * Runs the built pkzip, and pkunzip where a round trip is needed, as separate processes in
 * temporary directories, and judges them by exit status, printed text and the files left behind.
 * Archives to be changed are made by the fixture rather than by pkzip, and results are read back
 * through the fixture's helpers or Python's zipfile. Tests of refused or failed changes take the
 * archive's bytes, and often the directory listing, before the run and compare them afterwards.
 * Each test builds its own directory, so the tests depend on no order among themselves. The swap
 * group adds runs through a shell, which can hand pkzip open descriptors, and runs under a
 * preloaded library that logs file calls.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "host/files.h"
#include "tools/zip_fixture.h"

namespace {

using namespace zip_fixture;
namespace fs = std::filesystem;

// ExitWriteError covers more than failed writes: it is also the status for a read-only archive and
// for two files that would be stored under one name.
constexpr int ExitUsage = 1, ExitArchiveNotFound = 2, ExitNotZip = 3, ExitFileNotFound = 5, ExitWriteError = 6;

// A zip end record and nothing else: 4 signature bytes and 18 zero bytes, 22 in all, which stand
// for no members and no comment.
const std::string EmptyArchive("PK\x05\x06" + std::string(18, '\0'));

// The order matters: tests rename members[0] and members[3] by index and compare whole name lists.
// Two names match *.ndx, and the contents differ in length, so data stored under the wrong name
// shows.
std::vector<Member> packetMembers() {
  return {{"MESSAGES.DAT", sampleBytes(1280, 1)},
          {"CONTROL.DAT", "BBS\r\nCITY\r\n", false},
          {"PERSONAL.NDX", sampleBytes(10, 2), false},
          {"001.NDX", sampleBytes(15, 3)},
          {"DOOR.ID", "door"}};
}

// Compression method of each member, as Python's zipfile reads it.
std::string compressionOf(const std::string& directory, const std::string& archive) {
  // Prints one line a member, such as "MESSAGES.DAT 8". The archive name is pasted between single
  // quotes in Python source, so it must hold no quote or backslash.
  return python(directory, "for i in zipfile.ZipFile('" + archive + "').infolist(): print(i.filename, i.compress_type)\n");
}

TEST(Pkzip, AddsFilesUnderUpperCaseBaseNamesReadableByOtherReaders) {
  TempDir dir;
  fs::create_directory(dir.file("sub"));
  dir.write("sub/messages.dat", sampleBytes(100000));
  // Three spellings meet here: Personal.Ndx on disk, personal.ndx as the argument and PERSONAL.NDX
  // in the archive. The file must be found whatever its case, and the stored name follows neither
  // of the first two.
  dir.write("Personal.Ndx", sampleBytes(25, 7));
  auto result = runTool("pkzip", dir.path(), {"new.qwk", "sub/messages.dat", "personal.ndx"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.console, "Adding: MESSAGES.DAT\nAdding: PERSONAL.NDX\n");
  EXPECT_EQ(memberNames(dir.path(), "new.qwk"), (std::vector<std::string>{"MESSAGES.DAT", "PERSONAL.NDX"}));
  EXPECT_EQ(memberBytes(dir.path(), "new.qwk", "MESSAGES.DAT"), sampleBytes(100000));
  EXPECT_EQ(memberBytes(dir.path(), "new.qwk", "PERSONAL.NDX"), sampleBytes(25, 7));
}

TEST(Pkzip, ReplacesAMemberWhoseNameDiffersOnlyInCase) {
  TempDir dir;
  auto members = packetMembers();
  // The stored name is now lower case while the file is upper case. A comparison that minded case
  // would leave six members; the lists below want five, with the new one in the first place under
  // the upper-case name.
  members[0].name = "messages.dat";
  writeZip(dir.path(), "PACKET.QWK", members);
  dir.write("MESSAGES.DAT", "new messages");
  auto result = runTool("pkzip", dir.path(), {"packet.qwk", "messages.dat"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(memberNames(dir.path(), "PACKET.QWK"),
            (std::vector<std::string>{"MESSAGES.DAT", "CONTROL.DAT", "PERSONAL.NDX", "001.NDX", "DOOR.ID"}));
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "MESSAGES.DAT"), "new messages");
  for (std::size_t i = 1; i < members.size(); ++i)
    EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", members[i].name), members[i].bytes);
}

TEST(Pkzip, ListFileNamesOneFilePerLineWithEitherLineEnd) {
  TempDir dir;
  dir.write("messages.dat", "m");
  dir.write("personal.ndx", "p");
  dir.write("001.ndx", "1");
  dir.write("002.ndx", "2");
  // Two lines end in CR LF and the last in LF alone. A CR left on a name would make it
  // "PERSONAL.NDX" plus one byte, which no file has, and the run would fail. The list itself must
  // not become a member.
  dir.write("ziplist.ndx", "PERSONAL.NDX\r\n001.NDX\r\n002.NDX\n");
  auto result = runTool("pkzip", dir.path(), {"-k", "PACKET.QWK", "messages.dat", "@ziplist.ndx"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(memberNames(dir.path(), "PACKET.QWK"),
            (std::vector<std::string>{"MESSAGES.DAT", "PERSONAL.NDX", "001.NDX", "002.NDX"}));
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "002.NDX"), "2");
}

TEST(Pkzip, CompressionOptionChoosesTheMethod) {
  struct Case {
    std::vector<std::string> options;
    const char* method;  // zipfile's number: 0 stored, 8 deflated
  };
  // The empty option list shows that deflating is the default, and -eS that the letter may be
  // upper case. The four deflating letters cannot be told apart by the method number, so only -e0
  // differs here.
  const Case cases[] = {{{}, "8"}, {{"-ex"}, "8"}, {{"-en"}, "8"}, {{"-ef"}, "8"}, {{"-eS"}, "8"}, {{"-e0"}, "0"}};
  for (auto& c : cases) {
    TempDir dir;
    dir.write("messages.dat", std::string(5000, 'a'));
    auto arguments = c.options;
    arguments.insert(arguments.end(), {"PACKET.QWK", "messages.dat"});
    ASSERT_EQ(runTool("pkzip", dir.path(), arguments).exitCode, 0);
    EXPECT_EQ(compressionOf(dir.path(), "PACKET.QWK"), std::string("MESSAGES.DAT ") + c.method + "\n");
    EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "MESSAGES.DAT"), std::string(5000, 'a'));
  }
  // An unknown letter ends the run as a usage error instead of falling back on the default method.
  TempDir dir;
  dir.write("messages.dat", "m");
  EXPECT_EQ(runTool("pkzip", dir.path(), {"-ez", "PACKET.QWK", "messages.dat"}).exitCode, ExitUsage);
}

TEST(Pkzip, KeepOptionKeepsTheArchivesDateAndTime) {
  for (bool keep : {true, false}) {
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    // The stamp is moved away from the present, since an archive rewritten right after it was made
    // could otherwise carry the same time and hide a missing -k.
    setStamp(dir.file("PACKET.QWK"), 48);
    auto before = stampOf(dir.file("PACKET.QWK"));
    dir.write("messages.dat", "m");
    std::vector<std::string> strip{"-d", "PACKET.QWK", "*.ndx", "messages.dat"};
    std::vector<std::string> pack{"PACKET.QWK", "messages.dat"};
    // One if covers both insertions through the comma operator. In strip, -k goes behind -d,
    // giving "-d -k PACKET.QWK ..."; in pack it goes to the front.
    if (keep) strip.insert(strip.begin() + 1, "-k"), pack.insert(pack.begin(), "-k");
    ASSERT_EQ(runTool("pkzip", dir.path(), strip).exitCode, 0);
    // The comparison with keep tests both directions: with -k the stamps must be equal, without it
    // they must differ. The same "before" serves the second run, so -k has to hold through two
    // changes in a row.
    EXPECT_EQ(stampOf(dir.file("PACKET.QWK")) == before, keep);
    ASSERT_EQ(runTool("pkzip", dir.path(), pack).exitCode, 0);
    EXPECT_EQ(stampOf(dir.file("PACKET.QWK")) == before, keep);
  }
}

// An archive named through a link into a directory whose name holds a
// backslash, which DOS would read as a separator: changed where it lies,
// every member kept.
TEST(Pkzip, ArchiveThroughALinkIntoAnOddlyNamedDirectoryKeepsItsMembers) {
  TempDir dir;
  fs::create_directory(dir.file("we\\ird"));
  writeZip(dir.file("we\\ird"), "A.ZIP", packetMembers());
  // The target is relative and is resolved from the directory that holds the link, so L.ZIP leads
  // to we\ird/A.ZIP inside the temporary directory.
  fs::create_symlink("we\\ird/A.ZIP", dir.file("L.ZIP"));
  dir.write("NEW.TXT", "new");
  // The archive's real place is in another directory than its link. The check reads A.ZIP itself,
  // so a run that put a new archive in the link's place would fail on the missing NEW.TXT there.
  auto added = runTool("pkzip", dir.path(), {"L.ZIP", "NEW.TXT"});
  ASSERT_EQ(added.exitCode, 0) << added.errors;
  EXPECT_EQ(memberNames(dir.file("we\\ird"), "A.ZIP"),
            (std::vector<std::string>{"MESSAGES.DAT", "CONTROL.DAT", "PERSONAL.NDX", "001.NDX", "DOOR.ID", "NEW.TXT"}));
  auto deleted = runTool("pkzip", dir.path(), {"-d", "L.ZIP", "NEW.TXT"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.errors;
  EXPECT_EQ(memberNames(dir.file("we\\ird"), "A.ZIP"),
            (std::vector<std::string>{"MESSAGES.DAT", "CONTROL.DAT", "PERSONAL.NDX", "001.NDX", "DOOR.ID"}));
  // Renaming a finished archive onto L.ZIP would replace the link with a plain file, so the change
  // has to be made at the link's target.
  EXPECT_TRUE(fs::is_symlink(dir.file("L.ZIP")));
}

TEST(Pkzip, DeleteRemovesTheMatchingMembersOnly) {
  TempDir dir;
  auto members = packetMembers();
  members[3].name = "001.ndx";
  writeZip(dir.path(), "PACKET.QWK", members);
  auto result = runTool("pkzip", dir.path(), {"-d", "-k", "packet.qwk", "*.NDX", "messages.dat"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // The report follows the order of the archive, not of the arguments: *.NDX was given first, yet
  // MESSAGES.DAT leads. Names are printed as stored, hence the lower-case 001.ndx, which the
  // upper-case pattern still matched.
  EXPECT_EQ(result.console, "Deleting: MESSAGES.DAT\nDeleting: PERSONAL.NDX\nDeleting: 001.ndx\n");
  EXPECT_EQ(memberNames(dir.path(), "PACKET.QWK"), (std::vector<std::string>{"CONTROL.DAT", "DOOR.ID"}));
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "DOOR.ID"), "door");
}

// libzip by default removes the file of an archive that ends up with no members, so an empty
// archive on disk is something pkzip has to see to itself.
TEST(Pkzip, DeletingEveryMemberLeavesAValidEmptyArchive) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", {{"MESSAGES.DAT", "m"}, {"001.NDX", "1"}});
  auto result = runTool("pkzip", dir.path(), {"-d", "PACKET.QWK", "*.ndx", "messages.dat"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(dir.read("PACKET.QWK"), EmptyArchive);
  EXPECT_TRUE(memberNames(dir.path(), "PACKET.QWK").empty());
  // A second reader must accept the 22 bytes as an empty archive; unzip says so on standard error,
  // which is why errors is searched and not the console.
  auto listed = runCommand("/usr/bin/unzip", dir.path(), {"-l", "PACKET.QWK"});
  EXPECT_NE(listed.errors.find("zipfile is empty"), std::string::npos) << listed.errors;
  EXPECT_EQ(dir.list(), std::vector<std::string>{"PACKET.QWK"});

  // The next run fills it again; deleting from it needs no member to match.
  EXPECT_EQ(runTool("pkzip", dir.path(), {"-d", "PACKET.QWK", "*.ndx"}).exitCode, 0);
  dir.write("messages.dat", "new");
  ASSERT_EQ(runTool("pkzip", dir.path(), {"PACKET.QWK", "messages.dat"}).exitCode, 0);
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "MESSAGES.DAT"), "new");
}

TEST(Pkzip, DeleteMatchingNothingSucceedsAndLeavesTheArchiveAlone) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", {{"CONTROL.DAT", "c"}});
  // The whole file is compared, not just its members, so even a rewrite with the same contents but
  // other header bytes would be noticed.
  auto before = dir.read("PACKET.QWK");
  auto result = runTool("pkzip", dir.path(), {"-d", "PACKET.QWK", "*.ndx", "messages.dat"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(dir.read("PACKET.QWK"), before);
}

// The changed archive takes the old one's place with its permissions.
TEST(Pkzip, ChangedArchiveKeepsItsPermissions) {
  const std::vector<std::string> changes[] = {{"PACKET.QWK", "messages.dat"}, {"-d", "PACKET.QWK", "*.ndx"}};
  for (auto& arguments : changes) {
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    dir.write("messages.dat", "m");
    // This is mode 0640. A newly created file would commonly get 0644 or 0600 instead, so the old
    // mode survives only if it is carried over to the new file.
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(dir.file("PACKET.QWK"), mode);
    auto result = runTool("pkzip", dir.path(), arguments);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(fs::status(dir.file("PACKET.QWK")).permissions(), mode) << arguments[0];
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"PACKET.QWK", "messages.dat"}));
  }
}

// Every failed change leaves the archive byte for byte as it was.
TEST(Pkzip, FailedChangeLeavesTheArchiveWhole) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    // The largest file the run may write, in bytes; -1 sets no limit.
    long fileSizeLimit;
    bool readOnly;
  };
  const Case cases[] = {
      {{"PACKET.QWK", "messages.dat", "missing.ndx"}, ExitFileNotFound, -1, false},
      {{"PACKET.QWK", "messages.dat", "@missing.lst"}, ExitFileNotFound, -1, false},
      {{"PACKET.QWK", "big.dat"}, ExitWriteError, 4096, false},
      // A write that fails late in a large work file.
      {{"PACKET.QWK", "huge.dat"}, ExitWriteError, 9'000'000, false},
      {{"PACKET.QWK", "messages.dat"}, ExitWriteError, -1, true},
      {{"-d", "PACKET.QWK", "*.ndx"}, ExitWriteError, -1, true},
      {{"-d", "PACKET.QWK", "*"}, ExitWriteError, -1, true},
  };
  for (auto& c : cases) {
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    dir.write("messages.dat", "m");
    dir.write("big.dat", sampleBytes(200000));
    // Only one case needs these 12,000,000 bytes, so the others are spared writing them. The data
    // does not compress, so it cannot fit under the limit of 9,000,000 and the write fails after
    // millions of bytes have gone out.
    if (c.arguments[1] == "huge.dat") dir.write("huge.dat", sampleBytes(12'000'000));
    // Replacing a file by rename needs write permission on its directory only, so the system would
    // let a read-only archive be replaced. The refusal must come from pkzip's own look at the
    // file's permissions.
    if (c.readOnly) fs::permissions(dir.file("PACKET.QWK"), fs::perms::owner_write, fs::perm_options::remove);
    auto before = dir.read("PACKET.QWK");
    auto names = dir.list();
    auto result = runTool("pkzip", dir.path(), c.arguments, c.fileSizeLimit);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[1] << result.errors;
    // Counting line ends holds each failure to exactly one line of error text, with no second
    // message from a later step.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_EQ(dir.read("PACKET.QWK"), before) << c.arguments[1];
    EXPECT_EQ(dir.list(), names) << "no work file left";
  }
}

// Two files that would be stored under one name: one of them would be
// lost, so nothing is added and the archive stays as it was (or unmade).
TEST(Pkzip, TwoFilesOfOneStoredNameAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // The files are named in the order in which the arguments give them, and spelled as on disk: the
  // last case asks for d1/x.txt but is told of d1/X.TXT.
  const std::string both = "pkzip: d1/X.TXT and d2/x.txt would both be stored as X.TXT\n";
  const Case cases[] = {
      {{"PACKET.QWK", "d1/X.TXT", "d2/x.txt"}, both},
      {{"PACKET.QWK", "d1/X.TXT", "@list"}, both},
      {{"PACKET.QWK", "d1/*", "d2/*.TXT"}, both},
      {{"NEW.QWK", "messages.dat", "d1/X.TXT", "d2/x.txt"}, both},
      {{"PACKET.QWK", "d2/x.txt", "d1/x.txt"}, "pkzip: d2/x.txt and d1/X.TXT would both be stored as X.TXT\n"},
  };
  for (auto& c : cases) {
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    fs::create_directory(dir.file("d1"));
    fs::create_directory(dir.file("d2"));
    dir.write("d1/X.TXT", "one");
    dir.write("d2/x.txt", "two");
    dir.write("messages.dat", "m");
    // The @list case brings the second file in through a list with a CR LF end, so a clash must be
    // found across files named directly and files named in a list.
    dir.write("list", "d2/x.txt\r\n");
    auto before = dir.read("PACKET.QWK");
    auto names = dir.list();
    auto result = runTool("pkzip", dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, ExitWriteError) << c.arguments[2];
    EXPECT_EQ(result.errors, c.error);
    // No "Adding:" line may appear, not even for messages.dat, which clashes with nothing: the
    // names are compared before the first member is reported.
    EXPECT_EQ(result.console, "") << c.arguments[2];
    EXPECT_EQ(dir.read("PACKET.QWK"), before) << c.arguments[2];
    EXPECT_EQ(dir.list(), names) << c.arguments[2];
  }
}

// One file named twice, in any case or through a wildcard, is added once.
TEST(Pkzip, OneFileNamedTwiceIsAddedOnce) {
  TempDir dir;
  dir.write("X.TXT", "one");
  // All three arguments lead to the same file on disk. That is what sets this apart from two
  // different files with one stored name, which are refused.
  auto result = runTool("pkzip", dir.path(), {"NEW.ZIP", "X.TXT", "x.txt", "*.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.console, "Adding: X.TXT\n");
  EXPECT_EQ(memberNames(dir.path(), "NEW.ZIP"), std::vector<std::string>{"X.TXT"});
}

// A run killed while it writes leaves the archive whole, and nothing that
// a search for packets ("*.q*") could take for one.
TEST(Pkzip, KilledWhileWritingLeavesOnlyHiddenWorkFiles) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", packetMembers());
  // Large enough that the run is still writing when the kill comes; a small file could be finished
  // before the work file is noticed.
  dir.write("big.dat", sampleBytes(40'000'000));
  auto before = dir.read("PACKET.QWK");
  testing_support::RunSpec spec;
  spec.program = testing_support::helperDir() + "/pkzip";
  spec.arguments = {"-ex", "PACKET.QWK", "big.dat"};
  spec.directory = dir.path();
  // Once the archive's temporary file is there, the change is being written.
  spec.killWhen = [&dir] {
    // This works only because the listing includes names that begin with a dot, as the work files
    // do. Anything besides the two files put there counts as the sign that writing has begun.
    for (auto& name : dir.list())
      if (name != "PACKET.QWK" && name != "big.dat") return true;
    return false;
  };
  // Soon: on every core the whole file takes a few tenths of a second.
  spec.killAfterMicroseconds = 30'000;
  auto result = testing_support::runProgram(spec);
  // If the run had ended by itself, the archive would rightly be changed and the checks below
  // would say nothing about a kill, so the test stops here.
  ASSERT_TRUE(result.killed) << "the run ended before it could be interrupted";
  EXPECT_EQ(dir.read("PACKET.QWK"), before);
  std::vector<std::string> found;
  // A work file such as .PACKET.QWK.pkzip-0.tmp contains ".Q" and would fit the pattern by its
  // letters alone. Its leading dot is what keeps it out of the search, so that dot must stay.
  for (auto& file : host::findFiles(dir.path() + "/*.q*")) found.push_back(file.name);
  EXPECT_EQ(found, std::vector<std::string>{"PACKET.QWK"});
}

// The archivers' hidden work files are never made through a link: one
// planted at such a name is removed (what it names stays as it was), and
// the run goes on.
TEST(Pkzip, LinkAtAWorkFilesNameIsRemovedNotWrittenThrough) {
  // The links' target lies in a second directory, so it can be checked apart from the listing of
  // the first.
  TempDir dir, outside;
  writeZip(dir.path(), "PACKET.QWK", packetMembers());
  dir.write("NEW.TXT", "new");
  outside.write("precious", "kept");
  for (const char* name : {".PACKET.QWK.pkzip-0.tmp", ".pkunzip-0.tmp"})
    fs::create_symlink(outside.file("precious"), dir.file(name));
  auto zipped = runTool("pkzip", dir.path(), {"PACKET.QWK", "NEW.TXT"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;
  // Without this the file would already hold "new", and the check of its content would pass even
  // if pkunzip wrote nothing.
  fs::remove(dir.file("NEW.TXT"));
  auto unzipped = runTool("pkunzip", dir.path(), {"-o", "PACKET.QWK", "new.txt"});
  ASSERT_EQ(unzipped.exitCode, 0) << unzipped.errors;
  EXPECT_EQ(outside.read("precious"), "kept");
  EXPECT_EQ(dir.read("NEW.TXT"), "new");
  // Both links must be gone too: the one beside the archive after pkzip's run, the other after
  // pkunzip's.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"NEW.TXT", "PACKET.QWK"}));
}

TEST(Pkzip, FailuresHaveTheirOwnExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
  };
  // A missing archive is an error only with -d, since there is nothing to delete from; when
  // adding, it is simply made. NEW.QWK must still not appear when its one file is missing, so a
  // failed run leaves no empty archive.
  const Case cases[] = {
      {{"-d", "MISSING.QWK", "*.ndx"}, ExitArchiveNotFound},
      {{"-d", "TEXT.QWK", "*.ndx"}, ExitNotZip},
      {{"TEXT.QWK", "messages.dat"}, ExitNotZip},
      {{"NEW.QWK", "missing.dat"}, ExitFileNotFound},
      {{"NEW.QWK"}, ExitUsage},
      {{"-q", "NEW.QWK", "messages.dat"}, ExitUsage},
  };
  for (auto& c : cases) {
    TempDir dir;
    // The text is longer than the 22 bytes of the smallest zip archive, so it is turned down for
    // what it holds and not for its length.
    dir.write("TEXT.QWK", "This is not an archive, just some text that is long enough.\n");
    dir.write("messages.dat", "m");
    auto result = runTool("pkzip", dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0] << result.errors;
    EXPECT_FALSE(dir.exists("NEW.QWK"));
  }
}

TEST(Pkzip, RoundTripThroughPkunzipKeepsEveryByte) {
  TempDir dir;
  std::string all;
  // Every byte value occurs once, among them NUL, CR, LF and 0x1A, so any treatment of the data as
  // text on the way in or out would show.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  dir.write("messages.dat", all + sampleBytes(40000));
  ASSERT_EQ(runTool("pkzip", dir.path(), {"-ex", "PACKET.QWK", "messages.dat"}).exitCode, 0);
  // The extraction below runs without -o, so no file of that name may be in its way.
  fs::remove(dir.file("messages.dat"));
  ASSERT_EQ(runTool("pkunzip", dir.path(), {"PACKET.QWK"}).exitCode, 0);
  EXPECT_EQ(dir.read("MESSAGES.DAT"), all + sampleBytes(40000));
}

// The system's zone is another than UTC here: a zone file is mounted over
// /etc/localtime in a mount namespace of the run's own, and TZ is unset, as
// under cron. The stamps pkzip writes are that zone's local time, and
// pkunzip gives the files back the very times they had.
TEST(Pkzip, StampsFollowTheSystemsZoneWhenTzIsUnset) {
  const std::string zone = "/usr/share/zoneinfo/America/New_York";
  if (!fs::exists(zone)) GTEST_SKIP() << "no " << zone << " (Debian package tzdata)";
  // A trial run: -r maps the user to root in a new user namespace and -m gives it its own mounts.
  // Binding /dev/null onto itself changes nothing, but it fails where such mounts are not allowed,
  // and the test is then skipped instead of failing.
  RunResult probe = runCommand("/usr/bin/unshare", "/", {"-rm", "/bin/sh", "-c", "mount --bind /dev/null /dev/null"});
  if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace here: " << probe.errors;
  struct Case {
    const char* file;
    std::time_t time;
    const char* local;  // the DOS stamp in New York
  };
  // One date on each side of daylight saving time: 12:00 UTC becomes 7:00 in winter (five hours
  // behind) and 8:00 in summer (four behind), so one fixed offset cannot satisfy both. The seconds
  // are even because DOS stamps count in steps of two; an odd time could not come back exactly.
  const Case cases[] = {
      {"WINTER.NDX", 1609502400, "(2021, 1, 1, 7, 0, 0)"},  // 12:00 UTC, EST
      {"SUMMER.NDX", 1625400000, "(2021, 7, 4, 8, 0, 0)"},  // 12:00 UTC, EDT
  };
  TempDir dir;
  fs::create_directory(dir.file("out"));
  std::vector<std::string> files;
  for (const Case& c : cases) {
    dir.write(c.file, c.file);
    timespec times[2] = {{c.time, 0}, {c.time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(c.file).c_str(), times, 0), 0);
    files.push_back(c.file);
  }
  // In the namespace: the zone mounted, TZ unset, then the program and its
  // arguments.
  auto inZone = [&](const std::string& directory, const std::string& tool, std::vector<std::string> arguments) {
    // In sh -c, the word after the script is $0 and the next is $1, the zone file. The shift drops
    // the zone, so "$@" is the program's path and its arguments. The mount must come before the
    // exec, as the program reads /etc/localtime once it runs.
    std::vector<std::string> command = {"-rm", "/bin/sh", "-c",
                                        "mount --bind \"$1\" /etc/localtime && shift && exec env -u TZ \"$@\"",
                                        "sh", zone, testing_support::helperDir() + "/" + tool};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand("/usr/bin/unshare", directory, command);
  };
  std::vector<std::string> add = {"-k", "PACKET.QWK"};
  add.insert(add.end(), files.begin(), files.end());
  RunResult packed = inZone(dir.path(), "pkzip", add);
  ASSERT_EQ(packed.exitCode, 0) << packed.errors;
  // Extracting into out keeps the originals untouched and in no danger of being taken for the
  // results. The run needs the same zone as the packing, because a DOS stamp holds local time
  // without saying whose.
  RunResult extracted = inZone(dir.file("out"), "pkunzip", {"../PACKET.QWK"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;

  std::string stamps =
      python(dir.path(), "for i in zipfile.ZipFile('PACKET.QWK').infolist(): print(i.filename, i.date_time)\n");
  for (const Case& c : cases) {
    // The name and the stamp are looked for together, as in "WINTER.NDX (2021, 1, 1, 7, 0, 0)", so
    // a right time on the wrong member does not pass.
    EXPECT_NE(stamps.find(std::string(c.file) + " " + c.local), std::string::npos) << c.file << "\n" << stamps;
    struct stat status;
    ASSERT_EQ(stat(dir.file(std::string("out/") + c.file).c_str(), &status), 0) << c.file;
    EXPECT_EQ(status.st_mtime, c.time) << c.file;
  }
}

TEST(Pkzip, HelpPrintsUsage) {
  TempDir dir;
  auto result = runTool("pkzip", dir.path(), {"-h"});
  EXPECT_EQ(result.exitCode, 0);
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix;
  // the rest of the usage text may change freely.
  EXPECT_EQ(result.console.rfind("Usage: pkzip", 0), 0u) << result.console;
}


namespace swap {

// Kept apart from ExitWriteError, so a caller can tell an archive that may have changed or be in
// use from a change that failed.
constexpr int ExitArchiveChanged = 9;

// A shell line in the directory, pkzip found as $PKZIP.
testing_support::RunResult shell(const TempDir& dir, const std::string& line) {
  testing_support::RunSpec spec;
  spec.program = "/bin/sh";
  // The assignment stands on a line of its own because a shell expands "$PKZIP" before an
  // assignment on the same command takes effect. The single quotes allow spaces in the path, but
  // no single quote.
  spec.arguments = {"-c", "PKZIP='" + testing_support::helperDir() + "/pkzip'\n" + line};
  spec.directory = dir.path();
  return testing_support::runProgram(spec);
}

// The members matching -x go and the files come in one run, which
// replaces the archive once: the others stay in their order.
TEST(PkzipSwap, LeavesOutTheMembersMatchingAndAddsTheFilesInOneRun) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", packetMembers());
  dir.write("MESSAGES.DAT", "new messages");
  dir.write("PERSONAL.NDX", "new personal");
  auto result = runTool("pkzip", dir.path(),
                        {"-k", "-x", "*.ndx", "-x", "messages.dat", "PACKET.QWK", "messages.dat", "personal.ndx"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // Deletions are reported first, in archive order, then the additions in argument order.
  // MESSAGES.DAT is in both lists and so moves behind DOOR.ID, whereas a plain replacement without
  // -x keeps its old place.
  EXPECT_EQ(result.console,
            "Deleting: MESSAGES.DAT\nDeleting: PERSONAL.NDX\nDeleting: 001.NDX\nAdding: MESSAGES.DAT\n"
            "Adding: PERSONAL.NDX\n");
  EXPECT_EQ(memberNames(dir.path(), "PACKET.QWK"),
            (std::vector<std::string>{"CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT", "PERSONAL.NDX"}));
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "MESSAGES.DAT"), "new messages");
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "DOOR.ID"), "door");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MESSAGES.DAT", "PACKET.QWK", "PERSONAL.NDX"}));
}

// The archive is replaced only while it is the file read: a handle of
// another file, a lease said to be held that is not, a writer that has the
// archive open; each ends with status 9 and leaves the archive as it was.
TEST(PkzipSwap, ArchiveThatIsNotTheFileReadIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::string line;
  };
  const std::string swap = " -x messages.dat -- PACKET.QWK messages.dat";
  // The first two lines open descriptor 7 and then exec pkzip, which inherits it. The third opens
  // the archive with >>, since > would empty it, and runs pkzip without exec while the shell still
  // holds descriptor 8 for writing.
  const Case cases[] = {
      {"a handle of another file", "exec 7<OTHER.QWK\nexec \"$PKZIP\" --archive-fd=7" + swap},
      {"a lease said to be held that is not", "exec 7<PACKET.QWK\nexec \"$PKZIP\" --archive-fd=7 --leased" + swap},
      {"a writer that has the archive open", "exec 8>>PACKET.QWK\n\"$PKZIP\"" + swap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    // A valid archive with a member of the same name, so the handle can be refused only for being
    // another file, not for its format or for lacking a match.
    writeZip(dir.path(), "OTHER.QWK", {{"MESSAGES.DAT", "other"}});
    dir.write("MESSAGES.DAT", "new messages");
    const std::string before = dir.read("PACKET.QWK");
    auto result = shell(dir, c.line);
    EXPECT_EQ(result.exitCode, ExitArchiveChanged) << result.errors;
    EXPECT_NE(result.errors.find("left as it is"), std::string::npos) << result.errors;
    EXPECT_EQ(dir.read("PACKET.QWK"), before);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"MESSAGES.DAT", "OTHER.QWK", "PACKET.QWK"}));
  }
}

// The handle given is read, and the archive it is replaced.
TEST(PkzipSwap, ReadsTheArchiveThroughTheHandleGiven) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", packetMembers());
  dir.write("MESSAGES.DAT", "new messages");
  // Descriptor 7 stays on the old file even after the archive's name has been given to the new
  // one, so the checks below open PACKET.QWK by name. CONTROL.DAT, which is not on the command
  // line, can only have been carried over from what was read through the handle.
  auto result = shell(dir, "exec 7<PACKET.QWK\nexec \"$PKZIP\" --archive-fd=7 --sync-directory -x messages.dat "
                           "-- PACKET.QWK messages.dat");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "MESSAGES.DAT"), "new messages");
  EXPECT_EQ(memberBytes(dir.path(), "PACKET.QWK", "CONTROL.DAT"), "BBS\r\nCITY\r\n");
}

// --sync-directory: the archive's directory is synced before the archive
// is replaced, when members are added as when they are deleted.
TEST(PkzipSwap, SyncsTheDirectoryFirstWhenAskedInEitherChange) {
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "-d" : "adding");
    // The log goes to a directory of its own, so that it adds no file to the one pkzip works in.
    TempDir dir, logs;
    writeZip(dir.path(), "PACKET.QWK", packetMembers());
    dir.write("DOOR.ID", "new door");
    testing_support::RunSpec spec;
    spec.program = testing_support::helperDir() + "/pkzip";
    spec.directory = dir.path();
    // AddressSanitizer stops a program at its start when another library is loaded ahead of its
    // runtime, as LD_PRELOAD does here. The option that turns this check off is appended, so
    // options already set for the test run stay in force.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    spec.environment = {{"LD_PRELOAD", MSGSIEVE_WRITE_RECORDER},
                        {"WRITE_RECORDER_LOG", logs.file("calls")},
                        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}};
    // DOOR.ID is both a file on disk and a member, so the same arguments serve for adding and,
    // with -d in front, for deleting.
    spec.arguments = {"--sync-directory", "PACKET.QWK", "DOOR.ID"};
    if (deleting) spec.arguments.insert(spec.arguments.begin(), "-d");
    auto result = testing_support::runProgram(spec);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The calls before the first rename: the new archive's sync, and the
    // directory's.
    const std::string calls = logs.read("calls");
    // The line break and the tab pin "rename" to the start of a record, so a path that contains
    // the word does not cut the log short. A sync logged after the rename falls outside this part
    // and would not satisfy the check.
    const std::string before = calls.substr(0, calls.find("\nrename\t"));
    EXPECT_NE(before.find("\nsyncdir\t"), std::string::npos) << calls;
  }
}

TEST(PkzipSwap, OptionsThatDoNotGoTogetherAreRefused) {
  TempDir dir;
  writeZip(dir.path(), "PACKET.QWK", packetMembers());
  // In turn: -x together with -d, --leased without --archive-fd, -x without its pattern, and a
  // handle that is no number. No file x exists, yet the status is ExitUsage and not
  // ExitFileNotFound, so options are judged before files are looked for.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-d", "-x", "*.ndx", "PACKET.QWK", "*.ndx"},
        std::vector<std::string>{"--leased", "PACKET.QWK", "x"}, std::vector<std::string>{"-x"},
        std::vector<std::string>{"--archive-fd=seven", "PACKET.QWK", "x"}}) {
    auto result = runTool("pkzip", dir.path(), arguments);
    EXPECT_EQ(result.exitCode, ExitUsage) << arguments[0];
    EXPECT_NE(result.errors.find("pkzip --help shows the usage"), std::string::npos) << result.errors;
  }
}

}  // namespace swap

}  // namespace
