#!/bin/sh
# Runs msgsieve end to end under valgrind's memcheck, the archivers it starts
# included, on a few generated packets: complete runs with every feature on
# and with the defaults, and runs that stop (bad data, a member missing from
# the packet, a full disk). Any memory error or leak fails the script.
#
#   sh scripts/memcheck.sh BUILD_DIR      # or: make memcheck
set -e
build=${1:-build/dev}
bin=$(cd "$build/bin" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/msgsieve-memcheck-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

# A packet from the project's generator, zipped by Info-ZIP's zip.
# make_case NAME MESSAGES SEED [KEEP_CONFIGURATION]
make_case() {
  dir="$scratch/$1"
  mkdir -p "$dir/files"
  "$bin/make_packet" "$dir/files" "$2" "$3" 3
  [ "$4" = keep ] && mv "$dir/files/MSGSIEVE.CFG" "$dir/MSGSIEVE.CFG"
  rm -f "$dir/files/MSGSIEVE.CFG"
}

pack_case() {
  (cd "$scratch/$1/files" && zip -q -X ../PACKET.QWK ./*)
  rm -r "$scratch/$1/files"
}

# run_case NAME EXPECTED_EXIT_CODE [FILE_SIZE_LIMIT_IN_BLOCKS]
run_case() {
  dir="$scratch/$1"
  logs="$dir/valgrind"
  mkdir -p "$logs"
  code=0
  (
    cd "$dir"
    if [ -n "$3" ]; then
      trap '' XFSZ
      ulimit -f "$3"
    fi
    valgrind -q --trace-children=yes --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
      --log-file="$logs/%p.log" "$bin/msgsieve" PACKET.QWK >"$dir/console.txt" 2>"$dir/errors.txt"
  ) || code=$?
  found=$(cat "$logs"/*.log 2>/dev/null | wc -c)
  if [ "$code" != "$2" ] || [ "$found" != 0 ]; then
    failures=$((failures + 1))
    echo "memcheck $1: FAILED (exit code $code, expected $2)"
    cat "$logs"/*.log 2>/dev/null | sed 's/^/    /'
    tail -c 400 "$dir/console.txt" | tr -d '\r' | sed 's/^/    /'
  else
    echo "memcheck $1: clean (exit code $code)"
  fi
}

# Every feature on: log, readdressing, stripping, duplicates, index files, backup.
make_case everything 200 1995 keep
pack_case everything
run_case everything 0

# A MESSAGES.DAT of over 20 blocks of 128 KiB: pkzip deflates it on a
# thread for each core (up to its limit).
make_case all_cores 1800 77 keep
pack_case all_cores
run_case all_cores 0

# No configuration file: the defaults.
make_case defaults 60 7
pack_case defaults
run_case defaults 0

# A block count that runs past the end of MESSAGES.DAT.
make_case bad_data 40 42 keep
python3 - "$scratch/bad_data/files/MESSAGES.DAT" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    data = bytearray(f.read())
    data[128 + 116:128 + 122] = b"99999 "
    f.seek(0)
    f.write(data)
EOF
pack_case bad_data
run_case bad_data 1

# CONTROL.DAT missing from the packet: the extraction fails.
make_case no_control 20 3 keep
rm "$scratch/no_control/files/CONTROL.DAT"
pack_case no_control
run_case no_control 1

# A full disk while MESSAGES.NEW is written: 300 messages of a header block
# alone (38,528 bytes) each get a body block, and no file may grow past 100
# blocks of 512 bytes.
make_case disk_full 20 11 keep
python3 - "$scratch/disk_full/files/MESSAGES.DAT" <<'EOF'
import sys
header = bytearray(b" " * 128)
header[116:122] = b"1     "
header[123:125] = b"\x01\x00"
with open(sys.argv[1], "wb") as f:
    f.write(b"Produced by memcheck".ljust(128))
    for i in range(300):
        header[46:71] = ("SENDER %d" % i).encode().ljust(25)
        f.write(header)
EOF
pack_case disk_full
run_case disk_full 1 100

if [ "$failures" != 0 ]; then
  echo "memcheck: $failures run(s) with errors"
  exit 1
fi
echo "memcheck: all runs clean"
