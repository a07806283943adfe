#include "app/platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>

#ifdef Q_OS_WIN
#include "app/windows_process.h"
#include "app/windows_save_dialog.h"
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

#if QT_CONFIG(xcb)
#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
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

#if QT_CONFIG(xcb)
// X11 tells a window that it became wholly covered (VisibilityNotify) when the window asks for
// it, which Qt's xcb platform does not for its windows. One filter for every window watched.
class X11Cover final : public QAbstractNativeEventFilter {
public:
    struct Watch {
        QPointer<QObject> context;
        std::function<void(bool)> obscured;
    };

    static X11Cover &instance() {
        static X11Cover filter;
        return filter;
    }

    void watch(xcb_connection_t *connection, xcb_window_t window, Watch watch) {
        if (!m_installed) {
            m_installed = true;
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        m_watches.insert(window, std::move(watch));
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        if (!attributes)
            return;
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        std::free(attributes);
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
            return false;
        const auto *visibility = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
        const auto found = m_watches.find(visibility->window);
        if (found == m_watches.end())
            return false;
        if (!found->context) {
            m_watches.erase(found);
            return false;
        }
        // Copied: the call may watch the window anew.
        const std::function<void(bool)> obscured = found->obscured;
        obscured(visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
        return false;
    }

private:
    X11Cover() = default;
    bool m_installed = false;
    QHash<xcb_window_t, Watch> m_watches;
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The 32-bit values of a property, empty when it is not set.
QList<uint32_t> cardinals(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                          xcb_atom_t type) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, property, type, 0, 1024);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    QList<uint32_t> values;
    if (reply && reply->type == type && reply->format == 32) {
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        values = QList<uint32_t>(data, data + count);
    }
    std::free(reply);
    return values;
}

// Asks the window manager which frame it would give the window, as EWMH lets a client do before
// mapping it, and waits up to a second for the answer in _NET_FRAME_EXTENTS (native pixels).
std::optional<QMargins> x11FrameExtents(QWindow &window) {
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    const xcb_atom_t request = internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    if (!screen || request == XCB_ATOM_NONE ||
        !cardinals(connection, screen->root, supported, XCB_ATOM_ATOM).contains(request))
        return std::nullopt;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    const QDeadlineTimer deadline(1000);
    do {
        if (const QList<uint32_t> values = cardinals(connection, id, extents, XCB_ATOM_CARDINAL);
            values.size() == 4) // left, right, top, bottom
            return QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return std::nullopt;
}
#endif
} // namespace

void attachParentConsole() {
#ifdef Q_OS_WIN
    WindowsProcess::attachParentConsole();
#endif
}

DumpExclusion keepOutOfCrashDumps() {
    if (qEnvironmentVariableIntValue("VELMORA_KEEP_DUMPABLE") == 1)
        return DumpExclusion::KeptForTooling;
#if defined(Q_OS_LINUX)
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 ? DumpExclusion::Excluded
                                                   : DumpExclusion::Failed;
#elif defined(Q_OS_WIN)
    return WindowsProcess::keepOutOfCrashDumps() ? DumpExclusion::Excluded : DumpExclusion::Failed;
#else
    return DumpExclusion::Failed;
#endif
}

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

QMarginsF windowFrame(QWindow &window) {
#if QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == u"xcb") {
        const std::optional<QMargins> extents = x11FrameExtents(window);
        return extents ? QMarginsF(*extents) / window.devicePixelRatio() : QMarginsF();
    }
#endif
    return QMarginsF(window.frameMargins());
}

void watchCover(QWindow &window, QObject *context, std::function<void(bool obscured)> obscured) {
#if QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == u"xcb") {
        if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            X11Cover::instance().watch(x11->connection(), static_cast<xcb_window_t>(window.winId()),
                                       {context, std::move(obscured)});
    }
#else
    Q_UNUSED(window);
    Q_UNUSED(context);
    Q_UNUSED(obscured);
#endif
}

} // namespace Platform
