// One fuzzing case of the message pass: the first two bytes choose the
// settings, the rest is MESSAGES.DAT. The pass runs in-process as the run driver runs
// it, with CONTROL.DAT, the run log and the index files, and what it wrote
// is checked against a model of MESSAGES.DAT written here independently of
// the program: message boundaries, twits, readdressing, personal messages,
// block counts, the tail, the index files, ZIPLIST.NDX and the log. With
// the settings' UTF-8 bit the harness writes a HEADERS.DAT that marks
// messages UTF-8 and names some senders and addressees whole.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/options.h"
#include "config/runlog.h"
#include "filter/pass_frame.h"
#include "filter/pass_state.h"
#include "fuzz_support.h"
#include "host/buffered_file.h"
#include "host/memory.h"
#include "qwk/control.h"
#include "qwk/index.h"

namespace fuzzing {
namespace pass {

// The layout again, on purpose not taken from the program's headers: the
// model must not share a mistake with the code it checks.
constexpr std::size_t Block = 128;
constexpr std::size_t StatusAt = 0, NumberAt = 1, ToAt = 21, FromAt = 46, SubjectAt = 71, CountAt = 116,
                      ConferenceAt = 123;
constexpr std::size_t NameWidth = 25, NumberWidth = 7, CountWidth = 6, ConferenceNameWidth = 22;
constexpr unsigned char E3 = 0xE3;

constexpr const char* LogName = "fuzz.log";
constexpr const char* HeadersName = "HEADERS.DAT";
const std::string User = "JOHN READER              ";
const std::vector<std::string> Aliases = {"The Night Owl", "sysop"};
// The last two as a UTF-8 configuration file holds them: code page 437
// has the first one's letters, not the second one's.
const std::vector<std::string> Twits = {"Loud Mouth", "TWIT", "J\xC3\xBCrgen M\xC3\xBCller",
                                        "\xE5\xB1\xB1\xE7\x94\xB0"};
constexpr std::size_t Utf8Twits = 2;  // the last ones
struct Conference {
  unsigned number;
  std::string name;  // 22 characters
};
// CONTROL.DAT lists conference 1 twice: the first entry counts.
const std::vector<Conference> Conferences = {{0, "Main Board            "},
                                             {1, "General Chat          "},
                                             {2, "Echo 2                "},
                                             {300, "Three Hundred         "},
                                             {65535, "Last One Of All Of The"}};
constexpr const char* ControlDat =
    "EXAMPLE BBS\r\nSpringfield\r\n555-0100\r\nSam Sysop, Sysop\r\n12345,EXAMPLE\r\n03-07-1995,08:05:04\r\n"
    "JOHN READER\r\n\r\n0\r\n0\r\n5\r\n0\r\nMain Board\r\n1\r\nGeneral Chat\r\n2\r\nEcho 2\r\n1\r\n"
    "Shadowed Name\r\n300\r\nThree Hundred\r\n65535\r\nLast One Of All Of Them Here\r\n";
const std::vector<std::string> FullKeepList = {"From:",
                                               "Subject:",
                                               "Date:",
                                               "To:",
                                               "Path:",
                                               "Message-ID:",
                                               "X-",
                                               "R",
                                               ":",
                                               "Organization:",
                                               "Lines:",
                                               "Sender:",
                                               "Reply-To:",
                                               "Newsgroups:",
                                               "Received:",
                                               "References:",
                                               "Mime-Version:",
                                               "Content-Type:",
                                               "a",
                                               "0123456789ABCDEF",
                                               "Continued",
                                               "Xref:",
                                               "@",
                                               "!",
                                               " ",
                                               "From",
                                               "SUBJECT:",
                                               "Cc:",
                                               "Keywords:",
                                               "Summary:",
                                               "Approved:",
                                               "Z"};

// The settings a case runs with, from the first two bytes of the input.
struct Settings {
  bool strip;              // Highlight as below (else 0: no header examination)
  bool readdress;          // Readdress Y
  bool all2conf;           // All2Conf Y with the conference table
  bool kill;               // Duplicates Kill
  bool ndxfiles;           // Ndxfiles Y
  bool fullKeep;           // 32 Keep entries (else From:, Subject:, Date:)
  bool log;                // a run log (else Log None)
  bool tracked;            // every read of MESSAGES.DAT from the system recorded
  int stripmine;           // 0 to 3
  std::uint8_t highlight;  // when strip
  int failingRequest;      // memory requests fail from this one on (1 up; 0: none)
  bool utf8Packet;         // a HEADERS.DAT marks messages UTF-8 (utf8Section)
};

constexpr std::array<std::uint8_t, 4> Highlights = {175, 1, 0xE3, 254};

inline Settings settingsFrom(std::uint8_t first, std::uint8_t second) {
  Settings s;
  s.strip = first & 1;
  s.readdress = first & 2;
  s.all2conf = first & 4;
  s.kill = first & 8;
  s.ndxfiles = first & 16;
  s.fullKeep = first & 32;
  s.log = !(first & 64);
  s.tracked = first & 128;
  s.stripmine = second & 3;
  s.highlight = Highlights[(second >> 2) & 3];
  s.failingRequest = (second >> 4) & 7;
  s.utf8Packet = second & 128;
  return s;
}

inline NameField nameField(const std::string& name) {
  NameField field;
  field.fill(' ');
  std::memcpy(field.data(), name.data(), std::min(name.size(), field.size()));
  return field;
}

inline void applySettings(const Settings& s) {
  resetOptions();
  Options.Log = s.log ? LogOverwrite : LogNone;
  std::snprintf(Options.Logfile.data(), Options.Logfile.size(), "%s", LogName);
  Options.Backup = false;
  Options.Highlight = s.strip ? s.highlight : 0;
  Options.Readdress = s.readdress;
  Options.All2Conf = s.all2conf;
  Options.Duplicates = s.kill ? DuplicatesKill : DuplicatesIgnore;
  Options.Ndxfiles = s.ndxfiles;
  Options.Stripmine = s.stripmine;
  const std::vector<std::string> shortKeep = {"From:", "Subject:", "Date:"};
  const std::vector<std::string>& keep = s.fullKeep ? FullKeepList : shortKeep;
  Options.KeepCount = static_cast<int>(keep.size());
  for (std::size_t i = 0; i < keep.size(); ++i)
    std::snprintf(Options.KeepList[i].data(), Options.KeepList[i].size(), "%s", keep[i].c_str());
  for (const std::string& alias : Aliases) Options.AliasList[Options.AliasCount++] = nameFromCp437(alias);
  for (std::size_t i = 0; i < Twits.size(); ++i)
    Options.TwitList[Options.TwitCount++] = i + Utf8Twits >= Twits.size()
                                                ? nameFromUtf8(Twits[i], host::convertToCp437(Twits[i]))
                                                : nameFromCp437(Twits[i]);
}

// Where each read of MESSAGES.DAT from the system began. The pass's file
// reads from where it stands, so these are places the pass read from.
inline std::vector<long long>& inputReads() {
  static std::vector<long long> reads;
  return reads;
}

inline void recordInputRead(const host::BufferedFile& file, std::int64_t position) {
  if (&file == &passState.input) inputReads().push_back(position);
}

// ---- The model of MESSAGES.DAT -------------------------------------------

// A block count field read as C's atol reads it.
inline long long countField(const std::uint8_t* header) {
  const std::uint8_t* f = header + CountAt;
  std::size_t i = 0;
  while (i < CountWidth && (f[i] == ' ' || (f[i] >= '\t' && f[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < CountWidth && (f[i] == '-' || f[i] == '+')) negative = f[i++] == '-';
  long long value = 0;
  for (; i < CountWidth && f[i] >= '0' && f[i] <= '9'; ++i) value = value * 10 + (f[i] - '0');
  return negative ? -value : value;
}

inline unsigned conferenceOf(const std::uint8_t* header) {
  return header[ConferenceAt] | static_cast<unsigned>(header[ConferenceAt + 1]) << 8;
}

// The ALL test: ASCII letters in either case, all 25 bytes.
inline bool sameAsciiName(const std::uint8_t* field, const std::string& name25) {
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  for (std::size_t i = 0; i < NameWidth; ++i)
    if (upper(field[i]) != upper(static_cast<unsigned char>(name25[i]))) return false;
  return true;
}

inline std::string padded(const std::string& name) {
  std::string field = name.substr(0, NameWidth);
  field.resize(NameWidth, ' ');
  return field;
}

// ---- Character sets, as the model reads them -------------------------------

// Case folding for the letters of the names the harness configures: ASCII,
// Latin-1's capitals, and the two characters that fold to ASCII letters.
inline char32_t folded(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x17F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

inline bool sameInUtf8(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  std::vector<char32_t> x = characters(a), y = characters(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (folded(x[i]) != folded(y[i])) return false;
  return true;
}

// Code page 437's letters in either case.
inline unsigned char cp437Folded(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  const unsigned char pairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80},
                                    {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8}};
  for (const auto& pair : pairs)
    if (c == pair[0]) return pair[1];
  return c;
}

// A configured name in both character sets.
struct ModelName {
  bool inCp437;
  std::string cp437;  // 25 bytes
  std::string utf8;   // whole
};

inline ModelName cp437Name(const std::string& name) { return {true, padded(name), cp437InUtf8(name)}; }

inline ModelName utf8Name(const std::string& name) {
  bool whole;
  std::string cp437 = convert("CP437", "UTF-8", name, whole);
  return {whole, padded(cp437), name};
}

// Matches the 25-byte field in either character set, or the whole name
// HEADERS.DAT gives (empty for none).
inline bool sameName(const std::uint8_t* field, const ModelName& name, std::string_view whole = {}) {
  bool cp437 = name.inCp437;
  for (std::size_t i = 0; cp437 && i < NameWidth; ++i)
    cp437 = cp437Folded(field[i]) == cp437Folded(static_cast<unsigned char>(name.cp437[i]));
  return cp437 || sameInUtf8(std::string_view(reinterpret_cast<const char*>(field), NameWidth), padded(name.utf8)) ||
         (!whole.empty() && sameInUtf8(whole, name.utf8));
}

inline ModelName twitName(std::size_t i) {
  return i + Utf8Twits >= Twits.size() ? utf8Name(Twits[i]) : cp437Name(Twits[i]);
}

// What the harness's HEADERS.DAT says of the message at a place: every
// other one UTF-8; of those every third from the second twit whole, every
// fifth to the first alias whole.
struct Facts {
  bool utf8 = false;
  std::string sender, to;
};

inline Facts factsAt(const Settings& s, std::size_t place) {
  Facts f;
  const std::size_t n = place / Block;
  f.utf8 = s.utf8Packet && n % 2 == 1;
  if (f.utf8 && n % 3 == 0) f.sender = "J\xC3\x9CRGEN M\xC3\x9CLLER";
  if (f.utf8 && n % 5 == 0) f.to = "the night owl";
  return f;
}

inline std::string headersDat(const Settings& s, const std::vector<std::size_t>& places) {
  std::string text = "; HEADERS.DAT of the fuzzing board\r\n";
  for (std::size_t place : places) {
    const Facts f = factsAt(s, place);
    char name[32];
    std::snprintf(name, sizeof name, "[%zx]\r\n", place);
    text += name;
    if (f.utf8) text += "Utf8: true\r\n";
    if (!f.sender.empty()) text += "Sender: " + f.sender + "\r\n";
    if (!f.to.empty()) text += "To = " + f.to + "\r\n";
    text += "Subject: a subject longer than its twenty-five bytes\r\n\r\n";
  }
  return text;
}

inline const Conference* conferenceNamed(unsigned number) {
  for (const Conference& c : Conferences)
    if (c.number == number) return &c;
  return nullptr;
}

struct InputMessage {
  std::size_t start = 0;
  long long count = 0;
  bool complete = false;  // all its blocks are in the file
  // What the pass must decide about it.
  bool twit = false;
  bool toConference = false;  // To: ALL readdressed to the conference's name
  bool personal = false;
  bool toUser = false;            // readdressed from an alias to the user
  std::string toAfterConference;  // 25 bytes
  std::string toWritten;          // 25 bytes
  bool plainCopy = false;         // the body is surely copied unchanged
  bool utf8 = false;              // HEADERS.DAT marks it UTF-8
  std::size_t longFields = 0;     // the bytes of its QWKE long-field lines at the top of the body
};

struct InputModel {
  std::vector<std::size_t> headerStarts;  // every block read as a header
  std::vector<InputMessage> messages;     // those with a positive count
};

// ---- Lines of a body ---------------------------------------------------------

// One line of a body: it ends at 0xE3 or LF, whichever comes first (at LF
// alone in a UTF-8 message), a CR right before the LF belonging to the end.
struct BodyLineModel {
  std::size_t start = 0;
  std::size_t textEnd = 0;  // the line's own bytes end here
  std::size_t next = 0;     // the next line begins here
  bool ended = false;       // by a line end, not by the body's end
  std::string_view text(const std::string& body) const { return std::string_view(body).substr(start, textEnd - start); }
  // The first 256 bytes: what the tests of a line look at.
  std::string_view tested(const std::string& body) const { return text(body).substr(0, 256); }
};

inline BodyLineModel lineAt(const std::string& body, std::size_t at, bool utf8) {
  BodyLineModel line;
  line.start = at;
  std::size_t end = at;
  while (end < body.size() && (utf8 || body[end] != '\xE3') && body[end] != '\n') ++end;
  line.ended = end < body.size();
  line.textEnd = end;
  if (line.ended && body[end] == '\n' && end > at && body[end - 1] == '\r') --line.textEnd;
  line.next = line.ended ? end + 1 : end;
  return line;
}

// The bytes of QWKE long-field lines at the top of the body: lines "To: ",
// "From: " or "Subject: " whose text begins with the field as read, its
// trailing blanks dropped (one of blanks begins none), each kind once.
inline std::size_t longFieldLines(const std::string& body, const std::uint8_t* header, bool utf8) {
  const char* keys[] = {"To: ", "From: ", "Subject: "};
  const std::size_t at[] = {ToAt, FromAt, SubjectAt};
  bool seen[3] = {};
  std::size_t end = 0;
  while (end < body.size()) {
    BodyLineModel line = lineAt(body, end, utf8);
    std::string_view text = line.text(body);
    int kind = -1;
    for (int k = 0; k < 3 && kind < 0; ++k) {
      std::string head(reinterpret_cast<const char*>(header + at[k]), NameWidth);
      head.erase(head.find_last_not_of(" \t") + 1);
      const std::string key = keys[k];
      if (!head.empty() && text.substr(0, key.size() + head.size()) == key + head) kind = k;
    }
    if (kind < 0 || seen[kind]) break;
    seen[kind] = true;
    end = line.next;
  }
  return end;
}

inline std::string highlightIn(bool utf8, std::uint8_t highlight) {
  const std::string byte(1, static_cast<char>(highlight));
  return utf8 ? cp437InUtf8(byte) : byte;
}

inline void decide(const Settings& s, const std::uint8_t* data, std::size_t size, InputMessage& m) {
  const std::uint8_t* h = data + m.start;
  const Facts facts = factsAt(s, m.start);
  m.utf8 = facts.utf8;
  for (std::size_t i = 0; i < Twits.size(); ++i)
    m.twit = m.twit || sameName(h + FromAt, twitName(i), facts.sender) || sameName(h + ToAt, twitName(i), facts.to);
  std::string fullTo = facts.to;
  m.toAfterConference.assign(reinterpret_cast<const char*>(h + ToAt), NameWidth);
  if (s.all2conf && sameAsciiName(h + ToAt, padded("ALL"))) {
    if (const Conference* c = conferenceNamed(conferenceOf(h))) {
      m.toConference = true;
      m.toAfterConference = padded(c->name);
      fullTo.clear();
    }
  }
  auto to = reinterpret_cast<const std::uint8_t*>(m.toAfterConference.data());
  const ModelName user = cp437Name(User);
  m.personal = h[StatusAt] == '*' || h[StatusAt] == '+' || sameName(h + FromAt, user, facts.sender) ||
               sameName(to, user, fullTo);
  if (!m.personal) {
    for (const std::string& alias : Aliases) {
      if (!sameName(h + FromAt, cp437Name(alias), facts.sender) && !sameName(to, cp437Name(alias), fullTo)) continue;
      m.personal = true;
      m.toUser = s.readdress;
      break;
    }
  }
  m.toWritten = m.toUser ? User : m.toAfterConference;
  const std::size_t bodyAt = m.start + Block;
  const std::size_t held = bodyAt < size ? std::min<std::size_t>(size - bodyAt, (m.count - 1) * Block) : 0;
  const std::string body(reinterpret_cast<const char*>(data + bodyAt), m.count > 1 ? held : 0);
  m.longFields = m.count > 1 ? longFieldLines(body, h, m.utf8) : 0;
  int first = m.longFields < body.size() ? static_cast<unsigned char>(body[m.longFields]) : -1;
  std::uint8_t highlight = s.strip ? s.highlight : 0;
  const bool highlighted =
      first == highlight || (m.utf8 && body.compare(m.longFields, 2, highlightIn(true, highlight)) == 0);
  m.plainCopy = first == -1 || (first != 0xFF && (highlight == 0 || highlighted));
}

inline InputModel modelInput(const Settings& s, const std::uint8_t* data, std::size_t size) {
  InputModel model;
  for (std::size_t at = Block; at + Block <= size;) {
    model.headerStarts.push_back(at);
    long long count = countField(data + at);
    if (count <= 0) {
      at += Block;
      continue;
    }
    InputMessage m;
    m.start = at;
    m.count = count;
    m.complete = at + count * Block <= size;
    decide(s, data, size, m);
    model.messages.push_back(m);
    if (!m.complete) break;
    at += count * Block;
  }
  return model;
}

// ---- MESSAGES.NEW as written -----------------------------------------------

struct OutputMessage {
  std::size_t start;
  long long count;
  const InputMessage* source = nullptr;
};

inline std::vector<OutputMessage> walkOutput(const std::string& out) {
  std::vector<OutputMessage> messages;
  std::size_t at = Block;
  while (at < out.size()) {
    auto h = reinterpret_cast<const std::uint8_t*>(out.data() + at);
    long long count = countField(h);
    if (count == 0) break;
    check(count >= 2, "every message written has a body block");
    check(at + count * Block <= out.size(), "every message written has all the blocks its count says");
    messages.push_back({at, count});
    at += count * Block;
  }
  check(at == out.size(), "MESSAGES.NEW ends with its last message");
  return messages;
}

// The marker line: its old addressee, in UTF-8 in a UTF-8 message, and
// two line ends, 0xE3 or in UTF-8 what ends the body's first line (LF
// without one). `body` is what MESSAGES.DAT holds of the body.
inline std::string markerLine(const InputMessage& m, const std::string& body) {
  const std::string name = m.toAfterConference.substr(0, std::min(NameWidth, m.toAfterConference.find('\0')));
  const std::string text = "*****  MSGSIEVE ALIAS  *****  Originally addressed to ";
  if (!m.utf8) return text + name + "\xE3\xE3";
  const BodyLineModel first = lineAt(body, 0, true);
  const std::string end = first.ended && first.textEnd + 1 < first.next ? "\r\n" : "\n";
  return text + nameInUtf8(name) + end + end;
}

inline std::string storedBody(const InputMessage& m, const std::uint8_t* data) {
  return std::string(reinterpret_cast<const char*>(data + m.start + Block), static_cast<std::size_t>(m.count - 1) * Block);
}

// The body of a message whose body is copied unchanged, as it must be
// written: its long-field lines first, then the marker line.
inline std::string copiedBody(const InputMessage& m, const std::uint8_t* data) {
  const std::string stored = storedBody(m, data);
  std::string body = stored.substr(0, m.longFields) + (m.toUser ? markerLine(m, stored) : std::string()) +
                     stored.substr(m.longFields);
  if (body.empty()) body = (m.utf8 ? "\n" : "\xE3") + std::string(Block - 1, ' ');
  body.resize((body.size() + Block - 1) / Block * Block, ' ');
  return body;
}

// ---- Text after kludge lines ---------------------------------------------------

// "@", a capital letter, capital letters, digits or '-', then ':'.
inline bool kludgeLine(std::string_view t) {
  if (t.size() < 3 || t[0] != '@' || t[1] < 'A' || t[1] > 'Z') return false;
  std::size_t i = 2;
  while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= '0' && t[i] <= '9') || t[i] == '-')) ++i;
  return i < t.size() && t[i] == ':';
}

// A header field, its continuation, or a line marked with 0xFF; the line
// seen up to its first zero byte.
inline bool headerBlockLine(std::string_view t) {
  t = t.substr(0, std::min(t.size(), t.find('\0')));
  if (t.empty()) return false;
  if (static_cast<unsigned char>(t[0]) == 0xFF) return true;
  if (t[0] == ' ' || t[0] == '\t') return t.find_first_not_of(" \t") != std::string_view::npos;
  std::size_t colon = t.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (static_cast<unsigned char>(t[i]) <= ' ' || static_cast<unsigned char>(t[i]) > '~') return false;
  return true;
}

inline bool beginsAsGatewayMail(std::string_view t) {
  for (const char* prefix : {"From", "Sender: ", "Newsgroups: ", "Path: ", "Message-ID: ", "Received: ", "Xref: ", "To: "})
    if (t.substr(0, std::strlen(prefix)) == prefix) return true;
  return false;
}

inline std::string withoutTrailingSpaces(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// What of a body that begins with kludge lines must reach MESSAGES.NEW
// unchanged, at the end of the message as written: everything from the
// first line after the kludge lines when those lines are no header block
// closed by an empty line, or from after that empty line; blank lines at
// the head of it aside. Nothing when the body goes on as gateway mail or
// with a block too long to hold, where the header-line test decides.
inline std::optional<std::string> textAfterKludges(const std::string& body, bool utf8) {
  BodyLineModel line = lineAt(body, 0, utf8);
  if (!kludgeLine(line.tested(body))) return std::nullopt;
  while (line.ended && kludgeLine(line.tested(body))) line = lineAt(body, line.next, utf8);
  if (kludgeLine(line.tested(body))) return std::nullopt;  // kludges up to the end
  std::string_view first = line.tested(body);
  if (beginsAsGatewayMail(first)) return std::nullopt;
  std::size_t from = line.start;
  if (first.find_first_not_of(' ') == std::string_view::npos) {
    from = line.next;
  } else {
    for (int held = 0;; ++held, line = lineAt(body, line.next, utf8)) {
      std::string_view t = line.tested(body);
      if (t.empty() && line.ended) {
        from = line.next;
        break;
      }
      if (!line.ended || !headerBlockLine(t)) break;
      if (held == 64) return std::nullopt;
    }
  }
  for (;;) {
    if (from < body.size() && ((!utf8 && body[from] == '\xE3') || body[from] == '\n'))
      ++from;
    else if (from + 1 < body.size() && body[from] == '\r' && body[from + 1] == '\n')
      from += 2;
    else
      break;
  }
  return withoutTrailingSpaces(body.substr(from));
}

// No text line after the kludge lines at the top of the message's body is
// missing at the end of the message as written.
inline bool keepsTextAfterKludges(const InputMessage& m, const std::uint8_t* data, const std::string& out,
                                  const OutputMessage& o) {
  if (m.count < 2) return true;
  const std::string stored = storedBody(m, data);
  if (out.compare(o.start + Block, m.longFields, stored, 0, m.longFields) != 0) return false;
  std::optional<std::string> text = textAfterKludges(stored.substr(m.longFields), m.utf8);
  if (!text) return true;
  std::string result = withoutTrailingSpaces(out.substr(o.start + Block, static_cast<std::size_t>(o.count - 1) * Block));
  return result.size() >= text->size() && result.compare(result.size() - text->size(), text->size(), *text) == 0;
}

inline bool headerMatches(const InputMessage& m, const std::uint8_t* data, const std::string& out,
                          const OutputMessage& o) {
  const char* in = reinterpret_cast<const char*>(data + m.start);
  const char* written = out.data() + o.start;
  for (std::size_t i = 0; i < Block; ++i) {
    if (i >= ToAt && i < ToAt + NameWidth) continue;
    if (i >= CountAt && i < CountAt + CountWidth) continue;
    if (in[i] != written[i]) return false;
  }
  if (std::memcmp(written + ToAt, m.toWritten.data(), NameWidth) != 0) return false;
  if (o.count == m.count) return std::memcmp(in + CountAt, written + CountAt, CountWidth) == 0;
  char field[16];
  std::snprintf(field, sizeof field, "%-6lld", o.count);
  return std::memcmp(written + CountAt, field, CountWidth) == 0;
}

inline bool bodyMatches(const InputMessage& m, const std::uint8_t* data, const std::string& out,
                        const OutputMessage& o) {
  if (!m.plainCopy) return keepsTextAfterKludges(m, data, out, o);
  std::string expected = copiedBody(m, data);
  return static_cast<std::size_t>(o.count - 1) * Block == expected.size() &&
         out.compare(o.start + Block, expected.size(), expected) == 0;
}

inline bool sameSenderAndSubject(const std::uint8_t* a, const char* b) {
  return std::memcmp(a + FromAt, b + FromAt, NameWidth) == 0 &&
         std::memcmp(a + SubjectAt, b + SubjectAt, NameWidth) == 0;
}

// Pairs every message written with the input message it came from, in
// order: only twits, and under Kill repeats of a message written before,
// may be missing.
inline void pairWithInput(const Settings& s, const InputModel& model, const std::uint8_t* data, const std::string& out,
                          std::vector<OutputMessage>& written) {
  std::size_t next = 0;
  for (const InputMessage& m : model.messages) {
    if (m.twit) continue;
    if (next < written.size() && headerMatches(m, data, out, written[next]) &&
        bodyMatches(m, data, out, written[next])) {
      written[next++].source = &m;
      continue;
    }
    // A repeat has the sender and subject of a message written before, and,
    // where its body as written is known, that message's body too.
    bool repeat = false;
    for (std::size_t k = 0; k < next && !repeat; ++k)
      repeat = sameSenderAndSubject(data + m.start, out.data() + written[k].start) &&
               (!m.plainCopy || bodyMatches(m, data, out, written[k]));
    if (s.kill && repeat) continue;
    // Written in its place, but without the text after its kludge lines.
    bool textLost = next < written.size() && headerMatches(m, data, out, written[next]);
    check(!textLost, "no text line after the kludge lines at the top of a body is dropped");
    check(false, "every message that is neither a twit nor a duplicate is written, in order");
  }
  check(next == written.size(), "nothing is written that MESSAGES.DAT did not hold");
}

// Under Kill no message written repeats an earlier one: same sender,
// subject and block count, and the same body as written.
inline void checkNoDuplicateLeft(const std::string& out, const std::vector<OutputMessage>& written) {
  std::set<std::string> seen;
  for (const OutputMessage& o : written) {
    std::string key = out.substr(o.start + FromAt, NameWidth) + out.substr(o.start + SubjectAt, NameWidth) +
                      std::to_string(o.count) + out.substr(o.start + Block, (o.count - 1) * Block);
    check(seen.insert(key).second, "no duplicate of an earlier message is left in MESSAGES.NEW");
  }
}

// ---- Index files -------------------------------------------------------------

// A Microsoft Binary Format single, decoded: -1 when it is no whole number
// or negative.
inline long long decodeMbf(const unsigned char* b) {
  if (b[3] == 0) return 0;
  if (b[2] & 0x80) return -1;
  long long mantissa = 0x800000 | (b[2] & 0x7F) << 16 | b[1] << 8 | b[0];
  int shift = 152 - b[3];
  if (shift < 0) return mantissa << std::min(-shift, 16);
  if (shift > 23 || (mantissa & ((1LL << shift) - 1)) != 0) return -1;
  return mantissa >> shift;
}

inline std::string conferenceFileName(unsigned conference) {
  char name[16];
  std::snprintf(name, sizeof name, "%.3u.NDX", conference);
  return name;
}

struct IndexRecord {
  long long block;
  unsigned conferenceByte;
  bool operator==(const IndexRecord&) const = default;
};

inline std::vector<IndexRecord> readIndexFile(const std::string& file) {
  std::string bytes = readWholeFile(file.c_str());
  check(bytes.size() % 5 == 0, "an index file holds whole 5-byte records");
  std::vector<IndexRecord> records;
  for (std::size_t at = 0; at + 5 <= bytes.size(); at += 5) {
    auto record = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    records.push_back({decodeMbf(record), record[4]});
  }
  return records;
}

inline void checkIndexFiles(const std::string& out, const std::vector<OutputMessage>& written) {
  auto conference = [&](const OutputMessage& o) {
    return conferenceOf(reinterpret_cast<const std::uint8_t*>(out.data() + o.start));
  };
  auto recordOf = [&](const OutputMessage& o) {
    return IndexRecord{static_cast<long long>(o.start / Block + 1), conference(o) & 0xFF};
  };
  std::vector<unsigned> order;  // conferences in the order of their first message
  for (const OutputMessage& o : written)
    if (std::find(order.begin(), order.end(), conference(o)) == order.end()) order.push_back(conference(o));
  std::string list = "PERSONAL.NDX\r\n";
  for (unsigned c : order) list += conferenceFileName(c) + "\r\n";
  check(readWholeFile("ZIPLIST.NDX") == list, "ZIPLIST.NDX lists PERSONAL.NDX, then each index file once, in order");

  for (unsigned c : order) {
    std::vector<IndexRecord> expected;
    for (const OutputMessage& o : written)
      if (conference(o) == c) expected.push_back(recordOf(o));
    check(readIndexFile(conferenceFileName(c)) == expected,
          "a conference's index records name the header blocks of its messages in MESSAGES.NEW, in order");
  }
  std::vector<IndexRecord> personal;
  for (const OutputMessage& o : written)
    if (o.source->personal) personal.push_back(recordOf(o));
  check(readIndexFile("PERSONAL.NDX") == personal, "PERSONAL.NDX indexes exactly the personal messages");
}

// ---- The run log ---------------------------------------------------------------

inline std::string withDosLineEnds(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// The lines the pass must log for a message before any that depend on its body.
inline std::string expectedLogLines(const InputMessage& m, const std::uint8_t* data) {
  const char* h = reinterpret_cast<const char*>(data + m.start);
  char text[512];
  int w = static_cast<int>(NameWidth);
  int n = std::snprintf(text, sizeof text, "\nFrom: %-.*s  To: %-.*s  %9ld bytes\n", w, h + FromAt, w, h + ToAt,
                        static_cast<long>(m.count * static_cast<long long>(Block)));
  std::string lines(text, static_cast<std::size_t>(n));
  n = std::snprintf(text, sizeof text, "Conference Number: %-7d       Message Number: %-.*s\n",
                    static_cast<int>(conferenceOf(data + m.start)), static_cast<int>(NumberWidth), h + NumberAt);
  lines.append(text, static_cast<std::size_t>(n));
  if (m.twit) return withDosLineEnds(lines + "*****   Twit!   Message Deleted   *****\n");
  if (m.toConference) {
    n = std::snprintf(text, sizeof text, "*****   Readdressed to %-.*s\n", w, m.toAfterConference.c_str());
    lines.append(text, static_cast<std::size_t>(n));
  }
  if (m.personal) lines += "*****   Personal Message   *****\n";
  return withDosLineEnds(lines);
}

// Every message is logged, also one that runs past the end of MESSAGES.DAT:
// its lines come before its body is read.
inline void checkLog(const InputModel& model, const std::uint8_t* data, std::size_t size, bool completed) {
  std::string log = readWholeFile(LogName);
  std::size_t at = 0;
  std::size_t logged = 0;
  for (const InputMessage& m : model.messages) {
    std::string expected = expectedLogLines(m, data);
    at = log.find(expected, at);
    check(at != std::string::npos, "each message is logged in order with its twit, readdress and personal lines");
    at += expected.size();
    if (m.twit && completed)
      check(at == log.size() || log.compare(at, 8, "\r\nFrom: ") == 0, "nothing more is logged for a twit");
    ++logged;
  }
  if (!completed) return;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t entries = countOf(log, "\r\nFrom: ");
  if (!contains(input, "From: "))
    check(entries == logged, "one From: entry for each message with a positive count");
  else
    check(entries >= logged, "at least one From: entry for each message with a positive count");
}

// ---- A run ended by a message cut short --------------------------------------------

// The header of a message as the pass writes it before its body: its
// addressee as decided, its count as read.
inline std::string headerBeforeBody(const InputMessage& m, const std::uint8_t* data) {
  std::string header(reinterpret_cast<const char*>(data + m.start), Block);
  header.replace(ToAt, NameWidth, m.toWritten);
  return header;
}

// MESSAGES.NEW is left as far as it was written: the messages before, then
// the one cut short with its header and, for a plain copy, its marker line
// and the whole blocks that MESSAGES.DAT holds of its body.
inline void checkLeftOver(const InputMessage& m, const std::uint8_t* data, std::size_t size) {
  const std::string out = readWholeFile("MESSAGES.NEW");
  const std::string header = headerBeforeBody(m, data);
  std::string body;
  const std::size_t bodyAt = m.start + Block;
  // Long-field lines are read whole before they are written: the body is
  // left as far as they went.
  if (m.plainCopy && m.longFields == 0) {
    const std::size_t held = std::min<std::size_t>((size - bodyAt) / Block, static_cast<std::size_t>(m.count - 1));
    const std::string inFile(reinterpret_cast<const char*>(data + bodyAt), size - bodyAt);
    body = (m.toUser ? markerLine(m, inFile) : std::string()) + inFile.substr(0, held * Block);
  }
  bool found = false;
  for (std::size_t at = Block; !found && at + Block <= out.size();) {
    found = out.compare(at, Block, header) == 0 && out.compare(at + Block, body.size(), body) == 0;
    long long count = countField(reinterpret_cast<const std::uint8_t*>(out.data() + at));
    if (count <= 0) break;
    at += static_cast<std::size_t>(count) * Block;
  }
  check(found, "a run ended by a message cut short leaves it in MESSAGES.NEW as far as MESSAGES.DAT holds it");
}

// ---- The run ---------------------------------------------------------------------

// The driver's steps from the user name to the closing of the index files,
// the pass through the driver's own frame.
inline void runSteps(const Settings& s) {
  openRunLog();
  readUserName();
  if (s.ndxfiles) openIndexFiles();
  if (s.all2conf) readConferenceTable();
  writeLogSeparator();
  PassFiles files;
  if (s.utf8Packet) files.headers = HeadersName;
  passMessages(files);
  if (s.ndxfiles) closeIndexFiles();
}

// What an aborted run leaves open is closed, so the next case starts clean;
// the pass's counters stay for the checks.
inline void releaseEverything() {
  passState.input.close();
  passState.output.close();
  host::BufferedFile::observeReads(nullptr);
  releaseConferenceTable();
  resetIndexFiles();
  closeRunLog();
  host::failRequestsAfter(-1);
}

// The input is read forward: no read starts in a message before the one a
// read started in before it.
inline void checkForwardReads(const InputModel& model, const std::vector<long long>& reads) {
  auto regionOf = [&](long long offset) {
    auto after =
        std::upper_bound(model.headerStarts.begin(), model.headerStarts.end(), static_cast<std::size_t>(offset));
    return after - model.headerStarts.begin();
  };
  long long region = 0;
  for (long long offset : reads) {
    long long now = regionOf(offset);
    check(now >= region, "MESSAGES.DAT is read forward only, message by message");
    region = now;
  }
}

inline void runCase(const std::uint8_t* bytes, std::size_t length) {
  if (length < 2) return;
  Settings s = settingsFrom(bytes[0], bytes[1]);
  const std::uint8_t* data = bytes + 2;
  std::size_t size = length - 2;
  clearDirectory();
  writeWholeFile("control.dat", ControlDat, std::strlen(ControlDat));
  writeWholeFile("MESSAGES.DAT", data, size);
  InputModel model = modelInput(s, data, size);
  if (s.utf8Packet) {
    std::vector<std::size_t> places;
    for (const InputMessage& m : model.messages) places.push_back(m.start);
    const std::string headers = headersDat(s, places);
    writeWholeFile(HeadersName, headers.data(), headers.size());
  }
  inputReads().clear();
  if (s.tracked) host::BufferedFile::observeReads(recordInputRead);

  applySettings(s);
  ConsoleCapture console;
  host::failRequestsAfter(s.failingRequest - 1);
  int exitCode = runEndingByThrow([&] { runSteps(s); });
  releaseEverything();
  std::string text = console.text();
  // Without memory for a table or a buffer the run may stop; without the
  // DuplicateCheckTable it goes on unchecked, which the checks below allow.
  if (s.failingRequest > 0 && exitCode == 1 && contains(text, "Insufficient memory for ")) return;

  // A twit's message is passed over unread, also one that runs past the end.
  bool cutShort = !model.messages.empty() && !model.messages.back().complete && !model.messages.back().twit;
  if (size < Block) {
    check(exitCode == 1 && contains(text, "MESSAGES.DAT is empty - aborted"), "a short MESSAGES.DAT is empty");
    return;
  }
  if (cutShort) {
    check(exitCode == 1 && contains(text, "Invalid data in MESSAGES.DAT - aborted"),
          "a message that runs past the end of MESSAGES.DAT is invalid data, unless it is a twit's");
    if (s.log) checkLog(model, data, size, false);
    if (s.tracked) checkForwardReads(model, inputReads());
    checkLeftOver(model.messages.back(), data, size);
    return;
  }
  check(exitCode == -1, "a MESSAGES.DAT whose messages all fit, or whose last is a twit's, is passed through");
  if (s.tracked) checkForwardReads(model, inputReads());

  std::string out = readWholeFile("MESSAGES.NEW");
  check(out.size() % Block == 0, "MESSAGES.NEW is a whole number of blocks");
  check(out.compare(0, Block, reinterpret_cast<const char*>(data), Block) == 0,
        "the PacketHeaderBlock is copied unchanged");
  std::vector<OutputMessage> written = walkOutput(out);
  pairWithInput(s, model, data, out, written);
  for (const OutputMessage& o : written)
    if (o.source->utf8 && wellFormed(storedBody(*o.source, data)))
      check(wellFormed(out.substr(o.start + Block, (o.count - 1) * Block)),
            "what the run writes into a UTF-8 message is UTF-8");
  if (s.kill && written.size() < 8000 && !contains(text, "Duplicates will not be checked!"))
    checkNoDuplicateLeft(out, written);
  if (s.ndxfiles) checkIndexFiles(out, written);
  if (s.log) checkLog(model, data, size, true);

  std::size_t withBody = 0;
  bool marked = false;
  for (const InputMessage& m : model.messages) {
    if (m.twit || m.count < 2) continue;
    ++withBody;
    marked = marked || data[m.start + Block] == 0xFF;
  }
  const std::uint32_t found = passState.headerMessageCount;
  check(found <= withBody, "only messages with a body are counted as having Internet headers");
  check(s.strip || marked || found == 0, "Highlight 0 examines no body");
}

}  // namespace pass
}  // namespace fuzzing
