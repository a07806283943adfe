#include "app/windows_process.h"

#include "base/console.h"

#include <QString>

#include <windows.h>

#include <cstdio>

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
void writeToConsole(const QString &line) {
    const QString text = line + QLatin1Char('\n');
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
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return; // no console to attach to: started from Explorer, a shortcut or a service
    if (!output) {
        if (std::FILE *stream = std::freopen("CONOUT$", "w", stdout))
            std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    if (!error) {
        if (std::FILE *stream = std::freopen("CONOUT$", "w", stderr))
            std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    if (output)
        return;
    g_console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (g_console != INVALID_HANDLE_VALUE && GetConsoleMode(g_console, &mode))
        Console::setSink(&writeToConsole);
}

bool keepOutOfCrashDumps() {
    SetUnhandledExceptionFilter(&endAtOnce);
    return leaveHeapOutOfReports();
}

} // namespace WindowsProcess
