// Messages of today's boards through the whole pass, in-process: UTF-8
// messages as HEADERS.DAT marks them, QWKE's long-field lines at the top of
// a body, and the names the twit, personal and alias tests find in either
// character set. Each body is checked byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/name_forms.h"
#include "config/options.h"
#include "config/runlog.h"
#include "filter/pass_state.h"
#include "host/codepage.h"
#include "support/in_process.h"
#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/pass_runner.h"
#include "support/run_program.h"
#include "whole_pass.h"

namespace {

using testing_support::MessagesDat;
using testing_support::MessageSpec;
using testing_support::ReadMessage;

const std::string Mark = "\xAF";         // the default Highlight in code page 437
const std::string Utf8Mark = "\xC2\xBB";  // the same character in UTF-8
const std::string Marker = "*****  MSGSIEVE ALIAS  *****  Originally addressed to ";
// "Konnichiwa" and "Sayounara" in hiragana: every character begins with 0xE3.
const std::string Konnichiwa = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
const std::string Sayounara = "\xE3\x81\x95\xE3\x82\x88\xE3\x81\x86\xE3\x81\xAA\xE3\x82\x89";
const std::string Gruesse = "Gr\xC3\xBC\xC3\x9F" "e";  // in UTF-8
const std::string Juergen = "J\xC3\xBCrgen M\xC3\xBCller";

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// A section of HEADERS.DAT for the message at `place`, as a board writes
// one, marking the message UTF-8 or not.
std::string section(std::int64_t place, bool utf8, const std::string& more) {
  char name[32];
  std::snprintf(name, sizeof name, "[%llx]\r\n", static_cast<long long>(place));
  return name + std::string(utf8 ? "Utf8: true\r\n" : "") + more + "Message-ID: <1@board.example>\r\n\r\n";
}

using whole_pass::PassOutcome;
using whole_pass::trimmedBody;

class CharsetTest : public whole_pass::WholePassTest {
 protected:
  // The message, then a plain one that must come through intact; the first
  // is UTF-8 when `utf8` says so, its section holding `more` too.
  PassOutcome pass(const MessageSpec& m, bool utf8, const std::string& more = "") {
    MessageSpec next;
    next.from = "NEXT ONE";
    next.lines = {"Next text"};
    const std::string headers = "; the board's HEADERS.DAT\r\n" + section(128, utf8, more);
    return whole_pass::runPass(MessagesDat().add(m).add(next).bytes(), false, headers);
  }
};

struct BodyCase {
  const char* what;
  bool utf8;
  std::string to, from, subject;
  std::string body;
  std::string result;  // the body written, fill spaces dropped
  std::function<void()> settings = [] {};
};

void runBodyCases(const std::vector<BodyCase>& cases, const std::function<PassOutcome(const MessageSpec&, bool)>& pass) {
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    resetPassState();
    c.settings();
    MessageSpec m;
    m.to = c.to;
    m.from = c.from;
    m.subject = c.subject;
    m.rawBody = c.body;
    PassOutcome outcome = pass(m, c.utf8);
    ASSERT_EQ(outcome.exitCode, -1);
    ASSERT_EQ(outcome.messages.size(), 2u);
    EXPECT_EQ(trimmedBody(outcome.messages[0]), c.result);
    if (c.utf8) {
      EXPECT_TRUE(host::isUtf8(outcome.messages[0].body)) << "what the run wrote is UTF-8";
    }
    EXPECT_EQ(trimmedBody(outcome.messages[1]), "Next text\xE3");
  }
}

