// pkzip's deflated members, as other readers see them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "block_deflate.h"
#include "tools/zip_fixture.h"

namespace {

using namespace zip_fixture;
using zipwork::DeflateBlockSize;

// What Python's zipfile finds of the member: method, size, whether its CRC
// is the data's and whether the data is the file's.
std::string checkMember(const std::string& directory, const std::string& archive, const std::string& original) {
  return python(directory, "import zlib\n"
                           "z = zipfile.ZipFile('" + archive + "')\n"
                           "assert z.testzip() is None\n"
                           "i = z.getinfo('MESSAGES.DAT')\n"
                           "data = z.read(i)\n"
                           "print(i.compress_type, i.file_size, i.CRC == zlib.crc32(data),\n"
                           "      data == open('" + original + "', 'rb').read())\n");
}

// checkMember's line for a deflated member of the size, read back intact.
std::string intactMember(std::size_t size) { return "8 " + std::to_string(size) + " True True\n"; }

TEST(DeflateSource, MembersOfManyBlocksReadBackExactlyAtEveryLevel) {
  TempDir dir;
  const std::string text = sampleText(24 * DeflateBlockSize + 1234);
  dir.write("messages.dat", text);
  for (const char* level : {"-ex", "-en", "-ef", "-es"}) {
    auto result = runTool("pkzip", dir.path(), {level, "PACKET.QWK", "messages.dat"});
    ASSERT_EQ(result.exitCode, 0) << level << result.errors;
    EXPECT_EQ(checkMember(dir.path(), "PACKET.QWK", "messages.dat"), intactMember(text.size())) << level;
    EXPECT_TRUE(memberBytes(dir.path(), "PACKET.QWK", "MESSAGES.DAT") == text) << level;
    EXPECT_LT(dir.read("PACKET.QWK").size(), text.size() / 2) << level;
  }
}

TEST(DeflateSource, SizesAroundOneBlockReadBackExactly) {
  for (std::size_t size : {std::size_t{0}, DeflateBlockSize, DeflateBlockSize + 1}) {
    TempDir dir;
    const std::string text = sampleText(size, 3);
    dir.write("messages.dat", text);
    auto result = runTool("pkzip", dir.path(), {"PACKET.QWK", "messages.dat"});
    ASSERT_EQ(result.exitCode, 0) << size << result.errors;
    EXPECT_EQ(checkMember(dir.path(), "PACKET.QWK", "messages.dat"), intactMember(size)) << size;
    EXPECT_TRUE(memberBytes(dir.path(), "PACKET.QWK", "MESSAGES.DAT") == text) << size;
  }
}

// The archive's bytes are the same on every run, whatever number of
// threads PKZIP_THREADS asks for (an empty value: one for each processor).
TEST(DeflateSource, SameArchiveWhateverTheThreads) {
  TempDir dir;
  dir.write("messages.dat", sampleText(40 * DeflateBlockSize + 99, 5));
  dir.write("control.dat", "BBS\r\n");
  const std::string threads[] = {"", "", "1", "2", "5", std::to_string(zipwork::MaxDeflateThreads)};
  std::string first;
  for (const std::string& count : threads) {
    testing_support::RunSpec spec;
    spec.program = testing_support::helperDir() + "/pkzip";
    spec.arguments = {"PACKET.QWK", "messages.dat", "control.dat"};
    spec.directory = dir.path();
    spec.environment["PKZIP_THREADS"] = count;
    auto result = testing_support::runProgram(spec);
    ASSERT_EQ(result.exitCode, 0) << count << result.errors;
    std::string archive = dir.read("PACKET.QWK");
    if (first.empty()) first = archive;
    EXPECT_TRUE(archive == first) << "PKZIP_THREADS=" << count;
    std::filesystem::remove(dir.file("PACKET.QWK"));
  }
}

}  // namespace
