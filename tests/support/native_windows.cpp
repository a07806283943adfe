/*
 * Finds this process's native windows, works their controls through window messages, and reaches
 * the registry and two functions that Wine exports. Each search passes the address of a small
 * struct to an enumeration callback, which appends the matching handles before the enumeration
 * returns, so the struct can live on the stack. Handles travel as void * and become HWND again
 * only here, so callers need no Windows header.
 */
#include "native_windows.h"

#include <QDir>

#include <windows.h>

namespace NativeWindows {
namespace {
// Text longer than 511 characters comes back cut, since the last place of the buffer holds the
// terminator; a failed call gives an empty string.
QString windowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, int(std::size(text)));
    return QString::fromWCharArray(text);
}

QString windowClass(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, int(std::size(name)));
    return QString::fromWCharArray(name);
}

struct TitleSearch {
    QString title;
    QList<void *> found;
};

BOOL CALLBACK collectTitled(HWND window, LPARAM data) {
    auto *search = reinterpret_cast<TitleSearch *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // The enumeration covers the whole desktop, so the process check keeps out other programs'
    // windows with the same title. It comes first, so their text is not even read.
    if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
        windowText(window) == search->title)
        search->found << window;
    // TRUE continues the enumeration; FALSE would end it after this window.
    return TRUE;
}

struct ChildSearch {
    QString className;
    QList<void *> found;
};

BOOL CALLBACK collectChildren(HWND window, LPARAM data) {
    auto *search = reinterpret_cast<ChildSearch *>(data);
    // Windows ignores case in class names, so "edit" has to find "Edit" too.
    if (windowClass(window).compare(search->className, Qt::CaseInsensitive) == 0)
        search->found << window;
    return TRUE;
}
} // namespace

QList<void *> windowsTitled(const QString &title) {
    TitleSearch search{title, {}};
    EnumWindows(collectTitled, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

QList<void *> childrenOfClass(void *window, const QString &className) {
    ChildSearch search{className, {}};
    EnumChildWindows(static_cast<HWND>(window), collectChildren, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void *childWithText(void *window, const QString &className, const QString &text) {
    const QList<void *> children = childrenOfClass(window, className);
    for (void *child : children) {
        if (windowText(static_cast<HWND>(child)) == text)
            return child;
    }
    return nullptr;
}

QString comboBoxChoice(void *comboBox) {
    const auto box = static_cast<HWND>(comboBox);
    const LRESULT chosen = SendMessageW(box, CB_GETCURSEL, 0, 0);
    // CB_ERR here means that no item is selected.
    if (chosen == CB_ERR)
        return {};
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, WPARAM(chosen), 0);
    if (length == CB_ERR)
        return {};
    // The length leaves out the terminator that CB_GETLBTEXT also writes: an item "PDF" gives 3
    // and needs room for 4.
    std::wstring text(size_t(length) + 1, L'\0');
    SendMessageW(box, CB_GETLBTEXT, WPARAM(chosen), reinterpret_cast<LPARAM>(text.data()));
    return QString::fromWCharArray(text.c_str());
}

void setText(void *control, const QString &text) {
    // Sent, not posted: the call returns once the control has handled the text, so the pointer
    // into `text` stays valid long enough.
    SendMessageW(static_cast<HWND>(control), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(reinterpret_cast<const wchar_t *>(text.utf16())));
}

void pressButton(void *dialog, int id) {
    const auto window = static_cast<HWND>(dialog);
    // Posted, because a sent message would block the test until the dialog's handler returned. The
    // low word holds the button's id and the high word the notification, as when the button itself
    // reports a click.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

std::optional<QString> wineVersion() {
    using Version = const char *(CDECL *)();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto version = ntdll ? reinterpret_cast<Version>(reinterpret_cast<void *>(
                                     GetProcAddress(ntdll, "wine_get_version")))
                               : nullptr;
    // Windows' own ntdll has no such export, so its absence means that this is not Wine.
    if (!version)
        return std::nullopt;
    return QString::fromLatin1(version());
}

QString unixPath(const QString &windowsPath) {
    using ToUnix = char *(CDECL *)(const wchar_t *);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto toUnix = kernel ? reinterpret_cast<ToUnix>(reinterpret_cast<void *>(
                                     GetProcAddress(kernel, "wine_get_unix_file_name")))
                               : nullptr;
    if (!toUnix)
        return {};
    const std::wstring native = QDir::toNativeSeparators(windowsPath).toStdWString();
    char *path = toUnix(native.c_str());
    if (!path)
        return {};
    const QString result = QString::fromLocal8Bit(path);
    // The path was allocated on the process heap for the caller to free, which must wait until
    // `result` holds a copy.
    HeapFree(GetProcessHeap(), 0, path);
    return result;
}

std::optional<QString> userRegistryValue(const QString &key, const QString &name) {
    const std::wstring keyName = key.toStdWString();
    const std::wstring valueName = name.toStdWString();
    DWORD bytes = 0;
    // The first call has no buffer and only asks for the size in bytes. A value of a type other
    // than REG_SZ counts as absent.
    if (RegGetValueW(HKEY_CURRENT_USER, keyName.c_str(), valueName.c_str(), RRF_RT_REG_SZ, nullptr,
                     nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // One character more than reported keeps the text terminated: 8 bytes for "abc" give 4 + 1
    // places, and c_str() below stops at the first zero.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, keyName.c_str(), valueName.c_str(), RRF_RT_REG_SZ, nullptr,
                     value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(value.c_str());
}

bool setUserRegistryValue(const QString &key, const QString &name,
                          const std::optional<QString> &value) {
    const std::wstring keyName = key.toStdWString();
    const std::wstring valueName = name.toStdWString();
    if (!value) {
        const LSTATUS deleted =
            RegDeleteKeyValueW(HKEY_CURRENT_USER, keyName.c_str(), valueName.c_str());
        // A value that was already absent is as good as deleted, so deleting twice succeeds.
        return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    }
    const std::wstring data = value->toStdWString();
    // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8.
    return RegSetKeyValueW(HKEY_CURRENT_USER, keyName.c_str(), valueName.c_str(), REG_SZ,
                           data.c_str(),
                           DWORD((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

} // namespace NativeWindows
