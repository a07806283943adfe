#pragma once

#include <QString>

#include <functional>

// The diagnostic console: plain lines on standard output, UTF-8, flushed per line, no prefix.
// Every line, the console's and the log file's, is first rid of secrets (LogSecrets).
namespace Console {

void writeLine(const QString &line);

// An error that nobody awaits ends up here, as "Unhandled error: " and its description.
void reportUnhandled(const QString &description);

// A line for standard error (what the command line got wrong), which the log file gets too.
void writeErrorLine(const QString &line);

// Replaces where lines go (tests capture them); an empty sink restores standard output.
// Returns the previous sink. The log file gets the lines whatever the sink.
using Sink = std::function<void(const QString &line)>;
Sink setSink(Sink sink);

// Where the process's standard output and standard error go: the C streams, unless the platform
// has found a better way (a Windows console attached after start-up: WindowsProcess). Each
// receives the text with its line breaks. An empty writer keeps the C stream.
using Writer = std::function<void(const QString &text)>;
void setStandardStreams(Writer output, Writer error);
// Text for standard output that is not a console line, and not for the log (--help).
void writeOutput(const QString &text);

// From now on every line also goes, time-stamped, to the log file at `path` (LogFile), until
// stopLogFile(). The client starts it at start-up; tests start it on a file of their own.
// `firstLine`, when given, goes to the file only, to mark where this process's lines begin.
void startLogFile(const QString &path, const QString &firstLine = {});
void stopLogFile();
// The file's path, or empty when there is none.
QString logFilePath();
// Why the last line could not be written to the file, or empty. The first line that fails after
// one that did not is said once on the console ("No se pudo escribir …"); the client carries on
// without the file meanwhile and tries again with the next line.
QString logFileProblem();

} // namespace Console
