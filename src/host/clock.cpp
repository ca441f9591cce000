// Placeholder until the host layer lands.
#include "host/clock.h"
#include "host/console.h"
namespace host {
LocalTime localNow() { abortRun("not built yet\r\n"); }
}
