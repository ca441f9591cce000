// What a run will need of the packet, its backup and the disk, checked
// before anything is extracted: a run that could not finish is refused
// while nothing has changed, and a dry run makes the same checks, so that
// it fails where a run would, with the same message.
#pragma once

struct Packet;
struct ResumePlan;

// Ends the run (its message on standard error, exit code 1) when a step
// still to come for the packet as inspected and the plan would fail:
// - the strip and pack runs: the packet is not a regular file, or it is
//   read-only;
// - the backup (Backup=Y, the packet holding its messages): the backup's
//   name is the packet itself (a packet named *.BAK, a second name or a
//   link), or holds a read-only file that a new backup would replace (a
//   directory or another odd file there the run refused already);
// - the extraction: the working directory's file system has less room
//   than MESSAGES.DAT's size as the central directory gives it, and the
//   packet's (the same one, or another) less than the packet's size, for
//   the backup and pkzip's new archive.
// What cannot be told (an unreadable archive, a file system that gives no
// figures) is left to the step itself.
void checkRunCanFinish(const Packet& packet, const ResumePlan& plan);
