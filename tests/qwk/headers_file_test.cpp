// HEADERS.DAT and VOTING.DAT rewritten for the new MESSAGES.DAT: sections
// renamed to the new places of their messages, those of deleted messages
// left out, the addressee of readdressed messages renewed, every other byte
// copied, whatever ends the lines.
#include "qwk/headers_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::runInProcess;
using testing_support::TempDir;

using Fates = std::map<std::int64_t, MessageFate>;

// What the lookup answers for the case at hand.
Fates fates;

// The rewriting functions ask this for the fate of a message by its old place. It gets nothing but
// the place, so the answers come from the global map, which has to be set before the run. A place
// not in the map gets a default MessageFate.
MessageFate lookUp(std::int64_t oldPlace) {
  auto found = fates.find(oldPlace);
  return found == fates.end() ? MessageFate{} : found->second;
}

// The false says that the message is not readdressed, so its To line has to come through
// unchanged.
MessageFate movedTo(std::int64_t place) { return MessageFate{place, false, {}}; }

// A message moved and readdressed: its To field holds `name`, space filled.
MessageFate readdressed(std::int64_t place, const char* name) {
  MessageFate fate{place, true, {}};
  // The blanks go in first and the name is copied over them without its terminator, so the rest of
  // the field stays blank. The name must not be longer than the field. The blanks are not expected
  // in the rewritten To line.
  fate.addressee.fill(' ');
  std::memcpy(fate.addressee.data(), name, std::strlen(name));
  return fate;
}

// The same for a UTF-8 message.
MessageFate readdressedUtf8(std::int64_t place, const char* name) {
  MessageFate fate = readdressed(place, name);
  // The bytes of the name are not converted here. A name may be given in code page 437, and the
  // rewrite is expected to turn it into UTF-8 for the section.
  fate.utf8 = true;
  return fate;
}

// Deletion is a special value of the place and not a flag of its own, so a fate can be readdressed
// and deleted at once; the section is then left out.
const MessageFate Deleted = movedTo(MessageDeleted);

// Selects the file names and the rewriting function together.
enum class Kind { Headers, Voting };

// The fates are keyed by the old places, the ones that name the sections in `before`; `after` has
// the new ones.
struct Case {
  const char* what;
  Fates fates;
  std::string before;
  std::string after;
};

// Rewrites `before` as the file of the kind, in a fresh directory, and
// checks the result against `after`.
void expectRewrite(Kind kind, const Case& c) {
  SCOPED_TRACE(c.what);
  const char* source = kind == Kind::Headers ? "HEADERS.DAT" : "VOTING.DAT";
  TempDir dir;
  ChangeDirectory into(dir.path());
  dir.write(source, c.before);
  // Set before the run because lookUp reads the global; a case cannot pass its fates in any other
  // way.
  fates = c.fates;
  auto result = runInProcess([kind] {
    if (kind == Kind::Headers)
      rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", lookUp);
    else
      rewriteVotingFile("VOTING.DAT", "VOTING.NEW", lookUp);
  });
  EXPECT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(dir.read(kind == Kind::Headers ? "HEADERS.NEW" : "VOTING.NEW"), c.after);
}

// A section name is the place in hexadecimal and is written anew, not patched: 0x7F80 moved to
// 0x1A00 turns [7F80] into [1a00], and [0080] comes out as [80] even though its message did not
// move. In the deletion case [100] goes with its blank line, and [200] takes over the name [100].
// [0x80] is copied although 0x80 has moved, since a prefix makes it no place.
TEST(HeadersFile, SectionsFollowTheirMessages) {
  const Case cases[] = {
      {"renamed in order, CR LF kept",
       {{0x80, movedTo(0x80)}, {0x180, movedTo(0x100)}},
       "[80]\r\nTo: Someone Long\r\n\r\n[180]\r\nSubject: A subject beyond 25 characters\r\n",
       "[80]\r\nTo: Someone Long\r\n\r\n[100]\r\nSubject: A subject beyond 25 characters\r\n"},
      {"a deleted message's section goes with all its lines",
       {{0x80, movedTo(0x80)}, {0x100, Deleted}, {0x200, movedTo(0x100)}},
       "[80]\nA: 1\n[100]\nA: 2\n\n[200]\nA: 3\n",
       "[80]\nA: 1\n[100]\nA: 3\n"},
      {"out of order, upper-case digits in, lower case out",
       {{0x7F80, movedTo(0x1A00)}, {0x80, movedTo(0x80)}},
       "[7F80]\nX: y\n[80]\nX: z\n",
       "[1a00]\nX: y\n[80]\nX: z\n"},
      {"names that are no place of a message header are copied",
       {{0x80, movedTo(0x100)}},
       "; written by the board\r\n[81]\nK: v\n[other-key]\nK: w\n[0x80]\n[]\n[123456789]\n",
       "; written by the board\r\n[81]\nK: v\n[other-key]\nK: w\n[0x80]\n[]\n[123456789]\n"},
      {"the last line without a line end, binary bytes kept",
       {{0x80, movedTo(0x100)}},
       std::string("[80]\nName: J\x9A" "rgen\0x\nEnd", 20),
       std::string("[100]\nName: J\x9A" "rgen\0x\nEnd", 21)},
      {"leading zeros of a name are no obstacle", {{0x80, movedTo(0x80)}}, "[0080]\n", "[80]\n"},
      {"an empty file", {}, "", ""},
  };
  for (const Case& c : cases) expectRewrite(Kind::Headers, c);
}

