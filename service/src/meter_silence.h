#pragma once

#include <QList>
#include <QString>

#include <optional>

// Meters that stop reporting for a while, over and over: the meter `serial` takes no reading
// during the last `length` seconds of every `every`-second cycle, the cycles counted from the
// epoch (second t is silent when t mod every >= every - length). A service setting
// (--silent-meter SERIAL:EVERY:FOR), handed to what computes readings.
struct MeterSilence {
    QString serial;
    int every = 0;
    int length = 0;

    // "SERIAL:EVERY:FOR", the serial being everything before the last two colons; both numbers
    // whole seconds, 0 < FOR < EVERY. Nothing, with `error`, when the text is not that.
    static std::optional<MeterSilence> parse(const QString &text, QString *error = nullptr);

    bool isSilent(qint64 epochSecond) const;
};

class MeterSilences final {
public:
    // Replaces any silence given before for the same meter.
    void set(const MeterSilence &silence);
    bool has(const QString &serial) const;
    bool isEmpty() const { return m_silences.isEmpty(); }

    // Whether the meter takes no reading at `epochSecond`.
    bool isSilent(const QString &serial, qint64 epochSecond) const;
    // The newest second at or before `epochSecond` in which the meter took a reading: the second
    // itself, or during a silence the last second before it began.
    qint64 lastReading(const QString &serial, qint64 epochSecond) const;

private:
    const MeterSilence *find(const QString &serial) const;

    QList<MeterSilence> m_silences;
};
