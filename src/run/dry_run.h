// The dry run: the steps of a run up to the pass, on copies in a private
// scratch directory, and a summary of what a run would do. Nothing is
// written outside the scratch directory but the run log asked for with
// --log.
#pragma once
#include <functional>

#include "run/journal.h"

struct Packet;

// Called by the run driver in place of the journal and everything after it,
// once the packet is chosen, reported and checked and the journal read
// (done: how far an interrupted run got). With an interrupted run to be
// finished, says that a run would finish it. Otherwise makes the scratch
// directory, makes it the current one, standing for the working directory
// (host::standForDirectory: the packet and the archivers are found from
// there, as in a run), and runs cleanPacket there: extraction, the pass,
// MESSAGES.NEW renamed, HEADERS.DAT rewritten, the index files closed.
// Then prints what the pass decided per conference and what a run would do
// with the packet, writes the log's end and returns exit code 0 with the
// working directory current again. Every failure ends the run with the
// message a run would give; the scratch directory is removed on every way
// out.
int dryRun(Stage done, const Packet& packet, const std::function<void()>& cleanPacket);
