// The Debian package and the tarball as `make package` makes them (cpack on
// this build): the files and their modes, the control fields, the
// dependencies read off the binaries, stripped programs, and a packet
// cleaned by the programs unpacked from the .deb alone, the archivers found
// in the unpacked libexec/msgsieve with nothing on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run/install_fixture.h"

namespace {

using namespace install_fixture;

const std::string Version = MSGSIEVE_VERSION;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Everything but the directories, with its mode as ls shows it.
const std::map<std::string, std::string> PackageFiles = {
    {"usr/bin/msgsieve", "-rwxr-xr-x"},
    {"usr/libexec/msgsieve/pkunzip", "-rwxr-xr-x"},
    {"usr/libexec/msgsieve/pkzip", "-rwxr-xr-x"},
    {"usr/share/doc/msgsieve/MSGSIEVE.CFG", "-rw-r--r--"},
    {"usr/share/doc/msgsieve/README.md", "-rw-r--r--"},
    {"usr/share/doc/msgsieve/changelog.gz", "-rw-r--r--"},
    {"usr/share/doc/msgsieve/copyright", "-rw-r--r--"},
    {"usr/share/doc/msgsieve/msgsieve.path", "-rw-r--r--"},
    {"usr/share/doc/msgsieve/msgsieve.service", "-rw-r--r--"},
    {"usr/share/man/man1/msgsieve-pkunzip.1.gz", "-rw-r--r--"},
    {"usr/share/man/man1/msgsieve-pkzip.1.gz", "-rw-r--r--"},
    {"usr/share/man/man1/msgsieve.1.gz", "-rw-r--r--"},
};

class Package : public testing::Test {
 protected:
  // One cpack run for all the tests here.
  static void SetUpTestSuite() {
    output_ = new TempDir;
    auto architecture = run("/usr/bin/dpkg", {"--print-architecture"}, "/");
    ASSERT_EQ(architecture.exitCode, 0) << describe(architecture);
    deb_ = output_->file("msgsieve_" + Version + "_" + trimmed(architecture.console) + ".deb");
    KeepInstallManifest keep;
    packed_ = run(MSGSIEVE_CPACK, {"--config", BuildDir + "/CPackConfig.cmake", "-G", "DEB;TGZ", "-B", output_->path()},
                  output_->path(), "/usr/bin:/bin", 280);
  }
  static void TearDownTestSuite() {
    delete output_;
    output_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(packed_.exitCode, 0) << describe(packed_);
    ASSERT_TRUE(fs::exists(deb_)) << deb_ << " missing; made:\n" << packed_.console;
  }

  static std::string field(const std::string& name) {
    auto result = run("/usr/bin/dpkg-deb", {"-f", deb_, name}, "/");
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    return trimmed(result.console);
  }

