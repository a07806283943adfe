/*
 * Hands each line to a replaceable sink or, while none is set, writes it to standard output.
 */
#include "base/console.h"

#include <cstdio>
#include <utility>

namespace Console {
namespace {
Sink &currentSink() {
    static Sink sink;
    return sink;
}
} // namespace

void writeLine(const QString &line) {
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    // Written by its length, so a line that holds a NUL character is not cut there.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void reportUnhandled(const QString &description) {
    writeLine(QStringLiteral("Unhandled error: ") + description);
}

Sink setSink(Sink sink) {
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace Console