// In the first To line of a readdressed section the text behind the separator is replaced, up to
// the line end; the spelling of the key, the blanks around the separator and the line end stay.
// The key has to start the line and be followed by ':' or '=', so " To: folded", "Tox: b" and a
// bare "To" do not count. A section without such a line must not pass its new name on to the next
// one. A name with CR or LF in it would break the line in two, so the old addressee stays.
TEST(HeadersFile, ReaddressedMessagesGetTheirNewAddressee) {
  const Case cases[] = {
      {"ALL to the conference name, CR LF ends",
       {{0x80, readdressed(0x100, "Main Board Chat")}},
       "[80]\r\nFrom: Someone Else\r\nTo: ALL\r\nSubject: hello\r\n",
       "[100]\r\nFrom: Someone Else\r\nTo: Main Board Chat\r\nSubject: hello\r\n"},
      {"an alias to the user, LF ends, the old name's trailing blanks go too",
       {{0x80, readdressed(0x80, "Jane Q. User")}},
       "[80]\nTo: The Night Owl   \nFrom: A Friend\n",
       "[80]\nTo: Jane Q. User\nFrom: A Friend\n"},
      {"a section without a To line is left as it is; the next section is another message's",
       {{0x80, readdressed(0x80, "Jane Q. User")}, {0x100, movedTo(0x180)}},
       "[80]\nFrom: A Friend\nSubject: no addressee here\n[100]\nTo: Someone\n",
       "[80]\nFrom: A Friend\nSubject: no addressee here\n[180]\nTo: Someone\n"},
      {"the key in any case, blanks around ':' or '=' kept, lone CR ends",
       {{0x80, readdressed(0x80, "New Name")}, {0x100, readdressed(0x100, "New Name")}},
       "[80]\rto:Old\r[100]\rTO \t=  Old Name\r",
       "[80]\rto:New Name\r[100]\rTO \t=  New Name\r"},
      {"only the first To line; continuations and look-alikes copied",
       {{0x80, readdressed(0x80, "SYSOP")}},
       "[80]\nX-To: a\n To: folded\nTox: b\nTo\nTo: ALL\n  continued\nTo: second\n",
       "[80]\nX-To: a\n To: folded\nTox: b\nTo\nTo: SYSOP\n  continued\nTo: second\n"},
      {"the last line without a line end",
       {{0x80, readdressed(0x100, "Main Board Chat")}},
       "[80]\nTo: ALL",
       "[100]\nTo: Main Board Chat"},
      {"messages not readdressed, lines outside a message's section keep their To",
       {{0x80, movedTo(0x100)}, {0x200, readdressed(0x200, "Nobody")}},
       "To: before any section\n[80]\nTo: ALL\n[1]\nTo: no message here\n[other]\nTo: x\n",
       "To: before any section\n[100]\nTo: ALL\n[1]\nTo: no message here\n[other]\nTo: x\n"},
      {"a new name holding a line end leaves the old one",
       {{0x80, readdressed(0x80, "Jane\rQ. User")}, {0x100, readdressed(0x100, "Jane\nQ. User")}},
       "[80]\r\nTo: ALL\r\n[100]\nTo: ALL\n",
       "[80]\r\nTo: ALL\r\n[100]\nTo: ALL\n"},
      {"a UTF-8 message gets its new name in UTF-8",
       {{0x80, readdressedUtf8(0x80, "J\x9ARGEN M\x9ALLER")}, {0x100, readdressed(0x100, "J\x9ARGEN M\x9ALLER")}},
       "[80]\nUtf8: true\nTo: The Night Owl\n[100]\nTo: The Night Owl\n",
       "[80]\nUtf8: true\nTo: J\xC3\x9CRGEN M\xC3\x9CLLER\n[100]\nTo: J\x9ARGEN M\x9ALLER\n"},
      {"...and a name that is UTF-8 already stays as it is",
       {{0x80, readdressedUtf8(0x80, "J\xC3\x9CRGEN")}},
       "[80]\nTo: ALL\nUtf8: true\n",
       "[80]\nTo: J\xC3\x9CRGEN\nUtf8: true\n"},
      {"a readdressed message that was deleted after all",
       {{0x80, readdressed(MessageDeleted, "Main Board Chat")}},
       "[80]\nTo: ALL\n[2]\nTo: ALL\n",
       "[2]\nTo: ALL\n"},
  };
  for (const Case& c : cases) expectRewrite(Kind::Headers, c);
}

