#pragma once

#include "base/protocol/answer_order.h"
#include "base/protocol/api_protocol.h"
#include "base/protocol/poll_throttle.h"
#include "helpers/api_rest.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class FreshnessLabel;
class IndicesPanel;
class LevelChart;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

// The full screen of one sound-level meter: its last 1000 readings as a chart coloured by noise
// band, refreshed every 2 seconds unless paused, its last level, its acoustic indices beside the
// chart, its position on a web map, the report of a chosen day, and the chart's readings saved
// as a CSV file.
class SonometroScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SonometroScreen)

public:
    // The screen's form of a reading: the level text and when it was taken.
    struct DeviceData {
        QString data;
        QDateTime time; // local time

        // Type-tests the reading object like the card does, then reads "time".
        static ApiResult<DeviceData> fromJson(const Json &object);
        // Every element in order; the first that fails makes the whole list fail.
        static ApiResult<QList<DeviceData>> listFromJson(const std::vector<Json> &elements);
        // "day/month/year hour:minute:second", day first, out-of-range values carried over as
        // the calendar does (31/4 is 1 May, and a local time the clock skips lands past the
        // gap). Year 0 is 1 BC. Never fails: an unreadable text, or a moment beyond the range
        // of a date-time, writes a console line and gives the current local time.
        static QDateTime parseCustomDate(const QString &text);
        // The same reading, with the reason when the text cannot be read.
        static ApiResult<QDateTime> tryParseCustomDate(const QString &text);
    };

    // One point of the chart.
    struct DataPoint {
        QDateTime time;
        double level = 0;

        // Fails with a format error when the reading's data is not a decimal number.
        static ApiResult<DataPoint> fromDeviceData(const DeviceData &reading);
    };

    static constexpr int kReadingsPerRequest = 1000;
    static constexpr int kRefreshIntervalMs = 2000;
    // The days a report can be asked for, both included.
    static QDate firstReportDay() { return QDate(2020, 1, 1); }
    static QDate lastReportDay() { return QDate(2101, 1, 1); }

    SonometroScreen(const QString &partnumber, const QString &token, QWidget *parent = nullptr);

    const QList<DeviceData> &deviceDataList() const { return _deviceDataList; }
    const QList<DataPoint> &dataPoints() const { return _dataPoints; }
    double lastLevel() const { return _lastLevel; }
    bool isPaused() const { return _isPaused; }
    LevelChart *chart() const { return m_chart; }
    FreshnessLabel *freshness() const { return m_freshness; }

    void getLast();

private:
    void _startTimer();
    void _pauseTimer();
    void namePauseButton();
    void _seleccionarFecha();
    void _launchUrl();
    void exportCsv();
    void applyAnswer(quint64 sequence, const ListResult &answer);
    void redraw();
    void showLimit();
    // The meter's name and place, wherever the screen names the meter.
    void showName();

    const QString m_partnumber;
    const QString m_token;

    QList<DeviceData> _deviceDataList;
    QList<DataPoint> _dataPoints;
    double _lastLevel = 0;
    bool _isPaused = false;
    QPointer<QTimer> _updateTimer;
    std::optional<QDateTime> _fechaSeleccionada;
    PollThrottle m_throttle{QStringLiteral("la gráfica de ") + m_partnumber};
    AnswerOrder m_answers;

    LevelChart *m_chart;
    IndicesPanel *m_indicesPanel;
    QPushButton *m_exportButton;
    QLabel *m_lastLevelLabel;
    FreshnessLabel *m_freshness;
    QToolButton *m_pauseButton;
    QPushButton *m_limitButton = nullptr;
    QPushButton *m_nameButton = nullptr;
    QLabel *m_nameLabel = nullptr;
};
