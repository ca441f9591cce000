// The packet's central directory: MESSAGES.DAT and the cleaned mark.
#include "run/packet_facts.h"

#include <zip.h>

#include <string_view>

#include "host/files.h"
#include "host/packet_mark.h"

namespace {

constexpr std::string_view MessagesName = "MESSAGES.DAT";
constexpr std::string_view HeadersName = "HEADERS.DAT";
constexpr std::string_view VotingName = "VOTING.DAT";

std::string_view baseName(std::string_view name) {
  auto last = name.find_last_of("/\\:");
  return last == std::string_view::npos ? name : name.substr(last + 1);
}

// True when the member's base name is the upper-case name, ASCII case aside.
bool isNamed(std::string_view member, std::string_view upperName) {
  member = baseName(member);
  if (member.size() != upperName.size()) return false;
  for (std::size_t i = 0; i < member.size(); ++i) {
    char c = member[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperName[i]) return false;
  }
  return true;
}

bool isMarked(zip_t* zip, zip_uint64_t index) {
  zip_uint16_t length = 0;
  const zip_uint8_t* data =
      zip_file_extra_field_get_by_id(zip, index, host::CleanedMarkId, 0, &length, ZIP_FL_CENTRAL);
  return data && std::string_view(reinterpret_cast<const char*>(data), length) == host::CleanedMarkText;
}

}  // namespace

PacketFacts inspectPacket(const std::string& packetFile) {
  PacketFacts facts;
  int error = 0;
  zip_t* zip = zip_open(host::resolvePath(packetFile).c_str(), ZIP_RDONLY, &error);
  if (!zip) return facts;
  facts.readable = true;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(zip, index, 0);
    if (!name) continue;
    if (!facts.hasMessages && isNamed(name, MessagesName)) {
      facts.hasMessages = true;
      facts.cleaned = isMarked(zip, index);
    }
    if (isNamed(name, HeadersName)) facts.hasHeaders = true;
    if (isNamed(name, VotingName)) facts.hasVoting = true;
  }
  zip_discard(zip);
  return facts;
}
