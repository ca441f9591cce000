#!/bin/sh
# Configures a CMake preset with the flags of a Debian package build:
# dpkg-buildflags with every hardening feature (stack protector,
# _FORTIFY_SOURCE, format checks, relro and bindnow), and any extra C++
# flags given after the preset.
#   sh scripts/debian_flags.sh package
#   sh scripts/debian_flags.sh hardened -D_GLIBCXX_ASSERTIONS
set -e
cd "$(dirname "$0")/.."
preset=$1
shift
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: they go in front of the compiler flags, as
# debhelper puts them.
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake --preset "$preset" \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS) $*" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
