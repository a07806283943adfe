// Keeps itself out of crash dumps as velmora.exe does at start-up, then crashes (a write through
// a null pointer). Exits with 3 when the set-up failed instead.
#include "app/windows_process.h"

int main() {
    const bool protectedFromDumps = WindowsProcess::keepOutOfCrashDumps();
    volatile int *nowhere = nullptr;
    *nowhere = protectedFromDumps ? 1 : 3;
    return 3;
}
