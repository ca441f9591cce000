// msgsieve's command line as getopt_long reads it: help, version and usage
// errors settle the call before anything is read or written; "--", long
// options by a unique beginning, --config, a directory as the packet
// specification.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/message_builder.h"
#include "support/packet_texts.h"
#include "support/run_program.h"
#include "support/zip_python.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

const std::string Banner = "MSGSIEVE V1.10\r\n\n";

// A configuration that ends any run that reads it, a packet that a run
// would extract, and files named like options: a call that reads or writes
// anything shows it, and an option is an option whatever files exist.
void prepare(const TempDir& dir) {
  dir.write("MSGSIEVE.CFG", "this line is no setting\r\n");
  dir.write("MAIL.QWK", "not opened");
  dir.write("-h", "a file named like the option");
  dir.write("-x", "a file named like an unknown option");
}

std::string usageError(const std::string& problem) {
  return "msgsieve: " + problem + " (msgsieve --help shows the usage)\n";
}

TEST(CommandLine, HelpVersionAndUsageErrorsWriteNothing) {
  const std::string version =
      "msgsieve " + std::string(MSGSIEVE_VERSION) + "\nlibzip " + zip_libzip_version() + "\nzlib " + zlibVersion() + "\n";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;  // standard output: "usage" for the usage text
    std::string errors;
  };
  const Case cases[] = {
      {{"-h"}, 0, "usage", ""},
      {{"--help"}, 0, "usage", ""},
      {{"--he"}, 0, "usage", ""},
      {{"MAIL.QWK", "--help"}, 0, "usage", ""},  // options among the operands
      {{"-n", "-h"}, 0, "usage", ""},
      {{"--version"}, 0, version, ""},
      {{"--vers"}, 0, version, ""},
      {{"-x"}, 1, "", usageError("unknown option -x")},
      {{"-nx"}, 1, "", usageError("unknown option -x")},
      {{"-x", "--help"}, 1, "", usageError("unknown option -x")},
      {{"--help", "-x"}, 0, "usage", ""},
      {{"--frobnicate"}, 1, "", usageError("unknown option --frobnicate")},
      {{"--frobnicate=1"}, 1, "", usageError("unknown option --frobnicate")},
      {{"-V"}, 1, "", usageError("unknown option -V")},
      {{"--dry-run=yes"}, 1, "", usageError("option --dry-run takes no argument")},
      {{"--config"}, 1, "", usageError("option --config needs a file")},
      {{"-n", "--log"}, 1, "", usageError("option --log needs a file")},
      {{"--log", "dry.log", "MAIL.QWK"}, 1, "", usageError("option --log goes with --dry-run only")},
  };
  for (const Case& c : cases) {
    std::string call;
    for (const auto& argument : c.arguments) call += " " + argument;
    SCOPED_TRACE(call);
    TempDir dir;
    prepare(dir);
    RunResult result = testing_support::runMsgsieve(dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.output == "usage") {
      EXPECT_EQ(result.console.rfind("Usage: msgsieve [OPTION]... [PACKET-SPEC]...\n", 0), 0u) << result.console;
    } else {
      EXPECT_EQ(result.console, c.output);
    }
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"-h", "-x", "MAIL.QWK", "MSGSIEVE.CFG"}));
    EXPECT_EQ(dir.read("MAIL.QWK"), "not opened");
  }
}

