// What the install and package tests share: runs with a chosen PATH, a
// packet made by Info-ZIP, the check of a cleaned packet, and the build
// tree's install manifest kept as it was.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/run_program.h"

namespace install_fixture {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

inline const std::string BuildDir = MSGSIEVE_BUILD_DIR;
inline const std::string SourceDir = MSGSIEVE_SOURCE_DIR;

// cmake --install (and cpack, which runs it) rewrites the build tree's
// install_manifest.txt, the list a user's own install left there for
// uninstalling; put it back as it was.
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

inline RunResult run(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& path = "/usr/bin:/bin", int timeout = 120) {
  RunSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.directory = directory;
  spec.environment = {{"PATH", path}, {"DESTDIR", ""}};
  spec.timeoutSeconds = timeout;
  return testing_support::runProgram(spec);
}

inline std::string describe(const RunResult& result) {
  return "exit " + std::to_string(result.exitCode) + "\nstdout:\n" + result.console + "\nstderr:\n" + result.errors;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

inline std::string controlDat() {
  std::string text;
  for (const char* line : {"TEST BBS", "Springfield", "555-0100", "Sam Sysop, Sysop", "12345,TESTBBS",
                           "12-01-2026,08:05:04", "JOHN READER", "", "0", "0", "0", "1", "General Chat",
                           "WELCOME", "NEWS", "GOODBYE"})
    text += std::string(line) + "\r\n";
  return text;
}

inline testing_support::MessageSpec message(const char* number, const char* to, const char* from,
                                            const char* line) {
  testing_support::MessageSpec spec;
  spec.number = number;
  spec.to = to;
  spec.from = from;
  spec.subject = std::string("From ") + from;
  spec.lines = {line};
  return spec;
}

// A message to all, one from the twit of TwitConfiguration, one to the
// user; zipped by Info-ZIP, not by the project's own pkzip.
inline void makePacket(const std::string& packetPath) {
  TempDir staging;
  testing_support::MessagesDat messages;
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

// Settings that show they were read: no backup, no log, a twit, a Keep
// line instead of the built-in From: and Subject:.
inline const std::string TwitConfiguration =
    "; beside the installed program\r\nBackup = N\r\nLog = N\r\nTwit = Loud Mouth\r\nKeep = Organization:\r\n";

inline std::vector<std::string> memberNames(const std::string& packetPath) {
  auto listed = run("/usr/bin/unzip", {"-Z1", packetPath}, "/");
  EXPECT_EQ(listed.exitCode, 0) << describe(listed);
  auto names = lines(listed.console);
  std::sort(names.begin(), names.end());
  return names;
}

// The run of TwitConfiguration on makePacket's packet: complete, the twit's
// message gone, nothing left beside the packet.
inline void expectCleaned(const RunResult& result, const TempDir& packetDir) {
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_NE(result.console.find("   \"Organization:\"\r\n"), std::string::npos) << result.console;
  EXPECT_EQ(result.console.find("\"From:\""), std::string::npos) << result.console;
  EXPECT_NE(result.console.find("\r\nDone!\r\n"), std::string::npos) << result.console;

  EXPECT_EQ(packetDir.list(), std::vector<std::string>{"TEST.QWK"});
  const std::string packet = packetDir.file("TEST.QWK");
  EXPECT_EQ(memberNames(packet), (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "MESSAGES.DAT", "PERSONAL.NDX"}));
  EXPECT_EQ(run("/usr/bin/unzip", {"-p", packet, "CONTROL.DAT"}, "/").console, controlDat());
  auto cleaned = run("/usr/bin/unzip", {"-p", packet, "MESSAGES.DAT"}, "/");
  ASSERT_EQ(cleaned.exitCode, 0) << describe(cleaned);
  auto messages = testing_support::readMessages(cleaned.console);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].from(), "ALICE BAKER              ");
  EXPECT_EQ(messages[1].from(), "BOB CARTER               ");
}

inline void expectExecutable(const fs::path& file) {
  EXPECT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_NE(fs::status(file).permissions() & fs::perms::others_exec, fs::perms::none) << file;
}

// Whether the ELF file still has its symbol table (binutils' readelf).
inline bool hasSymbolTable(const fs::path& file) {
  auto sections = run("/usr/bin/readelf", {"-S", "-W", file.string()}, "/");
  EXPECT_EQ(sections.exitCode, 0) << describe(sections);
  return sections.console.find(" .symtab ") != std::string::npos;
}

// gzip -dc of the file.
inline std::string gunzip(const fs::path& file) {
  auto result = run("/bin/gzip", {"-dc", file.string()}, "/");
  EXPECT_EQ(result.exitCode, 0) << file << describe(result);
  return result.console;
}

