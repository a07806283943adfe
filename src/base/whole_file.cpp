#include "base/whole_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

QString saveFailureReason(const QString &path, const QFileDevice &file, bool shortWrite) {
    const QFileInfo target(path);
    const QString folderPath = target.absolutePath();
    const QFileInfo folder(folderPath);
    const QString shownFolder = QDir::toNativeSeparators(folderPath);
    if (!folder.exists())
        return QStringLiteral("la carpeta %1 ya no existe").arg(shownFolder);
    if (!folder.isDir())
        return QStringLiteral("%1 no es una carpeta").arg(shownFolder);
    if (target.isDir())
        return QStringLiteral("%1 es una carpeta").arg(QDir::toNativeSeparators(path));
    if (const QStorageInfo storage(folderPath); storage.isValid() && storage.isReadOnly())
        return QStringLiteral("el disco de %1 es de solo lectura").arg(shownFolder);
    const QString text = file.errorString();
    const bool unnamed = file.error() == QFileDevice::NoError || text.isEmpty() ||
                         text.compare(QLatin1String("Unknown error"), Qt::CaseInsensitive) == 0;
    if ((shortWrite && unnamed) || text.contains(QLatin1String("No space left")) ||
        text.contains(QLatin1String("not enough space")))
        return QStringLiteral("no queda espacio en el disco");
    if (!folder.isWritable() || file.error() == QFileDevice::PermissionsError)
        return QStringLiteral("no hay permiso para escribir en %1").arg(shownFolder);
    return text;
}

std::optional<QString> writeWholeFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return saveFailureReason(path, file, false);
    if (file.write(bytes) != bytes.size()) {
        const QString problem = saveFailureReason(path, file, true);
        file.cancelWriting();
        return problem;
    }
    // What was held back is written out here: a write error then is one of room, too.
    if (!file.commit())
        return saveFailureReason(path, file, file.error() == QFileDevice::WriteError);
    return std::nullopt;
}
