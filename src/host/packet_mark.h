// The mark that pkzip's pack run puts on a packet it repacks for msgsieve,
// and by which a later run knows a cleaned packet from a board's new one.
#pragma once
#include <string_view>

namespace host {

// A ZIP extra field on each member the pack run adds (MESSAGES.DAT among
// them), in the local and the central header. Readers skip extra fields
// they do not know, and every other byte of the board's packet, its
// archive comment included, stays as it was.
constexpr unsigned short CleanedMarkId = 0x5153;  // "SQ"
constexpr std::string_view CleanedMarkText = "MSGSIEVE cleaned";

}  // namespace host