TEST_F(CharsetTest, BodiesComeOutAsTheirReadersReadThem) {
  auto alias = [] {
    Options.Readdress = true;
    Options.AliasCount = 1;
    Options.AliasList[0] = nameFromUtf8(Juergen, host::convertToCp437(Juergen));
  };
  const std::vector<BodyCase> cases = {
      {"UTF-8 gateway mail: its kept line highlighted in UTF-8, LF ends", true, "ALL", "SOMEONE", "Hello",
       "From: a@b.example\nPath: news!gate\nSubject: " + Gruesse + "\n\nHallo K\xC3\xB6ln\n",
       Utf8Mark + "Subject: " + Gruesse + "\n\nHallo K\xC3\xB6ln\n"},
      {"UTF-8 gateway mail with CR LF ends", true, "ALL", "SOMEONE", "Hello",
       "From: a@b.example\r\nSubject: " + Gruesse + "\r\n\r\nText\r\n", Utf8Mark + "Subject: " + Gruesse + "\r\n\r\nText\r\n"},
      {"0xE3 is Japanese text after the kludge lines", true, "ALL", "SOMEONE", "Hello",
       "@MSGID: 1 2\n@TZ: 021c\n" + Konnichiwa + "\n" + Sayounara + "\n", Konnichiwa + "\n" + Sayounara + "\n"},
      {"Japanese text after gateway headers", true, "ALL", "SOMEONE", "Hello",
       "From: a@b.example\nPath: x!y\n\n" + Konnichiwa + "\n", Konnichiwa + "\n"},
      {"an empty UTF-8 message gets an empty line of LF", true, "ALL", "SOMEONE", "Hello", "", "\n"},
      {"the UTF-8 mark of an earlier run: not tested again", true, "ALL", "SOMEONE", "Hello",
       Utf8Mark + "Subject: x\n\nFrom: a@b.example\n", Utf8Mark + "Subject: x\n\nFrom: a@b.example\n"},
      {"a readdressed UTF-8 alias message: the marker line in UTF-8", true, Juergen, "SOMEONE", "Hello",
       "Hallo\nzweite Zeile\n", Marker + Juergen + spaces(10) + "\n\nHallo\nzweite Zeile\n", alias},
      {"...with CR LF ends", true, Juergen, "SOMEONE", "Hello", "Hallo\r\n",
       Marker + Juergen + spaces(10) + "\r\n\r\nHallo\r\n", alias},
      {"...its name in code page 437 in the header", true, "J\x81rgen M\x81ller", "SOMEONE", "Hello", "Hallo\n",
       Marker + Juergen + spaces(12) + "\n\nHallo\n", alias},
      {"QWKE Subject: then gateway headers, which go", false, "ALL", "SOMEONE", "A subject longer than twe",
       "Subject: A subject longer than twenty-five characters\xE3" "From: a@b.example\xE3Path: x!y\xE3"
       "Subject: via the gateway\xE3\xE3Text\xE3",
       "Subject: A subject longer than twenty-five characters\xE3" + Mark + "Subject: via the gateway\xE3\xE3Text\xE3"},
      {"QWKE To: and Subject:, kludges, gateway headers, text", false, "Somebody With A Very Long", "SOMEONE",
       "A subject longer than twe",
       "To: Somebody With A Very Long Name Indeed\xE3Subject: A subject longer than twenty-five\xE3"
       "@MSGID: 1 2\xE3" "From: a@b.example\xE3Path: x!y\xE3\xE3Text\xE3",
       "To: Somebody With A Very Long Name Indeed\xE3Subject: A subject longer than twenty-five\xE3Text\xE3"},
      {"QWKE From: in a UTF-8 message, the field cut inside a character", true, "ALL",
       "Gro\xC3\x9Fherzogs \xC3\x96lm\xC3\xBChlenb\xC3", "Hello",
       "From: Gro\xC3\x9Fherzogs \xC3\x96lm\xC3\xBChlenb\xC3\xA4" "cker\nFrom: a@b.example\nPath: x!y\n\nText\n",
       "From: Gro\xC3\x9Fherzogs \xC3\x96lm\xC3\xBChlenb\xC3\xA4" "cker\nText\n"},
      {"a QWKE line stays before the alias marker line", false, "The Night Owl Of The Nort", "SOMEONE", "Hello",
       "To: The Night Owl Of The North\xE3Hello there\xE3",
       "To: The Night Owl Of The North\xE3" + Marker + "The Night Owl Of The Nort\xE3\xE3Hello there\xE3",
       [] {
         Options.Readdress = true;
         Options.AliasCount = 1;
         Options.AliasList[0] = nameFromCp437("The Night Owl Of The North");
       }},
      {"a line that does not begin with the field is gateway mail", false, "ALL", "SOMEONE", "Hello",
       "From: a@b.example\xE3Path: x!y\xE3Subject: hi\xE3\xE3Text\xE3", Mark + "Subject: hi\xE3\xE3Text\xE3"},
      {"each long-field line once", false, "ALL", "SOMEONE", "Hello",
       "Subject: Hello again\xE3Subject: Hello once more\xE3Text\xE3",
       "Subject: Hello again\xE3Subject: Hello once more\xE3Text\xE3"},
      {"a code page 437 message is as it was", false, "ALL", "SOMEONE", "Hello",
       "From: a@b.example\xE3Path: x!y\xE3Subject: K\x94ln\xE3\xE3Hallo K\x94ln\xE3",
       Mark + "Subject: K\x94ln\xE3\xE3Hallo K\x94ln\xE3"},
  };
  runBodyCases(cases, [this](const MessageSpec& m, bool utf8) { return pass(m, utf8); });
}

