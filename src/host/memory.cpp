// Placeholder until the host layer lands.
#include "host/memory.h"
#include "host/console.h"
namespace host {
void* requestParagraphs(std::size_t) { abortRun("not built yet\r\n"); }
void releaseParagraphs(void*) { abortRun("not built yet\r\n"); }
void failRequestsAfter(int) { abortRun("not built yet\r\n"); }
}
