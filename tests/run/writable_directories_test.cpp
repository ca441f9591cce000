// A directory the run cannot write in (the working directory, or the
// packet's, where the backup and the repacked packet go) stops the run
// before anything is extracted, with one line naming it and the system's
// reason; nothing is written there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

void makePacket(const std::string& path) {
  testing_support::MessageSpec message;
  message.lines = {"Hello"};
  testing_support::writeZip(path, {{"MESSAGES.DAT", testing_support::MessagesDat().add(message).bytes()},
                                   {"CONTROL.DAT", testing_support::controlDat()}});
}

TEST(WritableDirectories, UnwritableDirectoryStopsTheRunBeforeAnythingIsWritten) {
  RunSpec probe;
  if (!testing_support::runAsUserKeptOut(probe)) GTEST_SKIP() << "running as root without setpriv (util-linux)";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* lockedOut;  // the directory without write permission, "" for the working one
    std::string consoleEnd;
  };
  const Case cases[] = {
      {"working directory", {}, "", "MSGSIEVE V1.10\r\n\n"},
      {"working directory, dry run", {"--dry-run"}, "", "MSGSIEVE V1.10 (dry run)\r\n\n"},
      {"packet's directory", {"mail"}, "mail", "Processing packet:     MAIL/PACKET.QWK\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.file("mail"));
    const std::string packetDirectory = c.arguments.empty() || c.arguments[0] != "mail" ? dir.path() : dir.file("mail");
    makePacket(packetDirectory + "/PACKET.QWK");
    dir.write("MSGSIEVE.CFG", "Log=N\r\n");
    const std::string lockedOut = std::string(c.lockedOut).empty() ? dir.path() : dir.file(c.lockedOut);
    // Everyone may pass through and read; only the one directory is closed
    // to writing (to its owner as well, for a user who is not root).
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(dir.file("mail"), fs::perms::all, fs::perm_options::replace);
    fs::permissions(lockedOut, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto before = testing_support::directoryContents(dir.path());

    RunSpec spec;
    spec.program = testing_support::msgsievePath();
    spec.arguments = c.arguments;
    spec.directory = dir.path();
    testing_support::runAsUserKeptOut(spec);
    RunResult result = testing_support::runProgram(spec);
    EXPECT_EQ(result.exitCode, 1) << result.console << result.errors;
    EXPECT_TRUE(result.console.ends_with(c.consoleEnd)) << result.console;
    EXPECT_EQ(result.errors, "\r\nUnable to write in the directory " + fs::canonical(lockedOut).string() +
                                 ": Permission denied - aborted\r\n");
    EXPECT_EQ(testing_support::directoryContents(dir.path()), before);
    fs::permissions(lockedOut, fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace
