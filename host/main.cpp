#include "host/host_main.h"
#include "platform/process.h"

int main() {
    // Before the player starts its threads, so that a signal closes the box
    // instead of ending the program with the device open.
    PrepareProcessSignals();
    HostMain();
    return 0;
}
