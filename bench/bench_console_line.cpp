// One console line as the client writes it: rid of secrets, to the console and to the log file.
// Against its floor, the line to the console alone (a sink that keeps nothing, so that the
// terminal's speed is not measured).

#include "base/console.h"
#include "base/log_file.h"
#include "base/log_secrets.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {
const QString kLine = QStringLiteral("Unhandled error: /get_data: el servicio no respondió (503)");
} // namespace

class BenchConsoleLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        Console::setSink([](const QString &) {});
    }
    void cleanupTestCase() { Console::setSink({}); }
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup() { Console::stopLogFile(); }

    void consoleOnly() {
        QBENCHMARK {
            Console::writeLine(kLine);
        }
    }
    void withLogFile() {
        Console::startLogFile(m_dir.filePath(QStringLiteral("a/velmora.log")));
        QBENCHMARK {
            Console::writeLine(kLine);
        }
    }
    // A dashboard's requests in flight: one token and a proxy password held.
    void withLogFileAndSecretsHeld() {
        std::vector<LogSecrets::Hold> held;
        held.emplace_back(
            QStringLiteral("5e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b"));
        held.emplace_back(QStringLiteral("proxy-password"));
        Console::startLogFile(m_dir.filePath(QStringLiteral("b/velmora.log")));
        QBENCHMARK {
            Console::writeLine(kLine);
        }
    }
    // A report's answer printed whole, cut at 16 Ki characters in the file.
    void longLine() {
        const LogSecrets::Hold token(QStringLiteral("5e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b"));
        const QString line = QStringLiteral("Respuesta: ") + QString(64 * 1024, u'x');
        Console::startLogFile(m_dir.filePath(QStringLiteral("c/velmora.log")));
        QBENCHMARK {
            Console::writeLine(line);
        }
    }
    // Every line moves the file aside: the lock file, the removal of ".1", the rename.
    void rotationEveryLine() {
        LogFile log(m_dir.filePath(QStringLiteral("d/velmora.log")), 1);
        QBENCHMARK {
            (void)log.append(kLine);
        }
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(BenchConsoleLine)
#include "bench_console_line.moc"
