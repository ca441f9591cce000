// HEADERS.DAT rewritten for the new MESSAGES.DAT: sections renamed to the
// new places of their messages, those of deleted messages left out, every
// other byte copied.
#include "qwk/headers_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/in_process.h"
#include "support/run_program.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::runInProcess;
using testing_support::TempDir;

// Old places of message headers and where they went (-1: deleted).
std::map<std::int64_t, std::int64_t> places;

std::int64_t lookUp(std::int64_t oldPlace) {
  auto found = places.find(oldPlace);
  return found == places.end() ? NoMessageThere : found->second;
}

struct Case {
  const char* what;
  std::map<std::int64_t, std::int64_t> places;
  std::string before;
  std::string after;
};

TEST(HeadersFile, SectionsFollowTheirMessages) {
  const Case cases[] = {
      {"renamed in order, CR LF kept",
       {{0x80, 0x80}, {0x180, 0x100}},
       "[80]\r\nTo: Someone Long\r\n\r\n[180]\r\nSubject: A subject beyond 25 characters\r\n",
       "[80]\r\nTo: Someone Long\r\n\r\n[100]\r\nSubject: A subject beyond 25 characters\r\n"},
      {"a deleted message's section goes with all its lines",
       {{0x80, 0x80}, {0x100, -1}, {0x200, 0x100}},
       "[80]\nA: 1\n[100]\nA: 2\n\n[200]\nA: 3\n",
       "[80]\nA: 1\n[100]\nA: 3\n"},
      {"out of order, upper-case digits in, lower case out",
       {{0x7F80, 0x1A00}, {0x80, 0x80}},
       "[7F80]\nX: y\n[80]\nX: z\n",
       "[1a00]\nX: y\n[80]\nX: z\n"},
      {"names that are no place of a message header are copied",
       {{0x80, 0x100}},
       "; written by the board\r\n[81]\nK: v\n[other-key]\nK: w\n[0x80]\n[]\n[123456789]\n",
       "; written by the board\r\n[81]\nK: v\n[other-key]\nK: w\n[0x80]\n[]\n[123456789]\n"},
      {"the last line without a line end, binary bytes kept",
       {{0x80, 0x100}},
       std::string("[80]\nName: J\x9A" "rgen\0x\nEnd", 20),
       std::string("[100]\nName: J\x9A" "rgen\0x\nEnd", 21)},
      {"leading zeros of a name are no obstacle", {{0x80, 0x80}}, "[0080]\n", "[80]\n"},
      {"an empty file", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ChangeDirectory into(dir.path());
    dir.write("HEADERS.DAT", c.before);
    places = c.places;
    auto result = runInProcess([] { rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", lookUp); });
    EXPECT_EQ(result.exitCode, -1) << result.console;
    EXPECT_EQ(dir.read("HEADERS.NEW"), c.after);
  }
}

TEST(HeadersFile, WhatCannotBeReadOrWrittenEndsTheRun) {
  places = {{0x80, 0x80}};
  struct Failure {
    const char* what;
    std::string contents;  // of HEADERS.DAT; none when empty and missing is set
    bool missing;
    bool readOnlyTarget;
    std::string console;
  };
  const Failure failures[] = {
      {"missing", "", true, false, "\r\nUnable to open HEADERS.DAT: No such file or directory - aborted\r\n"},
      {"a line too long", "[80]\nX: " + std::string(HeadersLineLimit, 'x') + "\n", false, false,
       "\r\nHEADERS.DAT holds a line longer than 65536 bytes - aborted\r\n"},
      {"a target that cannot be written", "[80]\n", false, true,
       "\r\nUnable to write the new HEADERS.DAT: Permission denied - aborted\r\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    TempDir dir;
    ChangeDirectory into(dir.path());
    if (!f.missing) dir.write("HEADERS.DAT", f.contents);
    if (f.readOnlyTarget) {
      dir.write("HEADERS.NEW", "");
      std::filesystem::permissions(dir.file("HEADERS.NEW"), std::filesystem::perms::owner_read);
    }
    auto result = runInProcess([] { rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", lookUp); });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, f.console);
  }
}

// A line of exactly the limit is taken.
TEST(HeadersFile, LineOfTheLimitIsTaken) {
  places = {{0x80, 0x100}};
  TempDir dir;
  ChangeDirectory into(dir.path());
  const std::string line(HeadersLineLimit, 'y');
  dir.write("HEADERS.DAT", "[80]\n" + line + "\n");
  auto result = runInProcess([] { rewriteHeadersFile("HEADERS.DAT", "HEADERS.NEW", lookUp); });
  EXPECT_EQ(result.exitCode, -1) << result.console;
  EXPECT_EQ(dir.read("HEADERS.NEW"), "[100]\n" + line + "\n");
}

}  // namespace
