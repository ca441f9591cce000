// HEADERS.DAT read for the facts of each message.
#include "qwk/headers_facts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "host/names.h"
#include "qwk/headers_lines.h"

namespace {

// What readSection met after a section's lines.
constexpr std::int64_t OtherSection = -1;  // a section not named by a place
constexpr std::int64_t FileEnd = std::numeric_limits<std::int64_t>::max();

// Takes a "Key: value" or "Key = value" line; the key opens the line.
// Only the first line of each key counts.
void takeKeyLine(std::string_view text, MessageFacts& facts, bool& utf8Seen, MessageFacts* names) {
  std::string_view key;
  std::size_t valueAt = 0;
  if (!splitKeyLine(text, key, valueAt)) return;
  std::string_view value = text.substr(valueAt);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (host::equalIgnoringCase(key, "Utf8")) {
    if (!utf8Seen) facts.utf8 = host::equalIgnoringCase(value, "true");
    utf8Seen = true;
  } else if (names && host::equalIgnoringCase(key, "Sender")) {
    if (names->sender.empty()) names->sender = value;
  } else if (names && host::equalIgnoringCase(key, "To")) {
    if (names->to.empty()) names->to = value;
  }
}

// Reads the lines from where the file stands to the next section header
// (read too), taking their keys into facts (the names only with `names`).
// Returns the place that names the next section, OtherSection, or FileEnd.
std::int64_t readSection(HeadersFacts& h, MessageFacts& facts, MessageFacts* names) {
  bool utf8Seen = false;
  for (;;) {
    HeadersLine line;
    const LineRead read = readHeadersLine(h.file, h.line.get(), line);
    if (read == LineRead::NoMore) return FileEnd;
    if (read == LineRead::TooLong) {
      skipHeadersLine(h.file);
      continue;
    }
    const std::string_view name = sectionName(line.text);
    if (name.data() != nullptr) {
      const std::int64_t place = placeNamed(name);
      return place < 0 ? OtherSection : place;
    }
    takeKeyLine(line.text, facts, utf8Seen, names);
  }
}

// Calls take(place, utf8, at) for each section named by a place, in the
// order of the file, `at` being where its lines begin.
template <typename Take>
void walkSections(HeadersFacts& h, Take take) {
  h.file.seek(0);
  MessageFacts scratch;
  std::int64_t next = readSection(h, scratch, nullptr);  // what comes before the first section
  while (next != FileEnd) {
    const std::int64_t place = next;
    const std::int64_t at = h.file.tell();
    scratch.utf8 = false;
    next = readSection(h, scratch, nullptr);
    if (place != OtherSection) take(place, scratch.utf8, at);
  }
}

void buildIndex(HeadersFacts& h) {
  walkSections(h, [&h](std::int64_t place, bool utf8, std::int64_t at) {
    if (utf8) h.index.push_back({place, at});
  });
  // The first section of a place in the file is the one that counts.
  std::stable_sort(h.index.begin(), h.index.end(),
                   [](const HeadersFacts::Entry& a, const HeadersFacts::Entry& b) { return a.place < b.place; });
  auto samePlace = [](const HeadersFacts::Entry& a, const HeadersFacts::Entry& b) { return a.place == b.place; };
  h.index.erase(std::unique(h.index.begin(), h.index.end(), samePlace), h.index.end());
}

// The facts of the section whose lines begin where the file stands.
void readFactsHere(HeadersFacts& h) {
  h.facts = MessageFacts{};
  MessageFacts names;
  const std::int64_t next = readSection(h, h.facts, &names);
  if (h.facts.utf8) {
    h.facts.sender = std::move(names.sender);
    h.facts.to = std::move(names.to);
  }
  // In order, the file goes on to the next section named by a place.
  if (h.inOrder) {
    h.pending = next;
    MessageFacts scratch;
    while (h.pending == OtherSection) h.pending = readSection(h, scratch, nullptr);
  }
}

bool isT(unsigned char c) { return c == 't' || c == 'T'; }
bool isF(unsigned char c) { return c == 'f' || c == 'F'; }

// Whether "tf8" stands anywhere in the file, in any case: a file without it
// has no key Utf8, and its lines need not be read. A plain search of the
// buffer, from the start; the file is left at its end.
bool mentionsUtf8(host::BufferedFile& file) {
  file.seek(0);
  unsigned char before[2] = {0, 0};  // the two bytes ahead of the buffer
  for (;;) {
    std::size_t available;
    const unsigned char* bytes = file.buffered(available);
    if (!bytes) return false;
    for (const unsigned char* at = bytes; (at = static_cast<const unsigned char*>(
                                                std::memchr(at, '8', available - static_cast<std::size_t>(at - bytes))));
         ++at) {
      const std::size_t i = static_cast<std::size_t>(at - bytes);
      const unsigned char f = i >= 1 ? at[-1] : before[1];
      const unsigned char t = i >= 2 ? at[-2] : i == 1 ? before[1] : before[0];
      if (isF(f) && isT(t)) return true;
      if (i + 1 == available) break;
    }
    before[0] = available >= 2 ? bytes[available - 2] : before[1];
    before[1] = bytes[available - 1];
    file.skip(available);
  }
}

}  // namespace

void openHeadersFacts(HeadersFacts& h, const char* path) {
  closeHeadersFacts(h);
  if (!h.file.open(path, host::BufferedFile::Mode::Read) || !h.file.allocateBuffer()) {
    h.file.close();
    return;
  }
  if (!mentionsUtf8(h.file)) {
    closeHeadersFacts(h);
    return;
  }
  h.line.reset(new char[HeadersLineLimit]);
  bool anyUtf8 = false;
  std::int64_t last = -1;
  walkSections(h, [&](std::int64_t place, bool utf8, std::int64_t) {
    anyUtf8 = anyUtf8 || utf8;
    if (place < last) h.inOrder = false;
    last = place;
  });
  if (!anyUtf8) {
    closeHeadersFacts(h);
    return;
  }
  h.useful = true;
  if (!h.inOrder) buildIndex(h);
  h.file.seek(0);
  h.pending = -1;
}

const MessageFacts& factsOfMessage(HeadersFacts& h, std::int64_t place) {
  static const MessageFacts None;
  if (!h.useful) return None;
  if (!h.inOrder) {
    auto found = std::lower_bound(h.index.begin(), h.index.end(), place,
                                  [](const HeadersFacts::Entry& e, std::int64_t p) { return e.place < p; });
    h.facts = MessageFacts{};
    if (found != h.index.end() && found->place == place) {
      h.file.seek(found->at);
      readFactsHere(h);
    }
    return h.facts;
  }
  MessageFacts scratch;
  while (h.pending < place) {
    // Lines before the first section, or of a section no message asked for.
    h.pending = readSection(h, scratch, nullptr);
    while (h.pending == OtherSection) h.pending = readSection(h, scratch, nullptr);
  }
  if (h.pending == place)
    readFactsHere(h);
  else
    h.facts = MessageFacts{};
  return h.facts;
}

void closeHeadersFacts(HeadersFacts& h) {
  h.file.close();
  h.useful = false;
  h.inOrder = true;
  h.pending = -1;
  h.index.clear();
  h.index.shrink_to_fit();
  h.line.reset();
  h.facts = MessageFacts{};
}
