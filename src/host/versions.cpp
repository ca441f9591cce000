// The version a program reports.
#include "host/versions.h"

#include <zip.h>
#include <zlib.h>

namespace host {

std::string_view packageVersion() { return MSGSIEVE_VERSION; }

std::string versionText(std::string_view program) {
  return std::string(program) + " " + std::string(packageVersion()) + "\nlibzip " + zip_libzip_version() +
         "\nzlib " + zlibVersion() + "\n";
}

}  // namespace host
