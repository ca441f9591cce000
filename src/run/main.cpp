/*
 * Starts the host, then ends the process with runMsgsieve's result.
 */
#include "host/console.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  host::startUp();
  host::endProcess(runMsgsieve(argc, argv));
}
