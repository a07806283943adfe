#pragma once

#include "base/alerts/alert_log.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class AlertLogModel;

// The alert log as a screen, reached from the dashboard (and from an alert's banner or
// notification): every alert and all-clear the client saw, newest first, with the reading's
// time and the service's clock, the meter, the level and the limit, the stretches when nothing
// was watched, a choice of one meter, and the list saved as a CSV file. It follows the log as
// new events come.
class AlertLogScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertLogScreen)

public:
    explicit AlertLogScreen(QWidget *parent = nullptr);

    // The meter shown; empty for all.
    void showMeter(const QString &serial);
    QString shownMeter() const;
    // The rows shown, newest first.
    const QList<AlertLog::Row> &rows() const;
    // The text of a row's cell as shown.
    QString cellText(int row, int column) const;

    enum Column { ReadingTime, ServiceTime, Meter, Event, Level, Limit, ColumnCount };

private:
    void refresh();
    void fillMeters();
    void showWriteProblem();
    void exportCsv();

    AlertLogModel *m_model;
    QComboBox *m_meters;
    QLabel *m_count;
    QLabel *m_problem;
    QLabel *m_exported;
    QPushButton *m_export;
    QTableView *m_table;
};
