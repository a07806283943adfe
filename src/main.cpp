#include "app/console.h"
#include "app/my_app.h"
#include "app/settings.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);

    if (const QString problem = applyCommandLine(QCoreApplication::arguments());
        !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return QCoreApplication::arguments().contains(QStringLiteral("--help")) ? 0 : 2;
    }

    MyApp root;
    applyWindowSettings(root);
    root.show();
    return app.exec();
}
