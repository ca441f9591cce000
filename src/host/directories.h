// Directories as a whole: whether the run may write in one, where one is.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// 0 when the process may create and remove files in the directory (a DOS
// path, through the resolver; "" is the current one), else the errno that
// says why not (EACCES, EROFS, ENOENT, ENOTDIR...). Only looks: nothing is
// written, not even a probe file.
int directoryWritable(const std::string& dosDirectory);

// The room the directory's file system has for the process's files: the
// file system's device and the bytes free for a user (statvfs's f_bavail).
// False when it cannot be told.
bool freeSpace(const std::string& dosDirectory, std::uint64_t& device, std::uint64_t& bytes);

// The directory's absolute path as the system names it (links resolved;
// "" is the current one), or the path as given when it cannot be had.
std::string absoluteDirectory(const std::string& dosDirectory);

}  // namespace host
