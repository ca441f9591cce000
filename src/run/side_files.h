// The files beside MESSAGES.DAT that a packet may hold and that follow it:
// extracted with it, written anew for the new MESSAGES.DAT, named in the
// journal, stripped and packed with it. One row each: a new side file is a
// new row.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "qwk/headers_file.h"
#include "qwk/work_names.h"

struct SideFile {
  const char* name;     // the work file, as the packet's member is called (any case there)
  const char* newName;  // the file it is written anew as
  // Writes newName from name for the new MESSAGES.DAT, where the pass
  // moved or deleted the messages.
  void (*rewrite)(const char* source, const char* target, MessageFateLookup fateOf);
};

inline constexpr std::array<SideFile, 2> SideFiles{{
    {work_names::Headers, work_names::HeadersNew, rewriteHeadersFile},
    {work_names::Voting, work_names::VotingNew, rewriteVotingFile},
}};

// Which of the side files a packet holds, or a run takes: one flag per row
// of SideFiles, in its order.
using SideFileSet = std::array<bool, SideFiles.size()>;

// True when the set holds the row of that name.
constexpr bool holdsSideFile(const SideFileSet& set, std::string_view name) {
  for (std::size_t side = 0; side < SideFiles.size(); ++side)
    if (set[side] && name == SideFiles[side].name) return true;
  return false;
}

inline constexpr SideFileSet EverySideFile = [] {
  SideFileSet every{};
  every.fill(true);
  return every;
}();

constexpr bool anySideFile(const SideFileSet& set) {
  for (bool present : set)
    if (present) return true;
  return false;
}

// Calls take(row) for each row of SideFiles that the set holds, in the
// table's order.
template <typename Take>
void forEachSideFile(const SideFileSet& set, Take take) {
  for (std::size_t side = 0; side < SideFiles.size(); ++side)
    if (set[side]) take(SideFiles[side]);
}

// The set of the rows of SideFiles for which has(row) is true.
template <typename Has>
SideFileSet sideFilesWhere(Has has) {
  SideFileSet set{};
  for (std::size_t side = 0; side < SideFiles.size(); ++side) set[side] = has(SideFiles[side]);
  return set;
}
