#pragma once

#include <QString>

#include <functional>

// The diagnostic console: plain lines on standard output, UTF-8, flushed per line, no prefix.
namespace Console {

void writeLine(const QString &line);

// An error that nobody awaits ends up here, as "Unhandled error: " and its description.
void reportUnhandled(const QString &description);

// Replaces where lines go (tests capture them); an empty sink restores standard output.
// Returns the previous sink.
using Sink = std::function<void(const QString &line)>;
Sink setSink(Sink sink);

} // namespace Console