// New text for a shell user: plain line ends, the options, the four places
// of the configuration with the system directory built in, the exit codes
// and the manual.
TEST(CommandLine, UsageNamesTheOptionsConfigurationPlacesExitCodesAndManual) {
  TempDir dir;
  RunResult result = testing_support::runMsgsieve(dir.path(), {"--help"});
  ASSERT_EQ(result.exitCode, 0);
  const std::string& usage = result.console;
  EXPECT_EQ(usage.find('\r'), std::string::npos);
  std::size_t at = 0;
  for (const std::string& wanted :
       {std::string("[PACKET-SPEC]..."), std::string("--dry-run"), std::string("--version"),
        std::string("  the current directory\n"),
        std::string("  $XDG_CONFIG_HOME/msgsieve/ (default ~/.config/msgsieve/)\n"),
        std::string("  the directory of the program file\n"), "  " + std::string(MSGSIEVE_SYSCONFDIR) + "/msgsieve/\n",
        std::string("Exit status: 0"), std::string("man msgsieve\n")}) {
    std::size_t found = usage.find(wanted, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << wanted << "\n" << usage;
    if (found != std::string::npos) at = found + wanted.size();
  }
  EXPECT_TRUE(dir.list().empty());
}

// A packet whose messages are one from a twit and one kept.
void makePacket(const std::string& path) {
  testing_support::MessageSpec kept, twit;
  kept.lines = {"Kept"};
  twit.from = "BAD GUY";
  twit.lines = {"Noise"};
  testing_support::writeZip(path, {{"MESSAGES.DAT", testing_support::MessagesDat().add(kept).add(twit).bytes()},
                                   {"CONTROL.DAT", testing_support::controlDat()}});
}

constexpr char Settings[] = "Log=N\r\nBackup=N\r\nNdxfiles=N\r\nTwit=Bad Guy\r\n";

// After "--" every argument is a packet, and a path reaches a file named
// like an option; a file named like an option does not turn the option
// into a packet.
TEST(CommandLine, DoubleDashEndsTheOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string packet;  // the file made
    std::string shown;   // the packet's path as the console shows it
    std::string banner;
  };
  const Case cases[] = {
      {{"--", "-x"}, "-x", "-X", Banner},
      {{"--", "-n"}, "-n", "-N", Banner},
      {{"./-h"}, "-h", "./-H", Banner},
      {{"-n", "--", "--help"}, "--help", "--HELP", "MSGSIEVE V1.10 (dry run)\r\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    TempDir dir;
    dir.write("MSGSIEVE.CFG", Settings);
    makePacket(dir.file(c.packet));
    RunResult result = testing_support::runMsgsieve(dir.path(), c.arguments);
    ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
    EXPECT_EQ(result.console.rfind(c.banner, 0), 0u) << result.console;
    EXPECT_NE(result.console.find("Processing packet:     " + c.shown + "\r\n"), std::string::npos) << result.console;
  }

  // Beside a file named -n, -n is still the dry run, which finds no *.q*.
  TempDir dir;
  dir.write("MSGSIEVE.CFG", Settings);
  makePacket(dir.file("-n"));
  RunResult result = testing_support::runMsgsieve(dir.path(), {"-n"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console.rfind("MSGSIEVE V1.10 (dry run)\r\n\n", 0), 0u) << result.console;
  EXPECT_EQ(result.errors, "\r\nNo files found matching \"*.q*\" - aborted\r\n");
}

// --config names the one file read; a missing one stops the run before
// anything is written, whatever the other places hold.
TEST(CommandLine, ConfigReadsThatFileOnly) {
  TempDir dir, elsewhere;
  dir.write("MSGSIEVE.CFG", "this line is no setting\r\n");
  elsewhere.write("mine.cfg", Settings);
  makePacket(dir.file("MAIL.QWK"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--config", elsewhere.file("mine.cfg")},
        std::vector<std::string>{"--conf=" + elsewhere.file("MINE.CFG")}}) {
    SCOPED_TRACE(arguments.front());
    RunResult result = testing_support::runMsgsieve(dir.path(), arguments);
    ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
    EXPECT_EQ(result.console.find("not found"), std::string::npos) << result.console;
    auto messages = testing_support::readMessages(*testing_support::zipMember(dir.file("MAIL.QWK"), "MESSAGES.DAT"));
    EXPECT_EQ(messages.size(), 1u);  // the twit of mine.cfg is gone
    makePacket(dir.file("MAIL.QWK"));
  }

  const std::string before = dir.read("MAIL.QWK");
  RunResult missing = testing_support::runMsgsieve(dir.path(), {"--config", elsewhere.file("none.cfg")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.console, Banner);
  EXPECT_EQ(missing.errors, "\r\nConfiguration file (" + elsewhere.file("none.cfg") + ") not found - aborted\r\n");
  RunResult directory = testing_support::runMsgsieve(dir.path(), {"--config", elsewhere.path()});
  EXPECT_EQ(directory.exitCode, 1);
  EXPECT_EQ(directory.errors, "\r\nConfiguration file (" + elsewhere.path() +
                                  ") cannot be read: Is a directory - aborted\r\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MAIL.QWK", "MSGSIEVE.CFG"}));
  EXPECT_EQ(dir.read("MAIL.QWK"), before);
}

// A directory given as the argument is searched with *.q*: its newest
// packet is cleaned and backed up there, the work files made here.
TEST(CommandLine, DirectoryIsSearchedForTheNewestPacket) {
  struct Case {
    std::string argument;
    std::string shown;
  };
  const Case cases[] = {{"mail", "MAIL/NEW.QWK"}, {"mail/", "MAIL/NEW.QWK"}, {"Mail\\", "MAIL\\NEW.QWK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;
    dir.write("MSGSIEVE.CFG", "Log=N\r\nTwit=Bad Guy\r\n");
    std::filesystem::create_directory(dir.file("mail"));
    makePacket(dir.file("mail/old.qwk"));
    makePacket(dir.file("mail/new.qwk"));
    std::filesystem::last_write_time(dir.file("mail/old.qwk"),
                                     std::filesystem::last_write_time(dir.file("mail/new.qwk")) - std::chrono::hours(1));
    dir.write("mail/notes.txt", "no packet");
    RunResult result = testing_support::runMsgsieve(dir.path(), {c.argument});
    ASSERT_EQ(result.exitCode, 0) << result.console << result.errors;
    EXPECT_NE(result.console.find("Processing packet:     " + c.shown + "\r\n"), std::string::npos) << result.console;
    EXPECT_TRUE(dir.exists("mail/NEW.BAK"));
    EXPECT_FALSE(dir.exists("mail/OLD.BAK"));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"MSGSIEVE.CFG", "mail"}));
  }

  TempDir empty;
  empty.write("MSGSIEVE.CFG", "Log=N\r\n");
  std::filesystem::create_directory(empty.file("mail"));
  RunResult result = testing_support::runMsgsieve(empty.path(), {"mail"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "\r\nNo files found matching \"mail/*.q*\" - aborted\r\n");
}

}  // namespace