TEST(HeadersFile, EveryLineEndReadsAlike) {
  struct Ends {
    const char* what;
    const char* end;
  };
  const Ends endings[] = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"lone CR", "\r"}};
  // The first message is deleted and the second moves into its place, so the result has one [80]
  // section, made from the lines of [100].
  const Fates moves{{0x80, Deleted}, {0x100, readdressed(0x80, "Main Board Chat")}};
  for (const Ends& e : endings) {
    const std::string n = e.end;
    // In the result the board's comment line stays, the old [80] goes with its To, its "A: 1" and
    // the blank line, and [100] follows as [80] with the new addressee.
    const Case c{e.what, moves, "; board" + n + "[80]" + n + "To: ALL" + n + "A: 1" + n + n + "[100]" + n +
                                    "To: ALL" + n + "A: 2" + n,
                 "; board" + n + "[80]" + n + "To: Main Board Chat" + n + "A: 2" + n};
    expectRewrite(Kind::Headers, c);
  }
  // The end of this text, \n\r\r\n, is the end of "A: 2", then an empty line ended by a lone CR,
  // then an empty one ended by CR LF. A CR counts as part of a pair only when an LF comes right
  // after it.
  const Case mixed{"each line keeps its own end",
                   moves,
                   "[80]\r\nA: 1\n[100]\rTo: ALL\r\nA: 2\n\r\r\n",
                   "[80]\rTo: Main Board Chat\r\nA: 2\n\r\r\n"};
  expectRewrite(Kind::Headers, mixed);
}

// A section named by a place belongs together with the one behind it, such as [vote:1@board], so
// leaving out a deleted message goes on across that name and stops only at the next place or the
// end of the file. In the second case [80] and [300] go with their votes and [180] becomes [80].
// The name [1] ends such a run too, though it has no message and is copied. A To line stays even
// when its message is readdressed.
TEST(VotingFile, SectionsFollowTheirMessages) {
  const Case cases[] = {
      {"kept: the place renamed, its poll copied",
       {{0x280, movedTo(0x100)}},
       "[280]\r\n[poll:abc@board]\r\nSubject: Best editor?\r\nOption: vi\r\n",
       "[100]\r\n[poll:abc@board]\r\nSubject: Best editor?\r\nOption: vi\r\n"},
      {"deleted: left out with the section that follows it, up to the next place",
       {{0x80, Deleted}, {0x180, movedTo(0x80)}, {0x300, Deleted}},
       "[80]\n[vote:1@board]\nIn-Reply-To: <p@board>\n\n[180]\n[close:2@board]\nA: b\n[300]\n[vote:3@board]\nC: d\n",
       "[80]\n[close:2@board]\nA: b\n"},
      {"out of order",
       {{0x80, movedTo(0x80)}, {0x400, movedTo(0x200)}},
       "[400]\n[vote:x]\nV: 1\n[80]\n[poll:y]\nV: 2\n",
       "[200]\n[vote:x]\nV: 1\n[80]\n[poll:y]\nV: 2\n"},
      {"sections not named by a place are copied; a place of no message ends a deleted one's run",
       {{0x80, Deleted}},
       "; votes\n[poll:lonely]\nK: v\n[80]\n[vote:gone]\nK: w\n[1]\n[vote:stays]\nK: x\n",
       "; votes\n[poll:lonely]\nK: v\n[1]\n[vote:stays]\nK: x\n"},
      {"no line end at the end",
       {{0x80, movedTo(0x100)}},
       "[80]\n[close:7]\nX: y",
       "[100]\n[close:7]\nX: y"},
      {"lone CR ends; nothing is readdressed here",
       {{0x80, readdressed(0x100, "Main Board Chat")}, {0x200, Deleted}},
       "[80]\r[vote:a]\rTo: ALL\r[200]\r[poll:b]\r",
       "[100]\r[vote:a]\rTo: ALL\r"},
  };
  for (const Case& c : cases) expectRewrite(Kind::Voting, c);
}

