// The version a program reports.
#include "host/versions.h"

#include <zip.h>
#include <zlib.h>

namespace host {

// The package's version ("1.10").
constexpr std::string_view PackageVersion = MSGSIEVE_VERSION;

std::string versionText(std::string_view program) {
  return std::string(program) + " " + std::string(PackageVersion) + "\nlibzip " + zip_libzip_version() +
         "\nzlib " + zlibVersion() + "\n";
}

}  // namespace host
