// DOS file services on a POSIX host: names matched without regard to ASCII
// case, both separators, DOS attributes, date and time stamps.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// DOS attribute bits.
constexpr unsigned AttrReadOnly = 0x01;
constexpr unsigned AttrHidden = 0x02;
constexpr unsigned AttrSystem = 0x04;
constexpr unsigned AttrDirectory = 0x10;
constexpr unsigned AttrArchive = 0x20;

// Turns a DOS path into a host path. "/" and "\" both separate directories;
// a leading drive ("C:") is dropped; each component is matched without
// regard to ASCII case (an exact match first, else the first match in byte
// order). A component that does not exist is kept as written.
//
// A directory is read once, when a component first has no exact match in
// it; the resolver keeps its names (for a few directories, known by device
// and inode) and checks a name it finds there before handing it out, reading
// the directory again when a name it knew is gone. A name it handed out for
// a file that did not exist counts as possibly created. Whatever else the
// process creates, renames or removes in such a directory it reports with
// noteCreated and noteRemoved (the services below do so themselves);
// runProgram forgets every listing, since a child may change anything.
std::string resolvePath(std::string_view dosPath);

// The file at the host path (as resolvePath gives it) has been created, or
// has got its name by a rename.
void noteCreated(std::string_view hostPath);
// The entry at the host path has been removed, or renamed away.
void noteRemoved(std::string_view hostPath);
// Forgets what the resolver knows of every directory.
void forgetListings();

// fopen through the resolver. Modes are the C modes ("rb", "w+b", "ab"...).
// Opening a read-only file for writing fails with EACCES, also for root.
// Returns nullptr with errno set on failure. In the working directory a
// file opened for writing ("w") is made anew: what the name held is
// removed and the file created exclusively, never through a link (a name
// that reappears in between fails with EEXIST); an append ("a") takes only
// a regular file of one name, checked once it is open (EMLINK otherwise).
FILE* openStream(std::string_view dosPath, const char* mode);

