#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Writes `bytes` to the file at `path` whole or not at all (QSaveFile): an existing file is
// replaced only once the new one is complete, and a write that fails part-way leaves it as it
// was. Gives the reason when it fails.
std::optional<QString> writeWholeFile(const QString &path, const QByteArray &bytes);
