#pragma once

// Windows only: the desktop as a user meets it, reached through the Win32 API from the test's
// own thread, for what Qt does not make itself (the system's save dialog, the shell's browser).

#include <QList>
#include <QString>

#include <optional>

namespace NativeWindows {

// The visible top-level windows of this process with this title.
QList<void *> windowsTitled(const QString &title);

// The child controls of `window`, at any depth, of this window class ("Edit", "ComboBox").
QList<void *> childrenOfClass(void *window, const QString &className);
// The first of them whose text is `text`; nullptr when there is none.
void *childWithText(void *window, const QString &className, const QString &text);
// The text of the item that a combo box shows as chosen.
QString comboBoxChoice(void *comboBox);

void setText(void *control, const QString &text);
// Presses a dialog's button as a click would, without waiting for what the press does.
void pressButton(void *dialog, int id);

// Wine's version when the process runs under Wine.
std::optional<QString> wineVersion();
// Under Wine, the Unix path of a Windows path; empty when there is none.
QString unixPath(const QString &windowsPath);

// The string value `name` of HKEY_CURRENT_USER\`key`, and its replacement (nullopt deletes it).
std::optional<QString> userRegistryValue(const QString &key, const QString &name);
bool setUserRegistryValue(const QString &key, const QString &name,
                          const std::optional<QString> &value);

} // namespace NativeWindows
