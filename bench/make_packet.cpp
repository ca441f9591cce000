// Makes a realistic QWK packet's files from a seed: MESSAGES.DAT, CONTROL.DAT,
// old index files and a MSGSIEVE.CFG that turns every feature on. Used by the
// demo, the benchmarks and the fuzzing seed corpora.
//
//   make_packet DIR [MESSAGES [SEED [CONFERENCES [equal-hash|short|mixed]]]]
//
// With "equal-hash" every message has the same sender, subject, addressee,
// block count and MessageHash but a body of its own: the worst case of the
// duplicate search, where every earlier message is a candidate. With
// "short" every body is one block of text (and the header lines of gateway
// mail): a small packet of many messages, such as 65,536 conferences of one
// message each. Conference numbers are 16-bit: with 65,536 conferences the
// last one is conference 0. With "mixed" the messages are the same but
// each lies in a conference drawn at random, so that conferences follow one
// another in no order, as in a packet a board gathers from several echoes
// at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Block = 128;
const char* const UserName = "JOHN READER";
const char* const AliasName = "THE NIGHT OWL";
const char* const TwitName = "LOUD MOUTH";

const std::vector<std::string> Senders = {
    "ALICE BAKER", "BOB CARTER", "CAROL DIXON", "DAVE EVANS", "ERIN FOSTER",
    "FRANK GREEN", "GRACE HALL", "HENRY IRVING", "IRIS JONES", "JACK KELLY"};
const std::vector<std::string> Subjects = {
    "Re: modem speeds", "Weekend meeting", "For sale: 14.4k modem", "Help with QWK doors",
    "New file uploads", "Re: offline readers", "Question about echoes", "Net news digest"};
const std::vector<std::string> Words = {
    "the", "packet", "message", "board", "reader", "offline", "modem", "echo", "mail",
    "network", "sysop", "file", "door", "call", "night", "today", "thanks", "please",
    "about", "system", "upload", "download", "conference", "reply", "question"};

struct Message {
  char status = ' ';
  int number = 0;
  std::string to, from, subject;
  std::uint16_t conference = 1;
  std::string body;  // lines ended by 0xE3
};

void field(std::string& block, int offset, int width, const std::string& text) {
  for (int i = 0; i < width; ++i) block[offset + i] = i < static_cast<int>(text.size()) ? text[i] : ' ';
}

