#!/bin/sh
# Runs msgsieve on a generated sample packet in a scratch directory and
# shows what it did: a dry run first, then the run's console output, run
# log and the packet before and after.
set -e
build=${1:-build/dev}
bin=$(cd "$build/bin" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/msgsieve-demo-XXXXXX")
echo "Scratch directory: $scratch"

# The packet is made by Info-ZIP's zip, an archiver independent of ours.
mkdir "$scratch/packet"
"$bin/make_packet" "$scratch/packet" 12 1995 3
(cd "$scratch/packet" && zip -q -X ../DEMO.QWK MESSAGES.DAT CONTROL.DAT PERSONAL.NDX 001.NDX)
mv "$scratch/packet/MSGSIEVE.CFG" "$scratch/MSGSIEVE.CFG"
rm -r "$scratch/packet"

echo
echo "== Configuration (MSGSIEVE.CFG) =="
cat "$scratch/MSGSIEVE.CFG" | tr -d '\r'
echo
echo "== Packet before =="
unzip -l "$scratch/DEMO.QWK"
echo "== msgsieve -n DEMO.QWK =="
status=0
(cd "$scratch" && "$bin/msgsieve" -n DEMO.QWK) || status=$?
echo "(exit code $status)"
echo
echo "== msgsieve DEMO.QWK =="
(cd "$scratch" && "$bin/msgsieve" DEMO.QWK) || status=$?
echo "(exit code $status)"
echo
echo "== Run log (msgsieve.log) =="
tr -d '\r' < "$scratch/msgsieve.log" || true
echo "== Packet after =="
unzip -l "$scratch/DEMO.QWK"
echo "== Files left in $scratch =="
ls -l "$scratch"
exit $status
