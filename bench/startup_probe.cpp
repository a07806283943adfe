// Start-up probe: starts the client exactly as main() does and quits as soon as the login window
// has been painted once. With --bare it shows a plain QWidget of the same size instead, started
// the same way: the floor to compare against. --no-fit leaves out the measuring of the screens
// before the application object (WindowFit::ScreenScaling), to weigh what that costs. Time the
// whole process from outside, e.g.
//   hyperfine -w 2 'xvfb-run -a bench/startup_probe' 'xvfb-run -a bench/startup_probe --bare'

#include "app/my_app.h"
#include "app/window_fit.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace {
// Watches the whole application: the window itself may never be painted when its children
// cover it, so the first paint of the window or of anything in it counts.
class QuitOnFirstPaint final : public QObject {
public:
    explicit QuitOnFirstPaint(const QWidget *window)
        : m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QWidget *m_window;
    bool m_seen = false;
};
} // namespace

int main(int argc, char *argv[]) {
    std::unique_ptr<WindowFit::ScreenScaling> scaling;
    if (std::none_of(argv, argv + argc, [](const char *a) { return qstrcmp(a, "--no-fit") == 0; }))
        scaling = std::make_unique<WindowFit::ScreenScaling>(argc, argv);
    QApplication app(argc, argv);
    if (scaling)
        scaling->restoreEnvironment();
    const bool bare = QCoreApplication::arguments().contains(QStringLiteral("--bare"));

    std::unique_ptr<QWidget> window;
    if (bare) {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Velmora Dashboard"));
        window->setFixedSize(1300, 800);
    } else {
        setUpApplication(app);
        window = std::make_unique<MyApp>();
        applyWindowSettings(*window);
    }
    QuitOnFirstPaint quitter(window.get());
    app.installEventFilter(&quitter);
    window->show();
    return app.exec();
}
