// The console on a terminal of a UTF-8 locale: text in code page 437 (a
// Keep entry, a line of a DOS configuration file) is shown in UTF-8; text
// that is UTF-8 already (a file name) as it is. Into a pipe, on a terminal
// of another locale, and into the run log, the bytes stay.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace {

using testing_support::RunResult;
using testing_support::RunSpec;
using testing_support::TempDir;

constexpr char Utf8Locale[] = "C.UTF-8";
// A name in UTF-8, as the host's file names are.
const std::string PacketName = "M\xC3\xBCll.qwk";

bool localeExists(const char* name) {
  locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  freelocale(locale);
  return true;
}

struct Where {
  const char* what;
  bool terminal;
  const char* locale;
  bool converted;
};

const Where Places[] = {
    {"terminal, UTF-8 locale", true, Utf8Locale, true},
    {"terminal, C locale", true, "C", false},
    {"pipe, UTF-8 locale", false, Utf8Locale, false},
};

RunResult sieve(const TempDir& dir, const Where& where) {
  RunSpec spec;
  spec.program = testing_support::msgsievePath();
  spec.arguments = {PacketName};
  spec.directory = dir.path();
  spec.terminal = where.terminal;
  spec.errorsOnTerminal = where.terminal;
  spec.environment = {{"LC_ALL", where.locale}, {"LANG", ""}, {"LC_CTYPE", ""}};
  return testing_support::runProgram(spec);
}

void makePacket(const TempDir& dir) {
  testing_support::MessageSpec message;
  message.lines = {"Hallo"};
  testing_support::writeZip(dir.file(PacketName), {{"MESSAGES.DAT", testing_support::MessagesDat().add(message).bytes()},
                                                   {"CONTROL.DAT", testing_support::controlDat()}});
}

TEST(Terminal, CodePage437TextIsShownInTheTerminalsCharacterSet) {
  if (!localeExists(Utf8Locale)) GTEST_SKIP() << "no " << Utf8Locale << " locale here";
  for (const Where& where : Places) {
    SCOPED_TRACE(where.what);
    TempDir dir;
    makePacket(dir);
    // Typed in UTF-8; the run keeps it as code page 437, as the packet has it.
    dir.write("MSGSIEVE.CFG", "Log=O\r\nBackup=N\r\nKeep = \xC3\x9C" "ber:\r\n");
    RunResult run = sieve(dir, where);
    ASSERT_EQ(run.exitCode, 0) << run.console << run.errors;
    const std::string keep = where.converted ? "   \"\xC3\x9C" "ber:\"\r\n" : "   \"\x9A" "ber:\"\r\n";
    EXPECT_NE(run.console.find(keep), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Processing packet:     M\xC3\xBCLL.QWK\r\n"), std::string::npos) << run.console;

    // A configuration written on DOS, in code page 437, with an error: its
    // line on standard error.
    dir.write("MSGSIEVE.CFG", "Twit J\x9Argen\r\n");
    RunResult failed = sieve(dir, where);
    EXPECT_EQ(failed.exitCode, 1);
    const std::string line = where.converted ? "\r\nTwit J\xC3\x9Crgen\r\n" : "\r\nTwit J\x9Argen\r\n";
    EXPECT_NE((failed.console + failed.errors).find(line), std::string::npos) << failed.console << failed.errors;
  }
}

// What the terminal shows converted, the run log keeps as it is: here the
// line that ends a run, which the log gets too.
TEST(Terminal, RunLogKeepsTheBytes) {
  if (!localeExists(Utf8Locale)) GTEST_SKIP() << "no " << Utf8Locale << " locale here";
  TempDir dir;
  dir.write("MSGSIEVE.CFG", "Log=O\r\n");
  RunSpec spec;
  spec.program = testing_support::msgsievePath();
  spec.arguments = {"\x9A*.ZZZ"};
  spec.directory = dir.path();
  spec.terminal = spec.errorsOnTerminal = true;
  spec.environment = {{"LC_ALL", Utf8Locale}};
  RunResult run = testing_support::runProgram(spec);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.console.find("No files found matching \"\xC3\x9C*.ZZZ\""), std::string::npos) << run.console;
  EXPECT_NE(dir.read("msgsieve.log").find("No files found matching \"\x9A*.ZZZ\" - aborted\r\n"), std::string::npos)
      << dir.read("msgsieve.log");
}

}  // namespace
