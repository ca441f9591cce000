// How many files the process may hold open at once.
#pragma once

namespace host {

// Makes sure the process (and its children) may have at least `needed`
// files open at once, raising its soft limit, never beyond the hard one,
// where it is lower. 0 when they may; otherwise the limit that stays.
long ensureOpenFiles(long needed);

}  // namespace host
