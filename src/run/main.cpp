/*
 * Sets up the host first, then hands runMsgsieve's result to host::endProcess.
 */
#include "host/clock.h"
#include "host/console.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  host::startUp();
  host::nameLocalZone();
  host::endProcess(runMsgsieve(argc, argv));
}
