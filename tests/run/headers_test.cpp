// HEADERS.DAT follows the messages it describes through a whole run: twits
// and duplicates deleted, headers stripped, mail readdressed, block counts
// changed. Packets without one are cleaned as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "robustness/robustness_fixture.h"
#include "support/message_builder.h"
#include "support/zip_python.h"

namespace {

using robustness::generatePacketFiles;
using testing_support::readMessages;
using testing_support::RunResult;
using testing_support::TempDir;

using Key = std::pair<std::string, std::uint16_t>;  // message number and conference

std::string hex(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

Key keyOf(const testing_support::ReadMessage& m) { return {m.header.substr(1, 7), m.conference()}; }

// A message's section, named by its place; its keys name the message.
std::string section(const std::string& name, const Key& key) {
  std::string text = "[";
  text += name;
  text += "]\r\nNumber: ";
  text += key.first;
  text += "\r\nConference: ";
  text += std::to_string(key.second);
  text += "\r\nSubject: a subject far longer than the twenty-five characters of QWK\r\n\r\n";
  return text;
}

// A HEADERS.DAT as a board writes it: a comment, then one section per
// message named by its header's place, its number and conference among
// the keys; a section of another key form and one at a place where no
// header stands.
std::string headersFor(const std::string& messagesDat) {
  std::string text = "; HEADERS.DAT of the test board\r\n\r\n";
  for (const auto& m : readMessages(messagesDat)) {
    Key key = keyOf(m);
    text += section(hex(m.offset), key);
  }
  text += "[other-key]\r\nNumber: none\r\n\r\n[1]\r\nNumber: none\r\n";
  return text;
}

// What HEADERS.DAT must be after the run, made from the old file and the
// new MESSAGES.DAT independently of the program: each section of a
// message that is still there named by its new place, those of deleted
// messages gone, the rest as it was.
std::string expectedHeaders(const std::string& oldMessages, const std::string& newMessages) {
  std::map<Key, std::int64_t> newPlace;
  for (const auto& m : readMessages(newMessages)) {
    bool fresh = newPlace.emplace(keyOf(m), m.offset).second;
    EXPECT_TRUE(fresh) << "two messages of one number and conference";
  }
  std::string text = "; HEADERS.DAT of the test board\r\n\r\n";
  for (const auto& m : readMessages(oldMessages)) {
    Key key = keyOf(m);
    auto found = newPlace.find(key);
    if (found == newPlace.end()) continue;
    text += section(hex(found->second), key);
  }
  text += "[other-key]\r\nNumber: none\r\n\r\n[1]\r\nNumber: none\r\n";
  return text;
}

struct Packet {
  TempDir dir;
  std::string messages, control, personal;
};

void generate(Packet& p, int messages) {
  TempDir files;
  generatePacketFiles(files.path(), messages, 1995, 5);
  p.messages = files.read("MESSAGES.DAT");
  p.control = files.read("CONTROL.DAT");
  p.personal = files.read("PERSONAL.NDX");
  p.dir.write("MSGSIEVE.CFG", files.read("MSGSIEVE.CFG"));
}

RunResult sieve(const TempDir& dir) {
  robustness::RunSpec run = robustness::sieveRun(dir.path());
  return testing_support::runProgram(run);
}

TEST(HeadersDat, SectionsFollowTheirMessagesThroughARun) {
  Packet p;
  generate(p, 600);
  const std::string headers = headersFor(p.messages);
  testing_support::writeZip(p.dir.file("PACKET.QWK"), {{"MESSAGES.DAT", p.messages},
                                                       {"CONTROL.DAT", p.control},
                                                       {"HEADERS.DAT", headers},
                                                       {"PERSONAL.NDX", p.personal}});
  RunResult result = sieve(p.dir);
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  const std::string cleaned = testing_support::zipMember(p.dir.file("PACKET.QWK"), "MESSAGES.DAT").value_or("");
  ASSERT_LT(readMessages(cleaned).size(), readMessages(p.messages).size()) << "nothing was deleted";
  const auto newHeaders = testing_support::zipMember(p.dir.file("PACKET.QWK"), "HEADERS.DAT");
  ASSERT_TRUE(newHeaders.has_value());
  EXPECT_EQ(*newHeaders, expectedHeaders(p.messages, cleaned));
  EXPECT_EQ(testing_support::zipMemberNames(p.dir.file("PACKET.QWK")),
            (std::vector<std::string>{"CONTROL.DAT", "MESSAGES.DAT", "HEADERS.DAT", "PERSONAL.NDX", "001.NDX",
                                      "002.NDX", "003.NDX", "004.NDX", "005.NDX"}));
  EXPECT_EQ(p.dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", "PACKET.BAK", "PACKET.QWK", "msgsieve.log"}));
}

// A packet zipped by Info-ZIP with the file in lower case, and without
// index files: the new one goes in under the upper-case name.
TEST(HeadersDat, LowerCaseFileFromInfoZipWithoutIndexFiles) {
  Packet p;
  generate(p, 40);
  p.dir.write("MSGSIEVE.CFG", p.dir.read("MSGSIEVE.CFG") + "Ndxfiles = N\r\n");
  TempDir parts;
  parts.write("MESSAGES.DAT", p.messages);
  parts.write("CONTROL.DAT", p.control);
  parts.write("headers.dat", headersFor(p.messages));
  RunResult zipped = robustness::runCommand(
      "/usr/bin/zip", parts.path(), {"-q", "-X", p.dir.file("PACKET.QWK"), "MESSAGES.DAT", "CONTROL.DAT", "headers.dat"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;
  RunResult result = sieve(p.dir);
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  const std::string packet = p.dir.file("PACKET.QWK");
  EXPECT_EQ(testing_support::zipMemberNames(packet), (std::vector<std::string>{"CONTROL.DAT", "MESSAGES.DAT", "HEADERS.DAT"}));
  const std::string cleaned = testing_support::unzipMember(packet, "MESSAGES.DAT").value_or("");
  EXPECT_EQ(testing_support::unzipMember(packet, "HEADERS.DAT").value_or(""), expectedHeaders(p.messages, cleaned));
}

// A HEADERS.DAT that cannot be taken ends the run before the packet is
// touched; the console says why.
TEST(HeadersDat, UnreadableFileEndsTheRunWithThePacketWhole) {
  Packet p;
  generate(p, 20);
  testing_support::writeZip(p.dir.file("PACKET.QWK"),
                            {{"MESSAGES.DAT", p.messages},
                             {"CONTROL.DAT", p.control},
                             {"HEADERS.DAT", "[80]\r\nX: " + std::string(70000, 'x') + "\r\n"}});
  const std::string before = p.dir.read("PACKET.QWK");
  RunResult result = sieve(p.dir);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "\r\nHEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n");
  EXPECT_EQ(p.dir.read("PACKET.QWK"), before);
}

}  // namespace