// Debian's copyright file says what LICENSE says: its holder, and its terms
// as the License paragraph (lines indented by one blank, "." for an empty one).
inline void expectCopyrightFromLicense(const std::string& copyright) {
  const std::string license = readFile(SourceDir + "/LICENSE");
  const std::string holderStart = "Copyright (c) ";
  std::size_t holder = license.find(holderStart);
  ASSERT_NE(holder, std::string::npos);
  holder += holderStart.size();
  const std::string holderLine = "Copyright: " + license.substr(holder, license.find('\n', holder) - holder) + "\n";
  EXPECT_NE(copyright.find(holderLine), std::string::npos) << copyright;

  const std::string termsStart = "License: Expat\n";
  std::size_t terms = copyright.find(termsStart);
  ASSERT_NE(terms, std::string::npos) << copyright;
  std::string unindented;
  for (const std::string& line : lines(copyright.substr(terms + termsStart.size()))) {
    if (line.empty()) break;
    unindented += (line == " ." ? "" : line.substr(1)) + "\n";
  }
  EXPECT_EQ(unindented, license.substr(license.find("Permission is hereby granted")));
}

// The changelog is Debian's, for dpkg-parsechangelog, of this version, and
// holds the first line of every item of the version's entry in CHANGELOG.md.
inline void expectChangelogFromMarkdown(const std::string& changelog) {
  TempDir dir;
  dir.write("changelog", changelog);
  auto version = run("/usr/bin/dpkg-parsechangelog", {"-l", dir.file("changelog"), "-S", "Version"}, dir.path());
  ASSERT_EQ(version.exitCode, 0) << describe(version);
  EXPECT_EQ(version.console, std::string(MSGSIEVE_VERSION) + "\n");
  auto maintainer = run("/usr/bin/dpkg-parsechangelog", {"-l", dir.file("changelog"), "-S", "Maintainer"}, dir.path());
  EXPECT_EQ(maintainer.console, std::string(MSGSIEVE_PACKAGE_MAINTAINER) + "\n");
  bool inEntry = false;
  int items = 0;
  for (const std::string& line : lines(readFile(SourceDir + "/CHANGELOG.md"))) {
    if (line.starts_with("## ")) {
      if (inEntry) break;
      inEntry = line.starts_with(std::string("## ") + MSGSIEVE_VERSION + " - ");
    } else if (inEntry && line.starts_with("- ")) {
      ++items;
      EXPECT_NE(changelog.find("\n  * " + line.substr(2) + "\n"), std::string::npos) << line << "\n" << changelog;
    }
  }
  EXPECT_GT(items, 0) << "no entry for " << MSGSIEVE_VERSION << " in CHANGELOG.md";
}

// The manual pages, gzipped (the helpers' under msgsieve's name, leaving
// pkzip(1) and pkunzip(1) to any other program of those names), as the
// build made them, and the documentation beside the sample configuration
// under the tree's prefix; the systemd service names the program where the
// install put it, installedPrefix.
inline void expectDocuments(const fs::path& prefix, const std::string& installedPrefix) {
  for (const char* page : {"msgsieve.1", "msgsieve-pkzip.1", "msgsieve-pkunzip.1"}) {
    fs::path installed = prefix / "share/man/man1" / (std::string(page) + ".gz");
    ASSERT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(gunzip(installed), readFile(BuildDir + "/documents/" + page)) << page;
  }
  for (const char* page : {"pkzip.1.gz", "pkunzip.1.gz"}) EXPECT_FALSE(fs::exists(prefix / "share/man/man1" / page));
  fs::path doc = prefix / "share/doc/msgsieve";
  ASSERT_TRUE(fs::exists(doc / "MSGSIEVE.CFG")) << doc;
  EXPECT_EQ(readFile(doc / "MSGSIEVE.CFG"), readFile(SourceDir + "/examples/MSGSIEVE.CFG"));
  // The README's users' part: all of it but the set-up from the source tree.
  const std::string readme = readFile(SourceDir + "/README.md");
  const std::size_t setUp = readme.find("\n## Set-up\n");
  ASSERT_NE(setUp, std::string::npos);
  EXPECT_EQ(readFile(doc / "README.md"), readme.substr(0, setUp) + readme.substr(readme.find("\n## ", setUp + 1)));
  EXPECT_EQ(readFile(doc / "msgsieve.path"), readFile(SourceDir + "/examples/msgsieve.path"));
  std::string service = readFile(SourceDir + "/examples/msgsieve.service");
  const std::string execStart = "ExecStart=/usr/bin/msgsieve\n";
  ASSERT_NE(service.find(execStart), std::string::npos);
  service.replace(service.find(execStart), execStart.size(), "ExecStart=" + installedPrefix + "/bin/msgsieve\n");
  EXPECT_EQ(readFile(doc / "msgsieve.service"), service);
  expectChangelogFromMarkdown(gunzip(doc / "changelog.gz"));
  expectCopyrightFromLicense(readFile(doc / "copyright"));
}

}  // namespace install_fixture