// Handle-level services. Each returns -1 with errno set on failure. The
// handles (and streams) opened here are not inherited by child processes.
// A directory cannot be opened (EISDIR). In the working directory a file
// is opened for reading (here and by openStream) without waiting, and only
// when it is a regular file: a FIFO, a socket or a device there is EINVAL.
int openForReading(std::string_view dosPath);
// Opens the host path (links followed) for reading without waiting, and
// only when it holds a regular file: EISDIR for a directory, EINVAL for a
// FIFO, a socket or a device.
int openRegularFile(const std::string& hostPath);
// Opens a file of the working directory for reading only when its name
// holds a regular file that no other name reaches (no symbolic link, no
// second name of another file, no FIFO, which is never waited for): EMLINK
// otherwise, EISDIR for a directory.
int openOwnFile(std::string_view dosPath);
// Creates (or empties) the file. With AttrReadOnly the file gets mode 0444,
// but the returned handle can still be written. In the working directory
// the file is always made anew (see openStream).
int createFile(std::string_view dosPath, unsigned attributes);
// Creates (or empties) the file for reading and writing, as fopen's "w+"
// does, with the same care as createFile: read-only refused, nothing
// written through a link in the working directory.
int createForUpdate(std::string_view dosPath);
// Where an open file lies: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// The identity of the handle's file; -1 with errno on failure.
int identifyHandle(int handle, FileIdentity& identity);
// What tells one state of a file from another: the file (device and
// inode), its size and its modification time to the nanosecond. A file
// rewritten in place keeps its identity and changes its stamp; another
// file renamed over the name has another identity.
struct FileStamp {
  bool present = false;  // the file could be looked at
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file the path names (links followed, through the
// resolver), or of an open handle; present false when it cannot be looked at.
FileStamp stampOf(std::string_view dosPath);
// The same of a host path, taken as it is (no DOS name resolved in it).
FileStamp stampOfHostPath(const std::string& hostPath);
FileStamp stampOfHandle(int handle);
// Opens again, for appending, a file the program made with createFile and
// closed, whose name anyone who can write the directory could have replaced
// meanwhile: no link is followed, and the file must be the very one that
// was made (a regular file of one link, of the identity given), else -1
// with errno ESTALE. A file that is gone is not made anew (ENOENT); a
// read-only one is refused (EACCES), also for root.
int reopenForAppending(std::string_view dosPath, const FileIdentity& made);
// True when the name (no link followed) holds the very file the program
// made: a regular file of one link, of the identity and the size given.
bool isFileAsMade(std::string_view dosPath, const FileIdentity& made, std::int64_t size);
// The size of the handle's file in bytes, or -1 with errno.
long long handleFileSize(int handle);
// What the file holds from the byte at from to its end, at most the last
// most bytes of it; empty when there is nothing there or it cannot be read.
std::string readFileTail(std::string_view dosPath, long long from, std::size_t most);
long readHandle(int handle, void* buffer, unsigned long count);
long writeHandle(int handle, const void* buffer, unsigned long count);
int closeHandle(int handle);
// The copy is the lowest free handle and is not inherited by children.
int duplicateHandle(int handle);
// Makes target a copy of handle (closing what target was); 0 on success.
// Children inherit the target, which is how they get ZIP.LOG as output.
int duplicateHandleOnto(int handle, int target);

// Deletion and rename, as DOS does them: a read-only file cannot be deleted
// (EACCES), and rename never replaces an existing target (EEXIST). A rename
// that changes only the case of a name is allowed.
int removeFile(std::string_view dosPath);
int renameFile(std::string_view from, std::string_view to);

// The attribute word of a file: read-only when the owner's write bit is
// clear, hidden when the name begins with ".", archive for a regular file,
// directory for a directory; never system.
int getAttributes(std::string_view dosPath, unsigned& attributes);
// Files created from now on, by the program and by its children, are no
// more readable or writable by group and others than the named file (links
// followed): the umask gains the group and other bits the file lacks. The
// owner keeps read and write, so work files can still be used and deleted.
void limitNewFilesTo(std::string_view dosPath);

// Creates a new file named stem, a number and ".tmp" (the first number
// free, from 0 to 999), exclusively and so never through a link, opened
// with access (O_WRONLY or O_RDWR) and made with mode (less the umask);
// its name goes into name. -1 with errno, name empty, when none can be
// made. The work files of names.h are all made so. A symbolic link found
// at a name is removed (not followed) and the name taken.
int createNumberedFile(const std::string& stem, int access, unsigned mode, std::string& name);

// Creates a new hidden work file beside the host path target
// (".NAME.msgsieve-N.tmp", the first number free; never through a link),
// read-only when the attributes say so (the handle can still be written).
// Its host path goes into work. -1 with errno when none can be made.
int createWorkFile(const std::string& target, unsigned attributes, std::string& work);

// A file of the program's own for reading and writing, with no name (made
// in the current directory and unlinked at once, or made nameless where the
// system can), so that nothing is left of it when the process ends, however
// it ends; its mode allows the owner alone. -1 with errno.
int createScratchFile();

// Renames the file (no link followed) to the first free name made of it
// with the last two characters of its name replaced by 01 to 99
// (MSGSIEVE.JNL to MSGSIEVE.J01, ZIPLIST.NDX to ZIPLIST.N01), never over
// another file, so that nothing of it is lost. The name it took, or ""
// with errno when none is free or the rename fails.
std::string setAsideFile(std::string_view dosPath);

// Writes the bytes to a new work file beside the host path target
// (createWorkFile) and gives it target's name (installFile), nothing
// synced: target holds the old bytes or the new ones. 0, or -1 with errno,
// the work file gone.
int writeFileInPlace(const std::string& target, std::string_view bytes);

// Removes a work file made by createWorkFile, read-only or not.
void discardWorkFile(const std::string& work);

// True when the name holds a regular file, not a link, whose owner write
// bit is off: one that DOS would refuse to overwrite.
bool isReadOnlyFile(std::string_view dosPath);

// Makes what was written to the handle durable (fsync); 0 on success.
int syncHandle(int handle);
// Makes the names the directory holds durable (an fsync of the directory;
// "" is the current one): what was renamed or removed there before is on
// disk after a power cut. A directory that cannot be opened, or a file
// system that cannot sync one, counts as done. 0 on success, -1 with errno.
int syncDirectory(const std::string& directory);
// Makes the named files of the working directory, and the directory
// itself, durable: one syncfs where the system has it, else an fsync of
// each. 0 on success.
int syncWorkingFiles(const std::vector<std::string>& names);
// Gives the file work the name target (both host paths in one directory,
// a link at target replaced, not followed) in one step: once work was
// synced, a power cut leaves at target the old file or the new one, never
// a torn one. The new name itself is on disk after the directory's next
// sync. 0 on success, -1 with errno.
int installFile(const std::string& work, const std::string& target);
// installFile, then syncDirectory of target's directory. -1 with errno
// when either fails (after a failed sync the new file has its name).
int replaceFile(const std::string& work, const std::string& target);

// Removes the hidden work files that killed runs of the program and of its
// archivers left in the directory (isWorkLitter of names.h), and symbolic
// links planted at such names (the files they name stay). Only to be
// called while the directory is locked, when no such run can be under way.
void removeWorkLitter(const std::string& directory);

// Makes the file open for writing on destination a clone of the one open
// on source (their blocks shared, copied on write), where the file system
// can: 0, or -1 with errno.
int cloneFile(int source, int destination);
// Copies up to count bytes from source at the offset to destination at its
// position, in the kernel; the bytes copied (0 at source's end), or -1
// with errno.
long copyRange(int source, std::int64_t offset, int destination, std::size_t count);
// True when copyRange failed with errno only because the system or the file
// systems cannot copy so (a copy through a buffer can).
bool copyRangeUnsupported(int error);
// True when a failed write or copy failed for want of room (a full disk, a
// quota, a file size limit).
bool isWriteFailure(int error);

// Exchanges the two names (host paths in one directory) in one step, so
// that each names the file the other did: 0 on success; -1 with errno,
// EINVAL or ENOSYS where the file system or the system cannot.
int exchangeFiles(const std::string& a, const std::string& b);

// Reads a file of the working directory that the program made, through
// openOwnFile, handing take each piece read; take returns false to stop
// reading. 0 on success, -1 with errno when the file cannot be opened so
// or a read fails.
int readOwnFile(std::string_view dosPath, const std::function<bool(const char* bytes, std::size_t count)>& take);

// True when the two paths name the same file (links followed).
bool sameFile(std::string_view dosPathA, std::string_view dosPathB);

// True when the path names an existing regular file.
bool fileExists(std::string_view dosPath);

// DOS date and time stamps of an open handle, from the local modification
// time (clamped to 1980-01-01 .. 2107-12-31).
int getHandleStamp(int handle, std::uint16_t& date, std::uint16_t& time);
int setHandleStamp(int handle, std::uint16_t date, std::uint16_t time);
int getStreamStamp(FILE* stream, std::uint16_t& date, std::uint16_t& time);

// Size of an open stream's file in bytes as it stands on disk (bytes still
// in the stream's buffer not counted), or -1.
long long streamFileSize(FILE* stream);

struct FoundFile {
  std::string name;  // as the directory holds it
  std::string path;  // the host path of this very file: the resolved directory and the name
  std::uint16_t date;
  std::uint16_t time;
};

// Regular, non-hidden files whose names match the wildcard specification
// (wildcardMatch), in byte order of their names. The directory part (up to
// the last "/" or "\", or a drive) goes through the resolver; a directory
// that is not there gives no files, nor does one that cannot be read, whose
// errno goes into error when one is given (0 otherwise).
std::vector<FoundFile> findFiles(std::string_view spec, int* error = nullptr);

// True when name matches the DOS wildcard pattern (ASCII case ignored) over
// the whole name: "*" takes any run of characters, "?" one character other
// than "." (or nothing where a name part ends, as with DOS's space-filled
// names), "." only a "."; a final ".*" also takes a name without extension
// and a final "." asks for one. So "*" and "*.*" match every name, "*.q*"
// matches "mybbs.qwk" but not "noextension".
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace host
