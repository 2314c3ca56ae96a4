// The program's entry on Windows. A windowed program, so that starting it
// opens no console; the system closes the message box and ends the process
// on its own terms, so nothing needs preparing before the player starts;
// with no console, a silent start has nobody to tell.
#include "host/host_main.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HostMain(nullptr);
    return 0;
}
