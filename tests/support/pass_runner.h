// The message pass run in-process over a MESSAGES.DAT on disk.
#pragma once
#include <functional>
#include <string>

#include "support/in_process.h"

namespace testing_support {

// Runs the pass as the driver does: `datPath` opened as MessagesIn and
// `newPath` created as MessagesOut, both with the pass's stream buffer size,
// the PacketHeaderBlock copied first, then runMessagePass, all inside one
// runInProcess. `before` runs first in the same run; `after` only when the
// pass returns. Both streams are closed before it returns.
InProcessResult runPassOver(const std::string& datPath, const std::string& newPath,
                            const std::function<void()>& before = {}, const std::function<void()>& after = {});

// Closes MessagesIn and MessagesOut where open and clears them; unlike
// closeMessageStreams it never ends the run.
void closePassStreams();

}  // namespace testing_support
