// The message pass run in-process through its one frame, as the run
// driver runs it.
#pragma once
#include <functional>
#include <string>

#include "support/in_process.h"

namespace testing_support {

// passMessages over `datPath` (MESSAGES.DAT) into `newPath` (MESSAGES.NEW)
// inside one runInProcess, with the settings as they stand: the frame sets
// up and releases the tables, opens, buffers and closes both files. `before`
// runs first in the same run; `headersPath`, when given, is the HEADERS.DAT
// that tells each message's character set.
InProcessResult runPassOver(const std::string& datPath, const std::string& newPath,
                            const std::function<void()>& before = {}, const std::string& headersPath = {});

// What the frame writes to the console around the pass's own output (the
// spinner and any message of its own): "Processing messages:   " before it,
// the count of messages with Internet headers after a pass that returned.
std::string passConsole(const std::string& pass, unsigned headerMessages = 0);
// The same for a pass that ended the run: no count.
std::string abortedPassConsole(const std::string& pass);

}  // namespace testing_support
