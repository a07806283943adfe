#include "app/windows_process.h"

#include "base/console.h"

#include <QString>

#include <windows.h>

namespace WindowsProcess {
namespace {
bool leadsSomewhere(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

HANDLE g_console = INVALID_HANDLE_VALUE;

// The console takes UTF-16 whatever its code page; bytes in UTF-8 would show as mojibake in a
// console on code page 850 or 1252.
void writeToConsole(const QString &text) {
    DWORD written = 0;
    WriteConsoleW(g_console, reinterpret_cast<const wchar_t *>(text.utf16()), DWORD(text.size()),
                  &written, nullptr);
}

// werapi.h of MinGW-w64 does not compile on its own; the function is looked up in kernel32,
// where Windows has had it since Vista.
constexpr DWORD kWerNoHeap = 1; // WER_FAULT_REPORTING_FLAG_NOHEAP
using WerSetFlagsFunction = HRESULT(WINAPI *)(DWORD);

bool leaveHeapOutOfReports() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto setFlags = kernel ? reinterpret_cast<WerSetFlagsFunction>(reinterpret_cast<void *>(
                                       GetProcAddress(kernel, "WerSetFlags")))
                                 : nullptr;
    return setFlags && SUCCEEDED(setFlags(kWerNoHeap));
}

LONG WINAPI endAtOnce(EXCEPTION_POINTERS *exception) {
    TerminateProcess(GetCurrentProcess(), exception && exception->ExceptionRecord
                                              ? exception->ExceptionRecord->ExceptionCode
                                              : DWORD(3));
    return EXCEPTION_EXECUTE_HANDLER;
}
} // namespace

void attachParentConsole() {
    const bool output = leadsSomewhere(STD_OUTPUT_HANDLE);
    const bool error = leadsSomewhere(STD_ERROR_HANDLE);
    if (output && error)
        return;
    // ERROR_ACCESS_DENIED: attached already (Wine attaches a program to the console of the
    // one that started it, whatever its kind).
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return; // no console to attach to: started from Explorer, a shortcut or a service
    g_console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (g_console == INVALID_HANDLE_VALUE || !GetConsoleMode(g_console, &mode))
        return;
    // The C streams of a program built for the desktop have no file beneath them, and
    // reopening them on the console is not dependable (freopen fails under Wine): what the
    // client writes itself goes straight to the console instead.
    if (!output)
        SetStdHandle(STD_OUTPUT_HANDLE, g_console);
    if (!error)
        SetStdHandle(STD_ERROR_HANDLE, g_console);
    Console::setStandardStreams(output ? Console::Writer() : Console::Writer(&writeToConsole),
                                error ? Console::Writer() : Console::Writer(&writeToConsole));
}

bool keepOutOfCrashDumps() {
    SetUnhandledExceptionFilter(&endAtOnce);
    return leaveHeapOutOfReports();
}

} // namespace WindowsProcess
