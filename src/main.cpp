#include "app/my_app.h"
#include "app/platform.h"
#include "app/window_fit.h"
#include "base/console.h"
#include "base/log_file.h"
#include "base/settings.h"
#include "velmora_version.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char *argv[]) {
    // Before anything is written or held: where the lines go, and no dump of what is held.
    Platform::attachParentConsole();
    const Platform::DumpExclusion dumps = Platform::keepOutOfCrashDumps();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const CommandLineRequest request = commandLineRequest(arguments);
        request != CommandLineRequest::Run) {
        // Answered without a window, as on a machine with no display.
        QCoreApplication information(argc, argv);
        Console::writeOutput(commandLineAnswer(request));
        return 0;
    }

    Console::startLogFile(LogFile::defaultPath(),
                          QStringLiteral("Velmora Dashboard " VELMORA_VERSION " started"));
    if (dumps == Platform::DumpExclusion::Failed)
        Console::writeLine(QStringLiteral("The client could not keep itself out of crash dumps."));

    // Measured before the application object exists, which is when Qt takes screen factors.
    WindowFit::ScreenScaling scaling(argc, argv);
    QApplication app(argc, argv);
    scaling.restoreEnvironment();
    setUpApplication(app);
    for (const QString &line : scaling.report())
        Console::writeLine(line);
    // Where even Qt's least scale is too large, the interface is drawn smaller itself, from the
    // first screen on: it is judged on the screen the window opens on.
    auto *interfaceScale = new WindowFit::InterfaceScale(&app);
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QMarginsF frame =
        scaling.nativeFrame() / (screen ? screen->devicePixelRatio() : qreal(1));
    interfaceScale->setFactor(WindowFit::interfaceFactor(screen, frame));
    if (WindowFit::InterfaceScale::factor() < 1)
        Console::writeLine(QStringLiteral("The interface is drawn at %1 % of its size to fit the "
                                          "screen.")
                               .arg(qRound(WindowFit::InterfaceScale::factor() * 100)));

    if (const QString problem = applyCommandLine(QCoreApplication::arguments());
        !problem.isEmpty()) {
        Console::writeErrorLine(problem);
        return 2;
    }

    MyApp root;
    applyWindowSettings(root);
    new WindowFit::WindowKeeper(&root, interfaceScale, frame);
    root.show();
    return app.exec();
}
