// The installed program: `cmake --install` of this build into a fresh prefix,
// then a run of the installed msgsieve as a user starts it, by name through
// PATH, with only the prefix's bin directory (and the system's) on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MessagesDat;
using testing_support::MessageSpec;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

const std::string BuildDir = MSGSIEVE_BUILD_DIR;
const std::string SourceDir = MSGSIEVE_SOURCE_DIR;

// cmake --install rewrites the build tree's install_manifest.txt, the list
// a user's own install left there for uninstalling; put it back as it was.
class KeepInstallManifest {
 public:
  KeepInstallManifest() : path_(BuildDir + "/install_manifest.txt"), existed_(fs::exists(path_)) {
    if (existed_) content_ = readFile(path_);
  }
  ~KeepInstallManifest() {
    try {
      if (existed_)
        testing_support::writeFile(path_, content_);
      else
        fs::remove(path_);
    } catch (...) {
    }
  }
  KeepInstallManifest(const KeepInstallManifest&) = delete;
  KeepInstallManifest& operator=(const KeepInstallManifest&) = delete;

 private:
  std::string path_;
  bool existed_;
  std::string content_;
};

RunResult run(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
              const std::string& path = "/usr/bin:/bin") {
  RunSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.directory = directory;
  spec.environment = {{"PATH", path}, {"DESTDIR", ""}};
  spec.timeoutSeconds = 120;
  return testing_support::runProgram(spec);
}

std::string describe(const RunResult& result) {
  return "exit " + std::to_string(result.exitCode) + "\nstdout:\n" + result.console + "\nstderr:\n" + result.errors;
}

std::string controlDat() {
  std::string text;
  for (const char* line : {"TEST BBS", "Springfield", "555-0100", "Sam Sysop, Sysop", "12345,TESTBBS",
                           "12-01-2026,08:05:04", "JOHN READER", "", "0", "0", "0", "1", "General Chat",
                           "WELCOME", "NEWS", "GOODBYE"})
    text += std::string(line) + "\r\n";
  return text;
}

MessageSpec message(const char* number, const char* to, const char* from, const char* line) {
  MessageSpec spec;
  spec.number = number;
  spec.to = to;
  spec.from = from;
  spec.subject = std::string("From ") + from;
  spec.lines = {line};
  return spec;
}

// A message to all, one from the twit of the configuration below, one to the
// user; zipped by Info-ZIP, not by the project's own pkzip.
void makePacket(const std::string& packetPath) {
  TempDir staging;
  MessagesDat messages;
  messages.add(message("1", "ALL", "ALICE BAKER", "Hello all."));
  messages.add(message("2", "ALL", "LOUD MOUTH", "Cheap!"));
  messages.add(message("3", "JOHN READER", "BOB CARTER", "Noon?"));
  staging.write("MESSAGES.DAT", messages.bytes());
  staging.write("CONTROL.DAT", controlDat());
  staging.write("001.NDX", std::string(15, '\0'));
  auto zipped = run("/usr/bin/zip", {"-q", "-X", packetPath, "MESSAGES.DAT", "CONTROL.DAT", "001.NDX"},
                    staging.path());
  ASSERT_EQ(zipped.exitCode, 0) << describe(zipped);
}

std::vector<std::string> memberNames(const std::string& packetPath) {
  auto listed = run("/usr/bin/unzip", {"-Z1", packetPath}, "/");
  EXPECT_EQ(listed.exitCode, 0) << describe(listed);
  std::vector<std::string> names;
  std::istringstream lines(listed.console);
  for (std::string name; std::getline(lines, name);) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

void expectExecutable(const fs::path& file) {
  EXPECT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << file;
}

void expectInstalledLayout(const fs::path& prefix) {
  for (const char* program : {"msgsieve", "pkzip", "pkunzip"}) expectExecutable(prefix / "bin" / program);
  for (const char* page : {"msgsieve.1", "pkzip.1", "pkunzip.1"}) {
    fs::path installed = prefix / "share/man/man1" / page;
    ASSERT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(readFile(installed), readFile(SourceDir + "/man/" + page)) << page;
  }
  fs::path sample = prefix / "share/doc/msgsieve/MSGSIEVE.CFG";
  ASSERT_TRUE(fs::exists(sample)) << sample;
  EXPECT_EQ(readFile(sample), readFile(SourceDir + "/examples/MSGSIEVE.CFG"));
}

TEST(Install, InstalledProgramCleansAPacketWithItsConfigurationBesideIt) {
  TempDir prefixDir, packetDir;
  const std::string prefix = prefixDir.path();
  {
    KeepInstallManifest keep;
    auto installed = run(MSGSIEVE_CMAKE, {"--install", BuildDir, "--prefix", prefix}, prefix);
    ASSERT_EQ(installed.exitCode, 0) << describe(installed);
  }
  expectInstalledLayout(prefix);
  if (HasFatalFailure()) return;

  // Settings that show they were read: no backup, no log, a twit, a Keep
  // line instead of the built-in From: and Subject:.
  testing_support::writeFile(prefix + "/bin/MSGSIEVE.CFG",
                             "; beside the installed program\r\nBackup = N\r\nLog = N\r\n"
                             "Twit = Loud Mouth\r\nKeep = Organization:\r\n");
  const std::string packet = packetDir.file("TEST.QWK");
  makePacket(packet);
  if (HasFatalFailure()) return;

  auto result = run("/usr/bin/env", {"msgsieve", "TEST.QWK"}, packetDir.path(), prefix + "/bin:/usr/bin:/bin");
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.console.find("not found - using defaults"), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("   \"Organization:\"\r\n"), std::string::npos) << result.console;
  EXPECT_EQ(result.console.find("\"From:\""), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("\r\nDone!\r\n"), std::string::npos) << result.console;

  // Nothing left beside the packet: no work file, no backup, no log.
  EXPECT_EQ(packetDir.list(), std::vector<std::string>{"TEST.QWK"});
  EXPECT_EQ(memberNames(packet), (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "MESSAGES.DAT", "PERSONAL.NDX"}));
  EXPECT_EQ(run("/usr/bin/unzip", {"-p", packet, "CONTROL.DAT"}, "/").console, controlDat());

  auto cleaned = run("/usr/bin/unzip", {"-p", packet, "MESSAGES.DAT"}, "/");
  ASSERT_EQ(cleaned.exitCode, 0) << describe(cleaned);
  auto messages = testing_support::readMessages(cleaned.console);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].from(), "ALICE BAKER              ");
  EXPECT_EQ(messages[1].from(), "BOB CARTER               ");

  // The sample configuration as installed, in the current directory, where
  // it is looked for before the one beside the program: a run accepts it.
  TempDir sampleDir;
  fs::copy_file(prefix + "/share/doc/msgsieve/MSGSIEVE.CFG", sampleDir.file("MSGSIEVE.CFG"));
  makePacket(sampleDir.file("TEST.QWK"));
  if (HasFatalFailure()) return;
  auto sampleRun = run("/usr/bin/env", {"msgsieve", "TEST.QWK"}, sampleDir.path(), prefix + "/bin:/usr/bin:/bin");
  EXPECT_EQ(sampleRun.exitCode, 0) << describe(sampleRun);
  EXPECT_EQ(sampleRun.console.find("\"Organization:\""), std::string::npos) << sampleRun.console;
}

}  // namespace
