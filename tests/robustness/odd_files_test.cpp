// Inputs a run must refuse at once rather than take: something other than
// a plain file at one of the run's own names (a FIFO would hold the run
// for good, a link lead elsewhere), a packet with two members the
// extraction would take as one file, fewer open files allowed than a run
// needs. Each stops with a line that names it, before anything is made,
// with the directory's lock released; done as the line says, the next run
// is a clean one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "robustness_fixture.h"

namespace robustness {
namespace {

struct Board {
  std::vector<Member> members;
  std::string configuration;
};

const Board& board() {
  static const Board made = [] {
    TempDir files;
    generatePacketFiles(files.path(), 20, 1995, 3);
    return Board{generatedMembers(files.path()), testing_support::readFile(files.path() + "/MSGSIEVE.CFG")};
  }();
  return made;
}

void place(const TempDir& dir, const std::vector<Member>& members) {
  writePacket(dir.file(PacketName), members);
  dir.write("MSGSIEVE.CFG", board().configuration);
}

RunResult sieve(const TempDir& dir, const std::vector<std::string>& arguments = {PacketName}) {
  RunSpec run = sieveRun(dir.path());
  run.arguments = arguments;
  run.timeoutSeconds = 20;
  return testing_support::runProgram(run);
}

enum class Kind { Fifo, Directory, Socket, SymbolicLink };

struct KindCase {
  Kind kind;
  const char* shown;  // as the line says it
};
const KindCase Kinds[] = {
    {Kind::Fifo, "a FIFO"},
    {Kind::Directory, "a directory"},
    {Kind::Socket, "a socket"},
    {Kind::SymbolicLink, "a symbolic link"},
};

// Makes the odd file at the path; a socket stays bound while the result
// lives (closed, its name stays all the same).
void make(Kind kind, const std::string& path, const std::string& outside) {
  switch (kind) {
    case Kind::Fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Kind::Directory:
      fs::create_directory(path);
      break;
    case Kind::Socket: {
      int handle = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(handle, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path) << path;
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
      close(handle);
      break;
    }
    case Kind::SymbolicLink:
      fs::create_symlink(outside, path);
      break;
  }
}

// Each of the run's names (the journal, the work files, an index file,
// ZIPLIST.NDX, the backup) holding each kind of odd file: the run stops
// at once (a FIFO is never waited for) with the name and what it is, the
// file and the packet as they were, and what a link names untouched; no
// other run is kept out (the lock goes with the run), and once the file is
// moved away as the line says, the run is a clean one.
TEST(OddFile, AtTheRunsNamesIsRefusedAtOnce) {
  const char* const names[] = {"MSGSIEVE.JNL", "ZIPLIST.NDX", "MESSAGES.DAT", "MESSAGES.NEW", "CONTROL.DAT",
                               "ZIP.LOG",      "PERSONAL.NDX", "001.NDX",     "HEADERS.DAT",  "msgsieve.jnl",
                               BackupName};
  for (const char* name : names) {
    for (const KindCase& kind : Kinds) {
      SCOPED_TRACE(std::string(name) + " is " + kind.shown);
      TempDir dir, outside, away;
      place(dir, board().members);
      outside.write("precious", "not to be touched\n");
      make(kind.kind, dir.file(name), outside.file("precious"));
      const std::string packet = dir.read(PacketName);
      const auto start = std::chrono::steady_clock::now();
      RunResult result = sieve(dir);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
      EXPECT_EQ(result.errors, std::string("\r\n") + name + " is " + kind.shown +
                                   ", not a plain file: move it away - aborted\r\n");
      EXPECT_LT(took, std::chrono::seconds(10)) << "the run waited";
      EXPECT_EQ(dir.read(PacketName), packet);
      EXPECT_EQ(outside.read("precious"), "not to be touched\n");
      EXPECT_FALSE(dir.exists("ZIP.LOG") && kind.kind != Kind::Directory && std::string(name) != "ZIP.LOG")
          << "the run began";
      // The lock went with the run: a dry run finds the directory free.
      RunResult dry = sieve(dir, {"--dry-run", PacketName});
      EXPECT_EQ(dry.errors, result.errors) << "a dry run refuses it likewise";
      EXPECT_EQ(followAdvice(dir, result.errors, away.path()), std::string("moved ") + name);
      RunResult again = sieve(dir);
      EXPECT_EQ(again.exitCode, 0) << again.console << again.errors;
    }
  }
}

// The archivers' hidden work files: a symbolic link planted at such a name
// (where a killed run's work file would be) is removed by the run that
// finds it, never written through.
TEST(OddFile, LinkAtAHiddenWorkFilesNameGoes) {
  for (const char* name : {".PACKET.QWK.pkzip-0.tmp", ".pkunzip-0.tmp", ".MSGSIEVE.JNL.msgsieve-0.tmp"}) {
    SCOPED_TRACE(name);
    TempDir dir, outside;
    place(dir, board().members);
    outside.write("precious", "not to be touched\n");
    fs::create_symlink(outside.file("precious"), dir.file(name));
    RunResult result = sieve(dir);
    EXPECT_EQ(result.exitCode, 0) << result.console << result.errors;
    EXPECT_EQ(outside.read("precious"), "not to be touched\n");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.file(name))));
  }
}

// Members the extraction would take as one file, by the archivers' rules
// for names: one would be extracted over the other and both left out when
// the packet is repacked. The packet is refused before anything is
// extracted, with the members named, and left as it is.
TEST(AmbiguousPacket, IsRefusedBeforeAnythingIsExtracted) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;  // members besides the packet's own
    std::string line;
  };
  const std::string messages = "PACKET.QWK holds more than one member taken as MESSAGES.DAT (";
  const Case cases[] = {
      {"the same name twice", {"MESSAGES.DAT"}, messages + "\"MESSAGES.DAT\", \"MESSAGES.DAT\")"},
      {"another case", {"messages.dat"}, messages + "\"MESSAGES.DAT\", \"messages.dat\")"},
      {"a parent directory", {"../MESSAGES.DAT"}, messages + "\"MESSAGES.DAT\", \"../MESSAGES.DAT\")"},
      {"a DOS directory", {"sub\\MESSAGES.DAT"}, messages + "\"MESSAGES.DAT\", \"sub\\MESSAGES.DAT\")"},
      {"a directory", {"old/Messages.Dat"}, messages + "\"MESSAGES.DAT\", \"old/Messages.Dat\")"},
      {"CONTROL.DAT", {"bbs/control.dat"},
       "PACKET.QWK holds more than one member taken as CONTROL.DAT (\"CONTROL.DAT\", \"bbs/control.dat\")"},
      {"HEADERS.DAT", {"HEADERS.DAT", "headers.dat"},
       "PACKET.QWK holds more than one member taken as HEADERS.DAT (\"HEADERS.DAT\", \"headers.dat\")"},
      {"a name with a line end", {"x\r\n/MESSAGES.DAT"}, messages + "\"MESSAGES.DAT\", \"x?\?/MESSAGES.DAT\")"},
  };
  for (bool backup : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (backup ? "" : ", Backup=N"));
      TempDir dir;
      std::vector<Member> members = board().members;
      for (const std::string& name : c.extra) members.push_back({name, "another " + name + "\r\n"});
      place(dir, members);
      if (!backup) dir.write("MSGSIEVE.CFG", board().configuration + "Backup=N\r\n");
      const std::string packet = dir.read(PacketName);
      RunResult result = sieve(dir);
      EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
      EXPECT_EQ(result.errors, "\r\n" + c.line + "; it is left as it is - aborted\r\n");
      EXPECT_EQ(result.console.find("Extracting:"), std::string::npos) << result.console;
      EXPECT_EQ(dir.read(PacketName), packet);
      std::vector<std::string> left{"MSGSIEVE.CFG", PacketName, "msgsieve.log"};
      EXPECT_EQ(dir.list(), left);
      RunResult dry = sieve(dir, {"--dry-run", PacketName});
      EXPECT_EQ(dry.exitCode, 1);
      EXPECT_EQ(dry.errors, result.errors);
    }
  }
}

// Fewer open files allowed than a run needs: the run says so at once
// rather than fail somewhere on the way with a wrong reason ("No files
// found"); where only the soft limit is low, it raises it and runs.
TEST(OpenFileLimit, TooLowIsSaidAtOnceAndASoftOneRaised) {
  TempDir dir;
  place(dir, board().members);
  const std::string run = "exec '" + testing_support::msgsievePath() + "' " + PacketName;
  // (The sanitizer build's leak check needs files of its own at the end.)
  RunSpec shell;
  shell.program = "/bin/sh";
  shell.directory = dir.path();
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  shell.environment = {{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0"}};
  shell.arguments = {"-c", "ulimit -n 8 && " + run};
  RunResult low = testing_support::runProgram(shell);
  EXPECT_EQ(low.exitCode, 1) << low.console << low.errors;
  EXPECT_EQ(low.errors, "\r\nOnly 8 files may be open at once (ulimit -n), and a run needs 32 - aborted\r\n");
  EXPECT_EQ(low.console, "MSGSIEVE V1.10\r\n\n");
  const std::vector<std::string> untouched{"MSGSIEVE.CFG", PacketName};
  EXPECT_EQ(dir.list(), untouched);
  RunResult soft = runCommand("/bin/sh", dir.path(), {"-c", "ulimit -S -n 8 && " + run});
  EXPECT_EQ(soft.exitCode, 0) << soft.console << soft.errors;
}

// A directory the run may not read is said so, with the reason, rather
// than taken for one that holds no packet.
// As root, the run is made as nobody, whom the directory's bits keep out.
TEST(UnreadableDirectory, IsSaidSoWithItsReason) {
  TempDir dir;
  fs::create_directory(dir.file("mail"));
  writePacket(dir.file("mail/PACKET.QWK"), board().members);
  fs::permissions(dir.file("mail"), fs::perms::owner_write | fs::perms::owner_exec);
  // The working directory is nobody's to write in as well.
  fs::permissions(dir.path(), fs::perms::all);
  RunSpec run = sieveRun(dir.path());
  run.arguments = {"mail/*.qwk"};
  run.timeoutSeconds = 20;
  if (!testing_support::runAsUserKeptOut(run)) GTEST_SKIP() << "running as root without setpriv (util-linux)";
  RunResult result = testing_support::runProgram(run);
  fs::permissions(dir.file("mail"), fs::perms::owner_all);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "\r\nUnable to read the directory of \"mail/*.qwk\": Permission denied - aborted\r\n");
}

}  // namespace
}  // namespace robustness