// The same Japanese text as a code page 437 message: 0xE3 ends its lines,
// as QWK has it (what the UTF-8 mark above mends).
TEST_F(CharsetTest, WithoutTheMarkTheMessageIsCodePage437) {
  MessageSpec m;
  m.rawBody = "@MSGID: 1 2\n" + Konnichiwa + "\n";
  PassOutcome outcome = pass(m, false);
  ASSERT_EQ(outcome.messages.size(), 2u);
  EXPECT_NE(trimmedBody(outcome.messages[0]), Konnichiwa + "\n");
}

// Names in either character set and the whole names of HEADERS.DAT, for
// the twit, personal and alias tests.
TEST_F(CharsetTest, NamesAreFoundInEitherCharacterSet) {
  const std::string longName = "Hans-J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC" "denscheid";
  // 26 bytes in UTF-8 to the end of its a umlaut, whose first byte is the 25th.
  const std::string baker = "Gro\xC3\x9Fherzogs \xC3\x96lm\xC3\xBChlenb\xC3\xA4" "cker";
  struct Case {
    const char* what;
    std::string twit;  // in UTF-8, as a UTF-8 configuration file holds it
    std::string from;  // the 25-byte field
    bool utf8;
    std::string section;
    bool deleted;
  };
  const Case cases[] = {
      {"code page 437 field", Juergen, "J\x81rgen M\x81ller", false, "", true},
      {"code page 437 field, other case", Juergen, "J\x9ARGEN M\x9ALLER", false, "", true},
      {"UTF-8 field, other case", Juergen, "J\xC3\x9CRGEN M\xC3\x9CLLER", true, "", true},
      {"UTF-8 field in a message not marked", Juergen, "J\xC3\xBCrgen M\xC3\xBCller", false, "", true},
      {"UTF-8 field cut inside a character", baker, baker.substr(0, 25), true, "", true},
      {"...and in other case", baker, "GRO\xC3\x9FHERZOGS \xC3\x96LM\xC3\x9CHLENB\xC3", true, "", true},
      {"HEADERS.DAT's Sender only", longName, "Hans-Juergen Mueller-Lued", true,
       "Sender: HANS-J\xC3\x9CRGEN M\xC3\x9CLLER-L\xC3\x9C" "DENSCHEID\r\n", true},
      {"HEADERS.DAT's Sender of a code page 437 message counts not", longName, "Hans-Juergen Mueller-Lued", false,
       "Sender: Hans-J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC" "denscheid\r\n", false},
      {"code page 437's e acute in both cases", "Ren\xC3\xA9 Roux", "REN\x90 ROUX", false, "", true},
      {"Cyrillic in both cases", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x98\xD0\x92\xD0\x90\xD0\x9D", true, "", true},
      {"another name", Juergen, "J\x81rgen M\x94ller", false, "", false},
      {"another name in UTF-8", Juergen, "J\xC3\xBCrgen M\xC3\xB6ller", true, "", false},
      {"a name code page 437 lacks, in UTF-8", "\xE5\xB1\xB1\xE7\x94\xB0", "\xE5\xB1\xB1\xE7\x94\xB0", true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetOptions();
    Options.Ndxfiles = false;
    Options.Log = LogNone;
    Options.TwitCount = 1;
    Options.TwitList[0] = nameFromUtf8(c.twit, host::convertToCp437(c.twit));
    MessageSpec m;
    m.from = c.from;
    m.lines = {"Text"};
    PassOutcome outcome = pass(m, c.utf8, c.section);
    ASSERT_EQ(outcome.exitCode, -1);
    ASSERT_EQ(outcome.messages.size(), c.deleted ? 1u : 2u);
  }
}

// A UTF-8 message to an alias that only HEADERS.DAT's To names whole is
// the user's, readdressed, its marker line naming the field it had.
TEST_F(CharsetTest, AnAliasNamedByHeadersDatsToIsReaddressed) {
  const std::string alias = "The Night Owl Of The Northern Woods";
  Options.Readdress = true;
  Options.AliasCount = 1;
  Options.AliasList[0] = nameFromCp437(alias);
  MessageSpec m;
  m.to = "Night Owl";
  m.rawBody = "Hoot\n";
  for (bool named : {true, false}) {
    SCOPED_TRACE(named);
    resetPassState();
    PassOutcome outcome = pass(m, true, named ? "To: the night owl of the northern woods\r\n" : "");
    ASSERT_EQ(outcome.messages.size(), 2u);
    if (named) {
      EXPECT_EQ(outcome.messages[0].to(), testing_support::padded("JOHN DOE"));
      EXPECT_EQ(trimmedBody(outcome.messages[0]), Marker + "Night Owl" + spaces(16) + "\n\nHoot\n");
    } else {
      EXPECT_EQ(outcome.messages[0].to(), testing_support::padded("Night Owl"));
      EXPECT_EQ(trimmedBody(outcome.messages[0]), "Hoot\n");
    }
  }
}

}  // namespace
