#include "app/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>

#ifdef Q_OS_WIN
#include "app/windows_save_dialog.h"

#include <QThread>
#endif

#include <memory>
#include <utility>

namespace Platform {
namespace {
UrlOpener &currentOpener() {
    static UrlOpener opener;
    return opener;
}

// Qt's file dialog, on no window and modal to none, answered by a signal. It is the platform's
// own where the platform offers one that does not block (GTK, the desktop portal, macOS);
// elsewhere it is Qt's.
void askWithFileDialog(const SaveDialogOptions &options, SavePathAnswer answered) {
    auto *dialog = new QFileDialog(nullptr, options.title, QString(), options.filter);
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(options.proposedName);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // An open save dialog does not keep the application running once its window has closed.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, answered = std::move(answered)](int result) {
                         const QStringList files = dialog->selectedFiles();
                         if (result == QDialog::Accepted && !files.isEmpty() &&
                             !files.constFirst().isEmpty())
                             answered(files.constFirst());
                         else
                             answered(std::nullopt);
                     });
    dialog->show();
}

#ifdef Q_OS_WIN
// Qt runs the Windows dialog only modally, owned by the active window, which it then blocks.
// The system dialog is shown here instead, owned by no window, on a thread of its own.
void askNatively(const SaveDialogOptions &options, SavePathAnswer answered) {
    // "All Files (*.*)": the name as it stands, the patterns inside the parentheses.
    const qsizetype open = options.filter.lastIndexOf(u'(');
    const qsizetype close = options.filter.lastIndexOf(u')');
    const QString patterns = open >= 0 && close > open
                                 ? options.filter.mid(open + 1, close - open - 1).simplified()
                                 : QStringLiteral("*.*");
    const WindowsSaveDialog::Request request{
        options.title.toStdWString(), options.proposedName.toStdWString(),
        options.filter.toStdWString(), QString(patterns).replace(u' ', u';').toStdWString()};

    auto result = std::make_shared<WindowsSaveDialog::Result>();
    QThread *thread =
        QThread::create([request, result] { *result = WindowsSaveDialog::run(request); });
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                     [thread, result, options, answered = std::move(answered)]() mutable {
                         thread->deleteLater();
                         switch (result->outcome) {
                         case WindowsSaveDialog::Outcome::Chosen:
                             answered(QString::fromStdWString(result->path));
                             return;
                         case WindowsSaveDialog::Outcome::Cancelled:
                             answered(std::nullopt);
                             return;
                         case WindowsSaveDialog::Outcome::Failed:
                             askWithFileDialog(options, std::move(answered));
                             return;
                         }
                     });
    thread->start();
}
#endif
} // namespace

bool openUrl(const QUrl &url) {
    if (const UrlOpener &opener = currentOpener())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

UrlOpener setUrlOpener(UrlOpener opener) {
    return std::exchange(currentOpener(), std::move(opener));
}

void installDesktop() {
#ifdef Q_OS_WIN
    setDesktopSavePathAsker(&askNatively);
#else
    setDesktopSavePathAsker(&askWithFileDialog);
#endif
}

} // namespace Platform