  static TempDir* output_;
  static std::string deb_;
  static RunResult packed_;
};

TempDir* Package::output_ = nullptr;
std::string Package::deb_;
RunResult Package::packed_;

TEST_F(Package, HoldsTheProgramsTheArchiversOffPathAndTheDocumentsOwnedByRoot) {
  auto listing = run("/usr/bin/dpkg-deb", {"-c", deb_}, "/");
  ASSERT_EQ(listing.exitCode, 0) << describe(listing);
  // "-rwxr-xr-x root/root  12345 2026-12-23 12:00 ./usr/bin/msgsieve"
  const std::regex entry(R"(^([-dl][-rwxsStT]{9}) (\S+) +\d+ \S+ \S+ \./(.*)$)");
  std::map<std::string, std::string> files;
  for (const std::string& line : lines(listing.console)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
    EXPECT_EQ(m[2].str(), "root/root") << line;
    if (m[1].str()[0] == 'd')
      EXPECT_EQ(m[1].str(), "drwxr-xr-x") << line;
    else
      files[m[3].str()] = m[1].str();
  }
  EXPECT_EQ(files, PackageFiles);
}

TEST_F(Package, ControlFieldsAndDependenciesReadOffTheBinaries) {
  EXPECT_EQ(field("Package"), "msgsieve");
  EXPECT_EQ(field("Version"), Version);
  EXPECT_EQ(field("Section"), "mail");
  EXPECT_EQ(field("Priority"), "optional");
  EXPECT_EQ(field("Maintainer"), MSGSIEVE_PACKAGE_MAINTAINER);
  EXPECT_FALSE(field("Installed-Size").empty());

  // A summary line, then a paragraph a user reads in `apt show`.
  auto description = lines(field("Description"));
  ASSERT_GE(description.size(), 4u);
  EXPECT_EQ(description[0], "clean QWK offline-mail packets before they are read");
  for (std::size_t i = 1; i < description.size(); ++i) {
    EXPECT_EQ(description[i][0], ' ') << description[i];
    EXPECT_LE(description[i].size(), 80u) << description[i];
  }

  // What dpkg-shlibdeps found: the C and C++ runtimes (the C++ one not
  // where the build links it statically), libzip and zlib, each at least
  // the version the binaries were linked against (ISA-L too when pkunzip
  // inflates with it, and the sanitizers' runtimes in a sanitizer build,
  // whose shlibs name none).
  struct Expected {
    std::string pattern;
    bool versioned;
  };
  std::vector<Expected> expected = {{"libc6", true}, {"libzip[0-9]+", true}, {"zlib1g", true}};
  if (!MSGSIEVE_STATIC_CXX) expected.insert(expected.end(), {{"libgcc-s1", true}, {"libstdc\\+\\+6", true}});
  if (MSGSIEVE_WITH_ISAL) expected.push_back({"libisal[0-9]+", true});
  if (MSGSIEVE_SANITIZED) expected.insert(expected.end(), {{"libasan[0-9]+", false}, {"libubsan[0-9]+", false}});
  const std::string depends = field("Depends");
  std::map<std::string, bool> versioned;  // name: has a (>= version)
  const std::regex dependency(R"(([a-z0-9+.-]+)( \(>= [^)]+\))?)");
  for (std::size_t start = 0; start < depends.size();) {
    std::size_t end = std::min(depends.find(", ", start), depends.size());
    std::string one = depends.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(one, m, dependency)) << one << " in " << depends;
    versioned[m[1].str()] = m[2].matched;
    start = end + 2;
  }
  EXPECT_EQ(versioned.size(), expected.size()) << depends;
  for (const Expected& e : expected) {
    auto found = std::find_if(versioned.begin(), versioned.end(),
                              [&](const auto& entry) { return std::regex_match(entry.first, std::regex(e.pattern)); });
    ASSERT_NE(found, versioned.end()) << e.pattern << " not in " << depends;
    if (e.versioned) {
      EXPECT_TRUE(found->second) << found->first << " without a version in " << depends;
    }
  }
}

TEST_F(Package, UnpackedProgramsAreStrippedAndCleanAPacketOnTheirOwn) {
  TempDir root, packetDir, emptyPath;
  auto unpacked = run("/usr/bin/dpkg-deb", {"-x", deb_, root.path()}, "/");
  ASSERT_EQ(unpacked.exitCode, 0) << describe(unpacked);
  const fs::path usr = fs::path(root.path()) / "usr";
  for (const fs::path& program : {usr / "bin/msgsieve", usr / "libexec/msgsieve/pkzip", usr / "libexec/msgsieve/pkunzip"}) {
    expectExecutable(program);
    EXPECT_FALSE(hasSymbolTable(program)) << program;
  }
  expectDocuments(usr, "/usr");

  testing_support::writeFile((usr / "bin/MSGSIEVE.CFG").string(), TwitConfiguration);
  makePacket(packetDir.file("TEST.QWK"));
  if (HasFatalFailure()) return;
  auto result = run((usr / "bin/msgsieve").string(), {"TEST.QWK"}, packetDir.path(), emptyPath.path());
  expectCleaned(result, packetDir);
}

// The tarball holds the same tree under one top directory.
TEST_F(Package, TarballHoldsTheSameFiles) {
  fs::path tarball;
  for (auto& entry : fs::directory_iterator(output_->path()))
    if (entry.path().filename().string().ends_with(".tar.gz")) tarball = entry.path();
  ASSERT_FALSE(tarball.empty()) << packed_.console;
  const std::string top = tarball.filename().string().substr(0, tarball.filename().string().size() - 7);
  EXPECT_TRUE(top.starts_with("msgsieve-" + Version + "-")) << top;
  auto listing = run("/bin/tar", {"-tzf", tarball.string()}, "/");
  ASSERT_EQ(listing.exitCode, 0) << describe(listing);
  std::set<std::string> files;
  for (const std::string& name : lines(listing.console))
    if (!name.ends_with("/")) files.insert(name);
  std::set<std::string> expected;
  for (auto& [name, mode] : PackageFiles) expected.insert(top + "/" + name.substr(4));
  EXPECT_EQ(files, expected);
}

}  // namespace