std::string encode(const Message& m) {
  std::string body = m.body;
  body.resize((body.size() + Block - 1) / Block * Block, ' ');
  std::string header(Block, ' ');
  header[0] = m.status;
  field(header, 1, 7, std::to_string(m.number));
  field(header, 8, 13, "03-07-9508:05");
  field(header, 21, 25, m.to);
  field(header, 46, 25, m.from);
  field(header, 71, 25, m.subject);
  field(header, 116, 6, std::to_string(1 + body.size() / Block));
  header[122] = '\xE1';
  header[123] = static_cast<char>(m.conference & 0xFF);
  header[124] = static_cast<char>(m.conference >> 8);
  header[125] = header[126] = '\0';
  return header + body;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // 1 to high blocks, most bodies short as in real mail (mean about high / 6).
  int bodyBlocks(int high) {
    double u = std::uniform_real_distribution<double>(0, 1)(random_);
    return 1 + static_cast<int>((high - 1) * u * u * u * u * u);
  }
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) { return items[between(0, static_cast<int>(items.size()) - 1)]; }

  std::string sentence() {
    std::string line;
    int words = between(4, 11);
    for (int i = 0; i < words; ++i) {
      if (i) line += ' ';
      line += pick(Words);
    }
    line[0] = static_cast<char>(line[0] - 'a' + 'A');
    return line + ".";
  }

  std::string internetHeaders(const std::string& from) {
    std::string user = from.substr(0, from.find(' '));
    for (auto& c : user) c = static_cast<char>(c | 0x20);
    std::vector<std::string> lines = {
        "From: " + user + "@gateway.example.org",
        "Path: news.example.org!feed.example.net!" + user,
        "Newsgroups: comp.bbs.misc",
        "Subject: " + pick(Subjects),
        "Message-ID: <" + std::to_string(between(10000, 99999)) + "@gateway.example.org>",
        "Date: Tue, 7 Mar 1995 08:05:04 GMT",
        "Organization: Example Gateway",
        "Lines: " + std::to_string(between(3, 80)),
        "Received: from relay.example.net by gateway.example.org",
        "X-Newsreader: offline 1.0",
        "References: <" + std::to_string(between(10000, 99999)) + "@example.net>",
        "Sender: news@example.org",
        "Reply-To: " + user + "@example.org",
        "Mime-Version: 1.0",
        "Content-Type: text/plain",
    };
    int count = between(5, 30);
    std::string text;
    for (int i = 0; i < count; ++i) text += lines[i % lines.size()] + '\xE3';
    return text + '\xE3';
  }

  std::string body(int blocks, bool gateway, const std::string& from) {
    std::string text = gateway ? internetHeaders(from) : std::string();
    std::size_t target = static_cast<std::size_t>(blocks) * Block - Block / 2;
    // Every body has text of its own after its headers: without it, gateway
    // mail of the same sender and subject would be equal once stripped, and
    // the packet would hold far more duplicates than its copies.
    int sentences = 0;
    while (text.size() < target || sentences < 2) {
      text += sentence() + '\xE3';
      ++sentences;
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string controlDat(int conferences) {
  std::string text =
      "EXAMPLE BBS\r\nSpringfield\r\n555-0100\r\nSam Sysop, Sysop\r\n12345,EXAMPLE\r\n"
      "03-07-1995,08:05:04\r\n";
  text += std::string(UserName) + "\r\n\r\n0\r\n0\r\n" + std::to_string(conferences - 1) + "\r\n";
  for (int c = 1; c <= conferences; ++c)
    text += std::to_string(c % 65536) + "\r\n" + (c == 1 ? std::string("General Chat") : "Echo " + std::to_string(c)) + "\r\n";
  return text + "WELCOME\r\nNEWS\r\nGOODBYE\r\n";
}

const char* const Configuration =
    "; MSGSIEVE settings for the generated packet: every feature on\r\n"
    "Backup = Y\r\nNdxfiles = Y\r\nReaddress = Y\r\nAll2Conf = Y\r\nLog = A\r\n"
    "Duplicates = K\r\nStripmine = N\r\nHighlight = 175\r\n"
    "Keep = From:\r\nKeep = Subject:\r\nKeep = Date:\r\n"
    "Alias = The Night Owl\r\nTwit = Loud Mouth\r\n";

// The hash folds a byte in, then rotates by 3 bits, so two bytes 32
// positions apart end up rotated alike: flipping the same bits in both keeps
// the hash. Message k flips a case bit in such pairs for each set bit of k,
// all in the body's last block, so bodies differ only at their end.
std::string equalHashMessages(int count, int conferences) {
  constexpr int BodyBlocks = 11;
  constexpr int PairDistance = 32;
  std::string base;
  while (base.size() < (BodyBlocks - 1) * Block) base += "The same text in every message of this packet.\xE3";
  base.resize((BodyBlocks - 1) * Block, ' ');
  std::string last;
  for (int i = 0; i < Block - 1; ++i) last += static_cast<char>('a' + i % 26);
  base += last + '\xE3';
  std::string messages;
  for (int k = 0; k < count; ++k) {
    Message m;
    m.number = 1000 + k;
    m.conference = static_cast<std::uint16_t>(1 + k * conferences / (count ? count : 1));
    m.from = Senders[0];
    m.to = Senders[1];
    m.subject = Subjects[1];
    m.body = base;
    std::size_t lastBlock = base.size() - Block;
    for (int bit = 0; (k >> bit) != 0; ++bit) {
      if (((k >> bit) & 1) == 0) continue;
      m.body[lastBlock + bit] ^= 0x20;
      m.body[lastBlock + bit + PairDistance] ^= 0x20;
    }
    messages += encode(m);
  }
  return messages;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_packet DIR [MESSAGES [SEED [CONFERENCES [equal-hash|short|mixed]]]]\n");
    return 2;
  }
  std::string dir = argv[1];
  int count = argc > 2 ? std::atoi(argv[2]) : 12;
  unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1995;
  int conferences = argc > 4 ? std::atoi(argv[4]) : (count < 50 ? 3 : 50);
  if (count < 0 || conferences < 1 || conferences > 65536) return 2;
  bool equalHash = argc > 5 && std::string(argv[5]) == "equal-hash";
  bool shortBodies = argc > 5 && std::string(argv[5]) == "short";
  bool mixed = argc > 5 && std::string(argv[5]) == "mixed";
  if (argc > 5 && !equalHash && !shortBodies && !mixed) return 2;
  // 14 pairs of flipped bytes fit before the last block's line end.
  if (equalHash && count > (1 << 14)) return 2;

  Generator g(seed);
  // A generator of its own, so that the messages stay those of the packet
  // without "mixed".
  Generator shuffle(seed + 1);
  std::string messages = "Produced by make_packet";
  messages.resize(Block, ' ');
  std::vector<Message> written;
  // Small packets keep the bodies short so the demo stays readable.
  int maxBlocks = shortBodies ? 1 : count < 50 ? 3 : 60;
  for (int i = 0; !equalHash && i < count; ++i) {
    Message m;
    m.number = 1000 + i;
    m.conference = static_cast<std::uint16_t>(mixed ? shuffle.between(1, conferences)
                                                    : 1 + i * conferences / (count ? count : 1));
    if (!written.empty() && (g.chance(3) || (count < 50 && i == count - 2))) {
      // A cross-posted copy of an earlier message in another conference.
      Message copy = g.pick(written);
      copy.number = m.number;
      copy.conference = m.conference;
      messages += encode(copy);
      continue;
    }
    m.from = g.pick(Senders);
    m.to = "ALL";
    m.subject = g.pick(Subjects);
    int kind = count < 50 ? i % 6 : g.between(0, 99);
    if (kind == 1 || (count >= 50 && kind < 1)) m.from = TwitName;
    else if (kind == 2 || (count >= 50 && kind < 6)) m.to = UserName;
    else if (kind == 3 || (count >= 50 && kind < 9)) m.to = AliasName;
    else if (kind == 4 || (count >= 50 && kind < 40)) m.to = g.pick(Senders);
    if (g.chance(5)) m.status = '*';
    bool gateway = count < 50 ? (i % 3 == 0) : g.chance(33);
    m.body = g.body(g.bodyBlocks(maxBlocks), gateway, m.from);
    messages += encode(m);
    if (m.from != TwitName) written.push_back(m);
  }

  if (equalHash) messages += equalHashMessages(count, conferences);
  bool ok = writeFile(dir + "/MESSAGES.DAT", messages) &&
            writeFile(dir + "/CONTROL.DAT", controlDat(conferences)) &&
            writeFile(dir + "/PERSONAL.NDX", std::string(5, '\0')) &&
            writeFile(dir + "/001.NDX", std::string(5, '\0')) &&
            writeFile(dir + "/MSGSIEVE.CFG", Configuration);
  if (!ok) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}
