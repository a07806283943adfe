#include "base/console.h"

#include "base/log_file.h"
#include "base/log_secrets.h"

#include <QDir>

#include <cstdio>
#include <memory>
#include <utility>

namespace Console {
namespace {
Sink &currentSink() {
    static Sink sink;
    return sink;
}

struct Log {
    std::unique_ptr<LogFile> file;
    QString problem;
};

Log &log() {
    static Log instance;
    return instance;
}

struct Streams {
    Writer output;
    Writer error;
};

Streams &streams() {
    static Streams instance;
    return instance;
}

void writeTo(std::FILE *stream, const Writer &writer, const QString &text) {
    if (writer) {
        writer(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void toConsole(const QString &line) {
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    writeTo(stdout, streams().output, line + u'\n');
}

void toLogFile(const QString &line) {
    Log &l = log();
    if (!l.file)
        return;
    const std::optional<QString> problem = l.file->append(line);
    if (!problem) {
        l.problem.clear();
        return;
    }
    const bool firstFailure = l.problem.isEmpty();
    l.problem = *problem;
    if (firstFailure)
        toConsole(QStringLiteral("No se pudo escribir el registro %1: %2. El cliente sigue sin él.")
                      .arg(QDir::toNativeSeparators(l.file->path()), l.problem));
}
} // namespace

void writeLine(const QString &line) {
    const QString clean = LogSecrets::scrubbed(line);
    toLogFile(clean);
    toConsole(clean);
}

void reportUnhandled(const QString &description) {
    writeLine(QStringLiteral("Unhandled error: ") + description);
}

void writeErrorLine(const QString &line) {
    const QString clean = LogSecrets::scrubbed(line);
    toLogFile(clean);
    writeTo(stderr, streams().error, clean + u'\n');
}

void setStandardStreams(Writer output, Writer error) {
    streams() = Streams{std::move(output), std::move(error)};
}

void writeOutput(const QString &text) {
    writeTo(stdout, streams().output, text);
}

Sink setSink(Sink sink) {
    return std::exchange(currentSink(), std::move(sink));
}

void startLogFile(const QString &path, const QString &firstLine) {
    log().file = std::make_unique<LogFile>(path);
    log().problem.clear();
    if (!firstLine.isEmpty())
        toLogFile(firstLine);
}

void stopLogFile() {
    log().file.reset();
    log().problem.clear();
}

QString logFilePath() {
    return log().file ? log().file->path() : QString();
}

QString logFileProblem() {
    return log().problem;
}

} // namespace Console
