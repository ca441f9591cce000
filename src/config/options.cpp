// The settings record of a run and the program-wide line buffer.
#include "config/options.h"

RunOptions Options;
std::array<char, LineBufferSize> LineBuffer;

void resetOptions() { Options = RunOptions{}; }
