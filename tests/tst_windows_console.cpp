// velmora.exe is a program for the desktop, which Windows starts with no standard handles when
// it is started from a console: these tests start it so, from a console of their own, and read
// what reached that console; and with its output handed a file, which must keep it.
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <optional>

namespace {
// A program of the build by its Windows path: a Unix one is on drive Z: under Wine.
QString windowsPath(QString path) {
    if (path.startsWith(u'/'))
        path.prepend(QStringLiteral("Z:"));
    return path.replace(u'/', u'\\');
}

const QString kVersion = QStringLiteral("Velmora Dashboard ") + QStringLiteral(VELMORA_VERSION);

// Starts a program with these arguments and standard handles (none when null), waits for it and
// gives its exit code.
std::optional<DWORD> run(const QString &program, const QString &arguments, HANDLE output,
                         DWORD flags = 0) {
    std::wstring line =
        (u'"' + windowsPath(program) + QStringLiteral("\" ") + arguments).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr, flags, nullptr,
                        nullptr, &startup, &process))
        return std::nullopt;
    const DWORD waited = WaitForSingleObject(process.hProcess, 120'000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::optional<DWORD> runClient(const QString &arguments, HANDLE output, DWORD flags = 0) {
    return run(QStringLiteral(VELMORA_CLIENT_EXE), arguments, output, flags);
}

// The text on this process's console screen, its lines joined by blanks.
QString consoleText() {
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    QString text;
    if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
        std::wstring cells(size_t(info.dwSize.X) * size_t(info.dwCursorPosition.Y + 1), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, cells.data(), DWORD(cells.size()), COORD{0, 0}, &read);
        text = QString::fromWCharArray(cells.data(), int(read)).simplified();
    }
    if (screen != INVALID_HANDLE_VALUE)
        CloseHandle(screen);
    return text;
}
} // namespace

class TestWindowsConsole : public QObject {
    Q_OBJECT

private slots:
    void startedFromAConsoleWritesToIt();
    void outputHandedAFileKeepsIt();
    void startedWithNoConsoleRunsAsEver();
    void crashEndsTheProcessBeforeTheSystemReportsIt();
};

void TestWindowsConsole::startedFromAConsoleWritesToIt() {
    FreeConsole();
    QVERIFY(AllocConsole());
    QVERIFY(!consoleText().contains(kVersion));
    QCOMPARE(runClient(QStringLiteral("--version"), nullptr), std::optional<DWORD>(0));
    QVERIFY2(consoleText().contains(kVersion), qPrintable(consoleText()));
    // What the command line gets wrong, on standard error, reaches the console too.
    QCOMPARE(runClient(QStringLiteral("--service http://example.com"), nullptr),
             std::optional<DWORD>(2));
    QVERIFY2(consoleText().contains(QStringLiteral("--service must be an https address")),
             qPrintable(consoleText()));
    FreeConsole();
}

void TestWindowsConsole::outputHandedAFileKeepsIt() {
    // "velmora.exe --version > out.txt" from a console: the file, not the console, gets it.
    FreeConsole();
    QVERIFY(AllocConsole());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file =
        CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_WRITE, FILE_SHARE_READ,
                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    const std::optional<DWORD> code = runClient(QStringLiteral("--version"), file);
    CloseHandle(file);
    QCOMPARE(code, std::optional<DWORD>(0));
    QFile out(path);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(out.readAll()).trimmed(), kVersion);
    QVERIFY2(!consoleText().contains(kVersion), qPrintable(consoleText()));
    FreeConsole();
}

void TestWindowsConsole::startedWithNoConsoleRunsAsEver() {
    // From Explorer or a shortcut: no console anywhere, and nothing to write to.
    FreeConsole();
    QCOMPARE(runClient(QStringLiteral("--version"), nullptr, DETACHED_PROCESS),
             std::optional<DWORD>(0));
}

void TestWindowsConsole::crashEndsTheProcessBeforeTheSystemReportsIt() {
    // The process ends with the crash's code, at once: the system's error reporting (Wine's
    // debugger, on Windows WER with its dump) never gets to it, and nothing waits for a dialog.
    FreeConsole();
    QCOMPARE(run(QStringLiteral(VELMORA_CRASH_HELPER), QString(), nullptr, DETACHED_PROCESS),
             std::optional<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

QTEST_GUILESS_MAIN(TestWindowsConsole)
#include "tst_windows_console.moc"
