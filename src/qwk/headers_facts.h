// What HEADERS.DAT tells the message pass of a message: whether its text is
// UTF-8, and its sender's and addressee's names whole. A board marks a
// UTF-8 message in its section ("Utf8: true"); its readers then read the
// body, and the section's Sender, To and Subject, as UTF-8.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/buffered_file.h"

struct MessageFacts {
  // The section holds the key Utf8 with the value true (any case, after
  // ":" or "=").
  bool utf8 = false;
  // The values of its keys Sender and To, blanks around them dropped;
  // empty without one. Read for a UTF-8 message only.
  std::string sender;
  std::string to;
};

// HEADERS.DAT as the pass reads it. Boards write the sections in the order
// of the messages, and then the file is read once more alongside the pass;
// sections out of order are found through an index of the UTF-8 ones.
struct HeadersFacts {
  struct Entry {
    std::int64_t place;
    std::int64_t at;  // where the section's lines begin
  };
  host::BufferedFile file;
  bool useful = false;   // open, and some section marks a message UTF-8
  bool inOrder = true;   // the places that name sections never fall
  std::int64_t pending = -1;  // in order: the place of the section the file stands in
  std::vector<Entry> index;   // out of order: the UTF-8 sections by place
  std::unique_ptr<char[]> line;
  MessageFacts facts;  // the last answer
};

// Reads the file through once to learn what it holds. A file that cannot
// be read tells nothing: every message is code page 437 (the rewrite of
// HEADERS.DAT reports it).
void openHeadersFacts(HeadersFacts& headers, const char* path);

// The facts of the message whose header stands at `place` in MESSAGES.DAT,
// from the first section named by it; a message without one is code page
// 437. The pass asks in rising order of places. Valid until the next call.
const MessageFacts& factsOfMessage(HeadersFacts& headers, std::int64_t place);

// Closes the file and lets the index go.
void closeHeadersFacts(HeadersFacts& headers);
