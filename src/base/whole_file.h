#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFileDevice;

// Writes `bytes` to the file at `path` whole or not at all (QSaveFile): an existing file is
// replaced only once the new one is complete, and a write that fails part-way leaves it as it
// was. Gives the reason when it fails, in the words of saveFailureReason.
std::optional<QString> writeWholeFile(const QString &path, const QByteArray &bytes);

// Why `file`, on its way to `path`, could not be written, in words for the user: the folder is
// gone or is no folder, the disk is read-only, no permission, or no space left. A write that
// took fewer bytes than it was given and named no error (`shortWrite`: the system's way of
// saying the disk is full) is no space left, not an "unknown error". Otherwise the system's own
// words.
QString saveFailureReason(const QString &path, const QFileDevice &file, bool shortWrite);
