#pragma once

#include "base/protocol/answer_order.h"
#include "base/protocol/api_protocol.h"
#include "base/protocol/poll_throttle.h"
#include "helpers/api_rest.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <optional>
#include <vector>

class FreshnessLabel;
class QLabel;
class QPushButton;
class SelectableText;
class QTimer;

// The dashboard's tile for one sound-level meter: its current level, owner and serial number,
// refreshed every second, with a way to its chart screen and to removing it from the account.
class SonometroWidget final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SonometroWidget)

public:
    // The card's form of a reading: it only shows the level text.
    struct DeviceData {
        QString data;

        // Checks the four keys of a reading object ("data", "id", "location", "time") for
        // their JSON types; never looks into the "time" text.
        static ApiResult<DeviceData> fromJson(const Json &object);
        // Every element in order; the first that fails makes the whole list fail.
        static ApiResult<QList<DeviceData>> listFromJson(const std::vector<Json> &elements);
    };

    static constexpr int kRefreshIntervalMs = 1000;
    static constexpr QSize kTileSize{150, 240};
    static constexpr int kTileMargin = 15;
    static constexpr QSize kSize{kTileSize.width() + 2 * kTileMargin,
                                 kTileSize.height() + 2 * kTileMargin};
    static constexpr QStringView kConfirmationWord = u"DELETE";

    // What the card does when made: poll at once and every second, or wait for setPolling().
    enum class Start { Polling, Waiting };

    SonometroWidget(const QString &partnumber, const QString &token, const QString &owner,
                    const QString &userDeviceData, QWidget *parent = nullptr,
                    Start start = Start::Polling);

    QString partnumber() const { return m_partnumber; }
    const QList<DeviceData> &sonometroDataList() const { return m_sonometroDataList; }

    // Polling on: a reading is asked for at once, then every second. Off: nothing is asked for
    // (a card that cannot be seen).
    void setPolling(bool on);
    bool isPolling() const;

    // When the newest reading shown was taken, read from its "time"; nothing before the first
    // reading, after an empty answer, or when the time cannot be read.
    std::optional<QDateTime> newestTime() const { return m_newestTime; }
    bool isStale() const;

signals:
    // A reading was shown: its time (ms since the epoch) and level.
    void readingShown(const QString &partnumber, qint64 timeMs, double level);

private:
    void refresh();
    void applyAnswer(quint64 sequence, const ListResult &answer);
    void redraw();
    void nameForAssistiveTechnology();
    // The name and place the user gave the meter, above the card's text, when it has them.
    void showName();
    void showFreshness(bool stale);
    void openScreen();
    void openRemovalDialog();

    const QString m_partnumber;
    const QString m_token;
    const QString m_owner;
    const QString m_userDeviceData;

    QList<DeviceData> m_sonometroDataList;
    QString m_namedAs; // how the names for assistive technology call the meter
    std::optional<QDateTime> m_newestTime;
    PollThrottle m_throttle;
    AnswerOrder m_answers;

    QTimer *m_timer;
    QLabel *m_name;
    QLabel *m_place;
    SelectableText *m_text;
    FreshnessLabel *m_freshness;
    QPushButton *m_moreButton;
    QPushButton *m_removeButton;
};
