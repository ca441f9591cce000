#!/bin/sh
# Makes sure the Debian packages the build needs are installed.
# Installs the missing ones with apt-get when run as root (or through sudo);
# otherwise stops with the command to run.
#   sh scripts/setup.sh            # the build and the tests
#   sh scripts/setup.sh fuzz       # also clang and libFuzzer (make fuzz)
#   sh scripts/setup.sh memcheck   # also valgrind (make memcheck)
#   sh scripts/setup.sh clang      # also clang (make test-clang)
#   sh scripts/setup.sh lintian    # also lintian (make lint-package)
#   sh scripts/setup.sh bench      # also pigz, the benchmarks' anchor, and strace (make bench)
set -e
packages="cmake g++ make libgtest-dev libgmock-dev pkg-config libzip-dev zlib1g-dev libisal-dev zip unzip python3 groff-base dpkg-dev"
case "$1" in
  fuzz) packages="clang libclang-rt-14-dev" ;;
  memcheck) packages="valgrind" ;;
  clang) packages="clang" ;;
  lintian) packages="lintian" ;;
  bench) packages="pigz strace" ;;
esac
missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  apt="apt-get"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  apt="sudo apt-get"
else
  echo "Missing build packages:$missing" >&2
  echo "Install them with: sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing missing build packages:$missing"
$apt update -qq
DEBIAN_FRONTEND=noninteractive $apt install -y -qq$missing
