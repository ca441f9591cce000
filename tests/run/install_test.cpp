// The installed program: `cmake --install` of this build into a fresh prefix,
// then a run of the installed msgsieve as a user starts it, by name through
// PATH, with only the prefix's bin directory (and the system's) on it: the
// archivers are found in the prefix's libexec/msgsieve, off PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/install_fixture.h"

namespace {

using namespace install_fixture;

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void expectInstalledLayout(const fs::path& prefix, const std::string& installedPrefix) {
  EXPECT_EQ(entries(prefix / "bin"), std::vector<std::string>{"msgsieve"});
  expectExecutable(prefix / "bin/msgsieve");
  const fs::path helpers = prefix / "libexec/msgsieve";
  EXPECT_EQ(entries(helpers), (std::vector<std::string>{"pkunzip", "pkzip"}));
  for (const char* helper : {"pkzip", "pkunzip"}) expectExecutable(helpers / helper);
  expectDocuments(prefix, installedPrefix);
}

// A plain install keeps the build's symbols; --strip leaves none.
TEST(Install, StripIsWhatRemovesTheSymbols) {
  struct Case {
    std::vector<std::string> options;
    bool symbols;
  };
  const Case cases[] = {{{}, true}, {{"--strip"}, false}};
  for (const Case& c : cases) {
    TempDir prefixDir;
    const fs::path prefix = prefixDir.path();
    std::vector<std::string> arguments{"--install", BuildDir, "--prefix", prefix.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    {
      KeepInstallManifest keep;
      auto installed = run(MSGSIEVE_CMAKE, arguments, prefix.string());
      ASSERT_EQ(installed.exitCode, 0) << describe(installed);
    }
    for (const fs::path& program : {prefix / "bin/msgsieve", prefix / "libexec/msgsieve/pkzip",
                                   prefix / "libexec/msgsieve/pkunzip"})
      EXPECT_EQ(hasSymbolTable(program), c.symbols) << program << (c.options.empty() ? "" : " --strip");
  }
}

TEST(Install, InstalledProgramCleansAPacketWithItsConfigurationBesideIt) {
  TempDir prefixDir, packetDir;
  const std::string prefix = prefixDir.path();
  {
    KeepInstallManifest keep;
    auto installed = run(MSGSIEVE_CMAKE, {"--install", BuildDir, "--prefix", prefix, "--strip"}, prefix);
    ASSERT_EQ(installed.exitCode, 0) << describe(installed);
  }
  expectInstalledLayout(prefix, prefix);
  if (HasFatalFailure()) return;

  testing_support::writeFile(prefix + "/bin/MSGSIEVE.CFG", TwitConfiguration);
  makePacket(packetDir.file("TEST.QWK"));
  if (HasFatalFailure()) return;
  auto result = run("/usr/bin/env", {"msgsieve", "TEST.QWK"}, packetDir.path(), prefix + "/bin:/usr/bin:/bin");
  EXPECT_EQ(result.console.find("not found - using defaults"), std::string::npos) << result.console;
  expectCleaned(result, packetDir);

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

// The system configuration directory is the installed prefix's, whatever
// prefix the build was configured for: the program reads
// PREFIX/etc/msgsieve/MSGSIEVE.CFG and --help names it.
TEST(Install, ProgramReadsTheSystemConfigurationOfItsPrefix) {
  TempDir prefixDir, packetDir;
  const std::string prefix = fs::canonical(prefixDir.path()).string();
  {
    KeepInstallManifest keep;
    auto installed = run(MSGSIEVE_CMAKE, {"--install", BuildDir, "--prefix", prefix}, prefix);
    ASSERT_EQ(installed.exitCode, 0) << describe(installed);
  }
  auto help = run(prefix + "/bin/msgsieve", {"--help"}, "/");
  EXPECT_NE(help.console.find("\n  " + prefix + "/etc/msgsieve/\n"), std::string::npos) << help.console;
  fs::create_directories(prefix + "/etc/msgsieve");
  testing_support::writeFile(prefix + "/etc/msgsieve/MSGSIEVE.CFG", TwitConfiguration);
  makePacket(packetDir.file("TEST.QWK"));
  if (HasFatalFailure()) return;
  auto result = run(prefix + "/bin/msgsieve", {"TEST.QWK"}, packetDir.path());
  expectCleaned(result, packetDir);
}

// A packager's install: everything under DESTDIR, the programs stripped
// there, the files naming the prefix without DESTDIR; the systemd units as
// installed pass systemd's own check where it is installed.
TEST(Install, DestdirStagesTheTreeForItsPrefix) {
  TempDir stage;
  const std::string prefix = "/opt/msgsieve";
  {
    KeepInstallManifest keep;
    RunSpec spec;
    spec.program = MSGSIEVE_CMAKE;
    spec.arguments = {"--install", BuildDir, "--prefix", prefix, "--strip"};
    spec.directory = stage.path();
    spec.environment = {{"PATH", "/usr/bin:/bin"}, {"DESTDIR", stage.path()}};
    auto installed = testing_support::runProgram(spec);
    ASSERT_EQ(installed.exitCode, 0) << describe(installed);
  }
  EXPECT_EQ(stage.list(), std::vector<std::string>{"opt"});
  const fs::path tree = fs::path(stage.path()) / "opt/msgsieve";
  expectInstalledLayout(tree, prefix);
  for (const fs::path& program : {tree / "bin/msgsieve", tree / "libexec/msgsieve/pkzip"})
    EXPECT_FALSE(hasSymbolTable(program)) << program;

  const char* analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) return;
  // systemd checks that ExecStart names a program: the staged one stands in.
  TempDir units;
  std::string service = readFile(tree / "share/doc/msgsieve/msgsieve.service");
  service.replace(service.find(prefix), prefix.size(), tree.string());
  units.write("msgsieve.service", service);
  fs::copy_file(tree / "share/doc/msgsieve/msgsieve.path", units.file("msgsieve.path"));
  auto verified = run(analyze, {"verify", "--man=no", units.file("msgsieve.path"), units.file("msgsieve.service")},
                      units.path());
  EXPECT_EQ(verified.exitCode, 0) << describe(verified);
  EXPECT_EQ(verified.errors, "");
}

}  // namespace
