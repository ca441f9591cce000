// HEADERS.DAT and VOTING.DAT follow the messages they describe through a
// whole run: twits and duplicates deleted, headers stripped, mail
// readdressed, block counts changed. Packets without them are cleaned as
// before.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qwk/headers_file.h"
#include "robustness/robustness_fixture.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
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

// The pieces joined (built with +=: "text" + std::string draws a false
// -Wrestrict from GCC 12 at -O3).
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

std::string trimmed(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// A HEADERS.DAT whose sections name the addressee as well; CR LF ends.
std::string addressedHeadersFor(const std::string& messagesDat) {
  std::string text = "; HEADERS.DAT of the test board\r\n";
  for (const auto& m : readMessages(messagesDat)) {
    text += joined({"[", hex(m.offset), "]\r\nNumber: ", keyOf(m).first, "\r\nConference: ",
                    std::to_string(keyOf(m).second), "\r\nTo: ", trimmed(m.to()), "\r\nSubject: a long subject\r\n"});
  }
  return text;
}

// A VOTING.DAT as a board writes it, with lone CR ends: an orphan poll, and
// for every third message its place followed by a poll, a vote or a close.
std::string votingFor(const std::string& messagesDat) {
  std::string text = "[poll:orphan@test]\rSubject: no message of its own\r";
  const char* kinds[] = {"poll", "vote", "close"};
  int n = 0;
  for (const auto& m : readMessages(messagesDat)) {
    if (n++ % 3 != 0) continue;
    Key key = keyOf(m);
    text += joined({"[", hex(m.offset), "]\r[", kinds[n % 3], ":", key.first, ".", std::to_string(key.second),
                    "@test]\rIn-Reply-To: <", key.first, "@test>\r\r"});
  }
  return text;
}

struct Expected {
  std::string headers, voting;
};

// Both files as they must be after the run, from the old files' messages and
// the new MESSAGES.DAT: a kept message's sections under its new place, and
// its To line holding the addressee of its new header; a deleted one's gone.
Expected expectedSideFiles(const std::string& oldMessages, const std::string& newMessages) {
  std::map<Key, testing_support::ReadMessage> kept;
  for (const auto& m : readMessages(newMessages)) kept.emplace(keyOf(m), m);
  Expected e{"; HEADERS.DAT of the test board\r\n", "[poll:orphan@test]\rSubject: no message of its own\r"};
  const char* kinds[] = {"poll", "vote", "close"};
  int n = 0;
  for (const auto& m : readMessages(oldMessages)) {
    Key key = keyOf(m);
    ++n;
    auto found = kept.find(key);
    if (found == kept.end()) continue;
    const std::string place = hex(found->second.offset);
    e.headers += joined({"[", place, "]\r\nNumber: ", key.first, "\r\nConference: ", std::to_string(key.second),
                         "\r\nTo: ", trimmed(found->second.to()), "\r\nSubject: a long subject\r\n"});
    if ((n - 1) % 3 == 0)
      e.voting += joined({"[", place, "]\r[", kinds[n % 3], ":", key.first, ".", std::to_string(key.second),
                          "@test]\rIn-Reply-To: <", key.first, "@test>\r\r"});
  }
  return e;
}

void writeBothFilesPacket(Packet& p) {
  testing_support::writeZip(p.dir.file("PACKET.QWK"), {{"MESSAGES.DAT", p.messages},
                                                       {"CONTROL.DAT", p.control},
                                                       {"HEADERS.DAT", addressedHeadersFor(p.messages)},
                                                       {"VOTING.DAT", votingFor(p.messages)},
                                                       {"PERSONAL.NDX", p.personal}});
}

// The readdressed messages, of both kinds, and the deleted ones, are many.
void expectReaddressedAndDeleted(const std::string& oldMessages, const std::string& newMessages) {
  std::map<Key, std::string> oldTo;
  for (const auto& m : readMessages(oldMessages)) oldTo.emplace(keyOf(m), m.to());
  int toConference = 0, toUser = 0;
  for (const auto& m : readMessages(newMessages)) {
    const std::string& before = oldTo.at(keyOf(m));
    if (before == m.to()) continue;
    if (trimmed(before) == "ALL") ++toConference;
    else ++toUser;
  }
  EXPECT_GT(toConference, 10);
  EXPECT_GT(toUser, 10);
  EXPECT_LT(readMessages(newMessages).size() + 20, readMessages(oldMessages).size()) << "few deleted";
}

TEST(HeadersDat, HeadersAndVotingFollowTheirMessagesWithTheNewAddressees) {
  Packet p;
  generate(p, 600);
  writeBothFilesPacket(p);
  RunResult result = sieve(p.dir);
  ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
  const std::string packet = p.dir.file("PACKET.QWK");
  const std::string cleaned = testing_support::zipMember(packet, "MESSAGES.DAT").value_or("");
  expectReaddressedAndDeleted(p.messages, cleaned);
  const Expected e = expectedSideFiles(p.messages, cleaned);
  EXPECT_EQ(testing_support::zipMember(packet, "HEADERS.DAT").value_or("(none)"), e.headers);
  EXPECT_EQ(testing_support::zipMember(packet, "VOTING.DAT").value_or("(none)"), e.voting);
  EXPECT_EQ(testing_support::zipMemberNames(packet),
            (std::vector<std::string>{"CONTROL.DAT", "MESSAGES.DAT", "HEADERS.DAT", "VOTING.DAT", "PERSONAL.NDX",
                                      "001.NDX", "002.NDX", "003.NDX", "004.NDX", "005.NDX"}));
  EXPECT_EQ(p.dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", "PACKET.BAK", "PACKET.QWK", "msgsieve.log"}));
}

// A run cut short in the pack run (a pkzip that fails there, in the
// directory MSGSIEVE_LIBEXEC names) is finished by the next from its work
// files: both rewritten files go into the packet.
TEST(HeadersDat, InterruptedRunIsFinishedWithBothFiles) {
  Packet p;
  generate(p, 60);
  writeBothFilesPacket(p);
  p.dir.write("pkzip", "#!/bin/sh\nexit 4\n");
  std::filesystem::permissions(p.dir.file("pkzip"), std::filesystem::perms::owner_all);
  RunResult cut = testing_support::runProgram(robustness::sieveRunWithStandIns(p.dir.path(), p.dir.path()));
  ASSERT_EQ(cut.exitCode, 1) << cut.console << cut.errors;
  ASSERT_EQ(testing_support::zipMember(p.dir.file("PACKET.QWK"), "VOTING.DAT"), votingFor(p.messages))
      << "the failed run left the packet whole";
  std::filesystem::remove(p.dir.file("pkzip"));
  RunResult again = sieve(p.dir);
  ASSERT_EQ(again.exitCode, 0) << again.console << again.errors;
  EXPECT_NE(again.console.find("repacking from its work files"), std::string::npos) << again.console;
  const std::string packet = p.dir.file("PACKET.QWK");
  const std::string cleaned = testing_support::zipMember(packet, "MESSAGES.DAT").value_or("");
  const Expected e = expectedSideFiles(p.messages, cleaned);
  EXPECT_EQ(testing_support::zipMember(packet, "HEADERS.DAT").value_or("(none)"), e.headers);
  EXPECT_EQ(testing_support::zipMember(packet, "VOTING.DAT").value_or("(none)"), e.voting);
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

// A HEADERS.DAT or VOTING.DAT that cannot be taken ends the run before the
// packet is touched, and before an earlier backup is; the console names the
// file.
TEST(HeadersDat, UnreadableFileEndsTheRunWithThePacketWhole) {
  struct Bad {
    const char* what;
    std::string headers, voting;  // none when empty
    const char* console;
  };
  const std::string tooLong(HeadersLineLimit + 1, 'x');
  const Bad cases[] = {
      {"HEADERS.DAT with a line too long", "[80]\r\nX: " + std::string(70000, 'x') + "\r\n", "",
       "\r\nHEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n"},
      {"VOTING.DAT with a line too long, HEADERS.DAT fine", "[80]\r\nTo: ALL\r\n", "[80]\r[poll:1]\r" + tooLong + "\r",
       "\r\nVOTING.DAT holds a line longer than 65536 bytes - aborted\r\n"},
      {"VOTING.DAT alone, a line too long at its end", "", "[80]\n" + tooLong,
       "\r\nVOTING.DAT holds a line longer than 65536 bytes - aborted\r\n"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    Packet p;
    generate(p, 20);
    std::vector<testing_support::ZipMember> members{{"MESSAGES.DAT", p.messages}, {"CONTROL.DAT", p.control}};
    if (!c.headers.empty()) members.push_back({"HEADERS.DAT", c.headers});
    if (!c.voting.empty()) members.push_back({"VOTING.DAT", c.voting});
    testing_support::writeZip(p.dir.file("PACKET.QWK"), members);
    p.dir.write("PACKET.BAK", "an earlier backup");
    const std::string before = p.dir.read("PACKET.QWK");
    RunResult result = sieve(p.dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, c.console);
    EXPECT_EQ(p.dir.read("PACKET.QWK"), before);
    EXPECT_EQ(p.dir.read("PACKET.BAK"), "an earlier backup");
  }
}

// A packet of today's board through a run and through a second one: a
// UTF-8 message readdressed from an alias gets its marker line, its kept
// line and its HEADERS.DAT To in UTF-8 (the user's code page 437 name
// converted), a code page 437 message stays code page 437, the duplicate
// at the end leaves no zero blocks; the second run leaves every byte as
// the first one left it.
TEST(HeadersDat, Utf8MessagesThroughTwoRuns) {
  using testing_support::MessageSpec;
  MessageSpec owl;
  owl.number = "1";
  owl.to = "The Night Owl";
  owl.rawBody = "From: owl@woods.example\nPath: woods!owl\nSubject: Gr\xC3\xBC\xC3\x9F" "e\n\nHallo\n";
  MessageSpec plain;
  plain.number = "2";
  plain.to = "The Night Owl";
  plain.lines = {"Hallo K\x94ln"};
  MessageSpec copy = plain;
  copy.number = "3";
  const std::string messages = testing_support::MessagesDat().add(owl).add(plain).add(copy).bytes();
  const auto places = readMessages(messages);
  ASSERT_EQ(places.size(), 3u);
  const std::string headers = "[80]\r\nUtf8: true\r\nTo: The Night Owl\r\nSender: Eule\r\n\r\n[" +
                              hex(places[1].offset) + "]\r\nTo: The Night Owl\r\n\r\n[" + hex(places[2].offset) +
                              "]\r\nTo: The Night Owl\r\n";
  TempDir dir;
  dir.write("MSGSIEVE.CFG",
            "Backup=N\r\nReaddress=Y\r\nAlias=The Night Owl\r\nKeep=Subject:\r\nStripmine=B\r\nLog=N\r\n");
  testing_support::writeZip(dir.file("PACKET.QWK"),
                            {{"MESSAGES.DAT", messages},
                             {"CONTROL.DAT", testing_support::controlDat("J\x9ARGEN M\x9ALLER")},
                             {"HEADERS.DAT", headers}});
  RunResult first = sieve(dir);
  ASSERT_EQ(first.exitCode, 0) << first.console << first.errors;
  const std::string cleaned = testing_support::zipMember(dir.file("PACKET.QWK"), "MESSAGES.DAT").value_or("");
  const auto kept = readMessages(cleaned);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(cleaned.size(), static_cast<std::size_t>(kept[1].offset) + 128 + kept[1].body.size())
      << "MESSAGES.DAT ends with its last message";
  std::string body = kept[0].body;
  body.erase(body.find_last_not_of(' ') + 1);
  EXPECT_EQ(body, "*****  MSGSIEVE ALIAS  *****  Originally addressed to The Night Owl" + std::string(12, ' ') +
                      "\n\n\xC2\xBBSubject: Gr\xC3\xBC\xC3\x9F" "e\n\nHallo\n");
  EXPECT_EQ(kept[0].to(), "J\x9ARGEN M\x9ALLER" + std::string(12, ' '));
  EXPECT_EQ(testing_support::zipMember(dir.file("PACKET.QWK"), "HEADERS.DAT").value_or(""),
            "[80]\r\nUtf8: true\r\nTo: J\xC3\x9CRGEN M\xC3\x9CLLER\r\nSender: Eule\r\n\r\n"
            "[" + hex(kept[1].offset) + "]\r\nTo: J\x9ARGEN M\x9ALLER\r\n\r\n");

  const auto firstHeaders = testing_support::zipMember(dir.file("PACKET.QWK"), "HEADERS.DAT");
  RunResult second = sieve(dir);
  ASSERT_EQ(second.exitCode, 0) << second.console << second.errors;
  EXPECT_TRUE(testing_support::zipMember(dir.file("PACKET.QWK"), "MESSAGES.DAT") == cleaned);
  EXPECT_TRUE(testing_support::zipMember(dir.file("PACKET.QWK"), "HEADERS.DAT") == firstHeaders);
}

}  // namespace
