// What a name holds: a plain file, or something else the program must not
// read or replace as if it were one (a directory, a symbolic link, a FIFO,
// a socket, a device); and a directory's entries with what each holds.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class FileKind {
  Missing,  // nothing at the name (or it cannot be looked at)
  Regular,
  Directory,
  SymbolicLink,
  Fifo,
  Socket,
  Device,
};

// What the name holds, no link followed (through the resolver).
FileKind kindOf(std::string_view dosPath);

// "a directory", "a symbolic link", "a FIFO", "a socket", "a device";
// "a file" for a regular one, "nothing" for a missing one.
const char* describeKind(FileKind kind);

struct DirectoryEntry {
  std::string name;
  FileKind kind;
};

// The entries of the host directory ("" is the current one), "." and ".."
// aside, each with what it holds (no link followed). 0, or -1 with errno
// when the directory cannot be read.
int listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries);

}  // namespace host
