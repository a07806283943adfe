#include "app/my_app.h"
#include "base/console.h"
#include "base/settings.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const CommandLineRequest request = commandLineRequest(arguments);
        request != CommandLineRequest::Run) {
        // Answered without a window, as on a machine with no display.
        QCoreApplication information(argc, argv);
        std::fputs(qPrintable(commandLineAnswer(request)), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    setUpApplication(app);

    if (const QString problem = applyCommandLine(QCoreApplication::arguments());
        !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }

    MyApp root;
    applyWindowSettings(root);
    root.show();
    return app.exec();
}