TEST(HeadersFile, WhatCannotBeReadOrWrittenEndsTheRun) {
  // Serves all the failures below, as none of them depends on where the message goes.
  fates = {{0x80, movedTo(0x80)}};
  struct Failure {
    const char* what;
    Kind kind;
    std::string contents;  // of the file; none when empty and missing is set
    // Tells a file that does not exist from one that is merely empty.
    bool missing;
    bool readOnlyTarget;
    std::string console;
  };
  // One byte over the limit, the shortest line that has to be refused.
  const std::string tooLong(HeadersLineLimit + 1, 'x');
  // The messages name the file being replaced, "the new HEADERS.DAT", and not the HEADERS.NEW that
  // could not be written. The long line of VOTING.DAT has no line end behind it, so the length has
  // to be checked at the end of the file as well.
  const Failure failures[] = {
      {"missing", Kind::Headers, "", true, false, "\r\nUnable to open HEADERS.DAT: No such file or directory - aborted\r\n"},
      {"a line too long", Kind::Headers, "[80]\n" + tooLong + "\n", false, false,
       "\r\nHEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n"},
      {"a target that cannot be written", Kind::Headers, "[80]\n", false, true,
       "\r\nUnable to write the new HEADERS.DAT: Permission denied - aborted\r\n"},
      {"VOTING.DAT missing", Kind::Voting, "", true, false, "\r\nUnable to open VOTING.DAT: No such file or directory - aborted\r\n"},
      {"VOTING.DAT with a line too long at its end", Kind::Voting, "[80]\r" + tooLong, false, false,
       "\r\nVOTING.DAT holds a line longer than 65536 bytes - aborted\r\n"},
      {"VOTING.NEW that cannot be written", Kind::Voting, "[80]\n", false, true,
       "\r\nUnable to write the new VOTING.DAT: Permission denied - aborted\r\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    const std::string source = f.kind == Kind::Headers ? "HEADERS.DAT" : "VOTING.DAT";
    const std::string target = f.kind == Kind::Headers ? "HEADERS.NEW" : "VOTING.NEW";
    // A new directory for each failure, so that a read-only target does not get in the way of the
    // next one.
    TempDir dir;
    ChangeDirectory into(dir.path());
    if (!f.missing) dir.write(source, f.contents);
    // The target is made beforehand with read permission only, so opening it for writing fails.
    // This needs an ordinary user: root may write to it all the same.
    if (f.readOnlyTarget) {
      dir.write(target, "");
      std::filesystem::permissions(dir.file(target), std::filesystem::perms::owner_read);
    }
    auto result = runInProcess([&f] {
      if (f.kind == Kind::Headers)
        rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", lookUp);
      else
        rewriteVotingFile("VOTING.DAT", "VOTING.NEW", lookUp);
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, f.console);
  }
}

// The limit counts a line's bytes without its line end, whichever it is.
TEST(HeadersFile, LineOfTheLimitIsTakenWithAnyLineEnd) {
  // The message moves, so the expected text differs from the source in its section name and an
  // unchanged copy would not pass.
  fates = {{0x80, movedTo(0x100)}};
  // Exactly the limit. With CR LF the line takes 65538 bytes in the file and still has to be
  // accepted.
  const std::string line(HeadersLineLimit, 'y');
  for (const char* end : {"\r\n", "\n", "\r", ""}) {
    // Printed with its escapes, since a bare CR or LF would not be readable in the failure text.
    SCOPED_TRACE(testing::PrintToString(std::string(end)));
    TempDir dir;
    ChangeDirectory into(dir.path());
    // Two such lines, the last one at the end of the file, unless it has no end.
    const std::string lines = *end ? line + end + line + end : line;
    dir.write("HEADERS.DAT", "[80]\n" + lines);
    auto result = runInProcess([] { rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", lookUp); });
    EXPECT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(dir.read("HEADERS.NEW"), "[100]\n" + lines);
  }
}

}  // namespace
