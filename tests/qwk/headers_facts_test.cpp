// What HEADERS.DAT tells the pass of each message: read alongside the pass
// when its sections come in the order of the messages, through an index of
// the UTF-8 ones when they do not.
#include "qwk/headers_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::TempDir;

struct Asked {
  std::int64_t place;
  bool utf8;
  std::string sender, to;
};

// Reads `text` as HEADERS.DAT and asks for the places in the order given.
void expectFacts(const char* what, const std::string& text, const std::vector<Asked>& asked) {
  SCOPED_TRACE(what);
  TempDir dir;
  dir.write("HEADERS.DAT", text);
  HeadersFacts headers;
  openHeadersFacts(headers, dir.file("HEADERS.DAT").c_str());
  for (const Asked& a : asked) {
    const MessageFacts& facts = factsOfMessage(headers, a.place);
    EXPECT_EQ(facts.utf8, a.utf8) << std::hex << a.place;
    EXPECT_EQ(facts.sender, a.sender) << std::hex << a.place;
    EXPECT_EQ(facts.to, a.to) << std::hex << a.place;
  }
  closeHeadersFacts(headers);
}

TEST(HeadersFacts, SectionsInTheOrderOfTheMessages) {
  const std::string text =
      "; written by the board\r\n"
      "[80]\r\nUtf8: true\r\nSender: J\xC3\xBCrgen M\xC3\xBCller\r\nTo: All\r\nSubject: x\r\n\r\n"
      "[100]\r\nSender: Somebody\r\nTo: All\r\n\r\n"
      "[other-key]\r\nUtf8: true\r\n\r\n"
      "[180]\nutf8 = TRUE\nsender=  Ana  \nTO :\tJohn Doe \n\n"
      "[200]\rUtf8: false\rSender: Nobody\r"
      "[280]\nUtf8: true\nUtf8: false\nSender: First\nSender: Second\n";
  expectFacts("every message asked for", text,
              {{0x80, true, "J\xC3\xBCrgen M\xC3\xBCller", "All"},
               {0x100, false, "", ""},
               {0x180, true, "Ana", "John Doe"},
               {0x200, false, "", ""},
               {0x280, true, "First", ""},
               {0x300, false, "", ""}});
  expectFacts("some passed over, some without a section", text,
              {{0x40, false, "", ""}, {0x180, true, "Ana", "John Doe"}, {0x190, false, "", ""},
               {0x280, true, "First", ""}});
}

TEST(HeadersFacts, SectionsOutOfOrderAreFoundAllTheSame) {
  const std::string text =
      "[180]\nUtf8: true\nSender: Third\n"
      "[80]\nUtf8: true\nSender: First\n"
      "[100]\nSender: Second\n"
      "[80]\nUtf8: true\nSender: a second section of one place\n";
  expectFacts("out of order", text,
              {{0x80, true, "First", ""}, {0x100, false, "", ""}, {0x180, true, "Third", ""}, {0x200, false, "", ""}});
}

TEST(HeadersFacts, WhatTellsNothingMakesEveryMessageCodePage437) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"no section says Utf8", "[80]\nSender: Someone\nTo: All\n"},
      {"the key indented, or no key", "[80]\n Utf8: true\nUtf8 true\n"},
      {"another value", "[80]\nUtf8: yes\n"},
      {"an empty file", ""},
      {"a line longer than the limit", "[80]\nX: " + std::string(70000, 'x') + "\nSender: After\n"},
  };
  for (const Case& c : cases) expectFacts(c.what, c.text, {{0x80, false, "", ""}});
  HeadersFacts headers;
  openHeadersFacts(headers, "/nonexistent/HEADERS.DAT");
  EXPECT_FALSE(factsOfMessage(headers, 0x80).utf8);
}

// A line over the limit in the middle of a UTF-8 section is passed over;
// the lines around it count.
TEST(HeadersFacts, OverlongLinesArePassedOver) {
  expectFacts("overlong", "[80]\nUtf8: true\nX: " + std::string(70000, 'x') + "\nSender: After\n[100]\nUtf8: true\n",
              {{0x80, true, "After", ""}, {0x100, true, "", ""}});
}

// A file is first searched for "tf8" at all; the word found across the
// boundary of the reads (128 KiB) counts like any other.
TEST(HeadersFacts, TheKeyIsFoundWhereverTheReadsDivideTheFile) {
  constexpr std::size_t Read = 128 * 1024;
  for (std::size_t t : {Read - 3, Read - 2, Read - 1, Read}) {
    // "; xxx...\n[80]\nUtf8: true\n", the t of Utf8 at offset t.
    const std::string tail = "\n[80]\nU";
    const std::string filler = "; " + std::string(t - tail.size() - 2, 'x');
    expectFacts("across the reads", filler + tail + "tf8: true\nSender: Ana\n", {{0x80, true, "Ana", ""}});
  }
}

}  // namespace
