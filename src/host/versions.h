// The version a program reports, with the libraries it runs with.
#pragma once
#include <string>
#include <string_view>

namespace host {

// What --version prints: "<program> <version>", then one line each for the
// libzip and the zlib loaded (as they report themselves, not as built).
std::string versionText(std::string_view program);

}  // namespace host
