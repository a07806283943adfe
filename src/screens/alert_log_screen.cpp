/*
 * Shows the alert log as a filterable table and exports it as CSV. The log singleton owns the
 * entries; the table model holds a copy and the timeline rows made from it for the chosen meter,
 * while the view adds a span for each gap row. A new log entry rebuilds the meter list and then
 * the table, in that order, because the table is filtered by the list's current item. A change of
 * meter names rebuilds the list and only repaints the table. Export filters the model's copy, not
 * the rows, and finishes in a callback that may outlive the screen.
 */
#include "screens/alert_log_screen.h"

#include "app/platform.h"
#include "base/alerts/alert_log_csv.h"
#include "base/console.h"
#include "base/records/meter_names.h"
#include "widgets/app_bar.h"
#include "widgets/plain_label.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Takes milliseconds since the epoch and gives the time in the computer's own time zone.
QString timeText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// One decimal with a point whatever the locale: 70 becomes "70.0 dB".
QString decibels(double level) {
    return QString::number(level, 'f', 1) + QStringLiteral(" dB");
}

// "10 s", "1 min", "2 min 5 s".
QString heldText(int seconds) {
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    // Whole minutes and the remainder: 125 gives 2 and 5, so "2 min 5 s"; 120 leaves 0 and the
    // seconds are dropped.
    const QString minutes = QStringLiteral("%1 min").arg(seconds / 60);
    return seconds % 60 ? minutes + QStringLiteral(" %1 s").arg(seconds % 60) : minutes;
}

// Picks the sentence by which ends of the gap are known. The open-ended cases come first, so the
// later ones can read both times. At least one end must be set: without a start, the end is read
// unchecked.
QString gapText(const AlertLog::Row &row) {
    const QString unknown = QStringLiteral(": lo que pasó entonces no se puede conocer");
    if (!row.gapFromMs)
        return QStringLiteral("Nada registrado antes del ") + timeText(*row.gapToMs);
    if (!row.gapToMs)
        return QStringLiteral("Sin vigilancia desde el %1 (ningún medidor con alertas activadas, "
                              "o el cliente cerrado)")
            .arg(timeText(*row.gapFromMs));
    // Here the start is only a moment after which the watch stopped, not the moment it stopped,
    // hence the vaguer wording.
    if (row.endedUnannounced)
        return QStringLiteral("Sin vigilancia desde algo después del %1 (el cliente terminó sin "
                              "cerrar el registro) hasta el %2")
                   .arg(timeText(*row.gapFromMs), timeText(*row.gapToMs)) +
               unknown;
    return QStringLiteral("Sin vigilancia del %1 al %2")
               .arg(timeText(*row.gapFromMs), timeText(*row.gapToMs)) +
           unknown;
}
} // namespace

// The rows of the log as a table; a gap is one text across the row.
class AlertLogModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Rows refer to entries by index, so both are replaced inside one model reset; a view never
    // sees rows that point into an older list. The timeline is built from the member after the
    // move, as the parameter is empty by then.
    void reset(QList<AlertLog::Entry> entries, const QString &serial) {
        beginResetModel();
        m_entries = std::move(entries);
        m_rows = AlertLog::timeline(m_entries, serial);
        endResetModel();
    }
    const QList<AlertLog::Entry> &entries() const { return m_entries; }
    const QList<AlertLog::Row> &rows() const { return m_rows; }

    // A table has no child rows, so a valid parent has none.
    int rowCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : AlertLogScreen::ColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case AlertLogScreen::ReadingTime:
            return QStringLiteral("Hora de la lectura");
        case AlertLogScreen::ServiceTime:
            return QStringLiteral("Reloj del servicio");
        case AlertLogScreen::Meter:
            return QStringLiteral("Medidor");
        case AlertLogScreen::Event:
            return QStringLiteral("Suceso");
        case AlertLogScreen::Level:
            return QStringLiteral("Nivel");
        case AlertLogScreen::Limit:
            return QStringLiteral("Límite");
        default:
            return {};
        }
    }

    // Gap rows are answered completely before any entry is looked up, because only the other rows
    // use their entry index. An invalid index or a row past the end gives an empty value, which
    // cellText() turns into an empty string.
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const AlertLog::Row &row = m_rows[index.row()];
        if (row.kind == AlertLog::Row::Kind::Gap) {
            // Applies to every column, so the grey band does not depend on the span.
            if (role == Qt::BackgroundRole)
                return QColor(0xee, 0xee, 0xee);
            // One text across the row; each of its cells tells it to assistive technology.
            if (role == Qt::AccessibleTextRole ||
                ((role == Qt::DisplayRole || role == Qt::ToolTipRole) && index.column() == 0))
                return gapText(row);
            return {};
        }
        if (role == Qt::DisplayRole)
            return cell(m_entries[row.entry], index.column(), false);
        // Assistive technology hears the meter's name without the marks that isolate it.
        if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
            return cell(m_entries[row.entry], index.column(), true);
        // Only the raising of an alert is coloured; its end keeps the table's normal text colour.
        if (role == Qt::ForegroundRole &&
            m_entries[row.entry].kind == AlertLog::Entry::Kind::Raised)
            return QColor(0x7a, 0x14, 0x11);
        return {};
    }

    // The text of one cell of an event row, for display, tooltip and assistive technology alike;
    // `inWords` changes only the meter column.
    static QString cell(const AlertLog::Entry &entry, int column, bool inWords) {
        switch (column) {
        case AlertLogScreen::ReadingTime:
            // An entry may have no reading time; the cell is then blank, while the service time is
            // there for each entry.
            return entry.readingMs ? timeText(*entry.readingMs) : QString();
        case AlertLogScreen::ServiceTime:
            return timeText(entry.loggedMs);
        case AlertLogScreen::Meter:
            return inWords ? MeterNames::instance().labelOf(entry.serial)
                           : MeterNames::instance().displayLabelOf(entry.serial);
        case AlertLogScreen::Event:
            return entry.kind == AlertLog::Entry::Kind::Raised
                       ? QStringLiteral("Alerta: %1 por encima").arg(heldText(entry.heldSeconds))
                       : QStringLiteral("Fin de la alerta: %1 por debajo")
                             .arg(heldText(entry.heldSeconds));
        case AlertLogScreen::Level:
            return decibels(entry.level);
        case AlertLogScreen::Limit:
            // The period's name follows the limit only when the entry carries a period: a limit of
            // 65 reads "65.0 dB (…)" with one and "65.0 dB" without.
            return entry.period ? decibels(entry.limitDb) + QStringLiteral(" (") +
                                      DayPeriods::nameOf(*entry.period) + u')'
                                : decibels(entry.limitDb);
        default:
            return {};
        }
    }

private:
    // The whole log as of the last reset, not filtered by meter; exportCsv() does its own
    // filtering on it. The rows below index into this list.
    QList<AlertLog::Entry> m_entries;
    QList<AlertLog::Row> m_rows;
};

// Builds the widgets, then connects them, then fills them. The first fill has to come before the
// first refresh, which reads the chosen meter, and refresh() is called outright because
// fillMeters() silences the combo box.
AlertLogScreen::AlertLogScreen(QWidget *parent)
    : QWidget(parent)
    , m_model(new AlertLogModel(this))
    , m_meters(new QComboBox(this))
    , m_count(makePlainLabel(QString(), this))
    , m_problem(makePlainLabel(QString(), this))
    , m_exported(makePlainLabel(QString(), this))
    , m_export(new QPushButton(QStringLiteral("Exportar CSV"), this))
    , m_table(new QTableView(this)) {
    setObjectName(QStringLiteral("alertLogScreen"));
    setAccessibleName(QStringLiteral("Registro de alertas"));
    setAutoFillBackground(true);

    // App bar with the back control of a pushed screen.
    const AppBar appBar = makeAppBar(this, QStringLiteral("Registro de alertas"),
                                     QStringLiteral("Vuelve a la pantalla anterior"));
    appBar.row->addStretch();

    // What the log cannot know is said first.
    auto *note = makePlainLabel(
        QStringLiteral("Las alertas y los fines de alerta que el cliente vio, los más recientes "
                       "primero (se guardan los últimos %1). Una alerta que surgió mientras el "
                       "cliente estaba cerrado, o sin ningún medidor con alertas activadas, no se "
                       "puede conocer: esos tramos se marcan «Sin vigilancia».")
            .arg(QLocale().toString(AlertLog::instance().maxEntries())),
        this);
    note->setObjectName(QStringLiteral("alertLogNote"));
    note->setWordWrap(true);
    m_problem->setObjectName(QStringLiteral("alertLogProblem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #7a1411;"));
    m_exported->setObjectName(QStringLiteral("alertLogExported"));
    m_exported->setWordWrap(true);
    // Takes no room until the first export has a result to tell.
    m_exported->hide();

    auto *meterLabel = new QLabel(QStringLiteral("Medidor:"), this);
    meterLabel->setBuddy(m_meters);
    m_meters->setObjectName(QStringLiteral("alertLogMeter"));
    m_meters->setAccessibleName(QStringLiteral("Medidor"));
    m_meters->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_count->setObjectName(QStringLiteral("alertLogCount"));
    m_export->setObjectName(QStringLiteral("alertLogExport"));
    m_export->setAccessibleName(QStringLiteral("Exportar registro a CSV"));
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(meterLabel);
    filterRow->addWidget(m_meters);
    filterRow->addSpacing(12);
    filterRow->addWidget(m_count);
    filterRow->addStretch();
    filterRow->addWidget(m_export);

    m_table->setObjectName(QStringLiteral("alertLogTable"));
    m_table->setAccessibleName(QStringLiteral("Registro de alertas"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics metrics = m_table->fontMetrics();
    // Wide enough for a time in the format of timeText(), with 24 pixels to spare for the cell's
    // margins.
    const int timeWidth = metrics.horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 24;
    m_table->setColumnWidth(ReadingTime, timeWidth);
    m_table->setColumnWidth(ServiceTime, timeWidth);
    m_table->setColumnWidth(Meter, 300);
    m_table->setColumnWidth(Event, 260);
    m_table->setColumnWidth(Level, 90);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(8);
    body->addWidget(note);
    body->addWidget(m_problem);
    body->addLayout(filterRow);
    body->addWidget(m_exported);
    body->addWidget(m_table, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar.bar);
    layout->addLayout(body, 1);

    // Emitted only when the index really changes, so choosing the meter already shown does not
    // rebuild the table.
    connect(m_meters, &QComboBox::currentIndexChanged, this, &AlertLogScreen::refresh);
    connect(m_export, &QPushButton::clicked, this, &AlertLogScreen::exportCsv);
    // The new entry may belong to a meter not listed yet, so the list is filled first.
    connect(&AlertLog::instance(), &AlertLog::appended, this, [this] {
        fillMeters();
        refresh();
    });
    connect(&AlertLog::instance(), &AlertLog::writeProblemChanged, this,
            &AlertLogScreen::showWriteProblem);
    // The rows stay the same and cells look up names when painted, so a repaint is enough; a model
    // reset would lose the selection.
    connect(&MeterNames::instance(), &MeterNames::changed, this, [this] {
        fillMeters();
        m_table->viewport()->update();
    });
    fillMeters();
    showWriteProblem();
    refresh();
}

// Lists each meter that has an alert in the log once, sorted by name, and keeps the user's choice.
// It emits no change, so a caller whose rows may differ has to call refresh() itself.
void AlertLogScreen::fillMeters() {
    QStringList serials;
    for (const AlertLog::Entry &entry : AlertLog::instance().entries()) {
        // Entries that mark the beginning or end of the watch are left out, as they are not one
        // meter's events.
        if (entry.isAlert() && !serials.contains(entry.serial))
            serials << entry.serial;
    }
    const MeterNames &names = MeterNames::instance();
    // Compared by the plain label, since the display label carries isolating marks that are no
    // part of the name.
    std::sort(serials.begin(), serials.end(), [&names](const QString &a, const QString &b) {
        return QString::localeAwareCompare(names.labelOf(a), names.labelOf(b)) < 0;
    });
    // Must be read before clear(), which discards the current item.
    const QString shown = shownMeter();
    // Clearing and adding items change the current index, and each change would run refresh() on a
    // half-filled list. The blocker lasts to the end of the function, so it covers the restored
    // choice too.
    const QSignalBlocker quiet(m_meters);
    m_meters->clear();
    // The item's data is an empty serial, which stands for no filter both here and in exportCsv().
    m_meters->addItem(QStringLiteral("Todos los medidores"), QString());
    for (const QString &serial : std::as_const(serials)) {
        m_meters->addItem(names.displayLabelOf(serial), serial);
        m_meters->setItemData(m_meters->count() - 1, names.labelOf(serial), Qt::AccessibleTextRole);
    }
    // findData() gives -1 for a serial no longer listed; max() turns that into 0, the item for all
    // meters.
    m_meters->setCurrentIndex(std::max(0, m_meters->findData(shown)));
}

// Goes through the combo box, whose change signal runs refresh(). A serial without alerts in the
// log falls back to all meters.
void AlertLogScreen::showMeter(const QString &serial) {
    m_meters->setCurrentIndex(std::max(0, m_meters->findData(serial)));
}

QString AlertLogScreen::shownMeter() const {
    return m_meters->currentData().toString();
}

// The reference is to the model's own list, whose contents the next refresh() replaces.
const QList<AlertLog::Row> &AlertLogScreen::rows() const {
    return m_model->rows();
}

// For a gap row only column 0 has text; its other columns give an empty string.
QString AlertLogScreen::cellText(int row, int column) const {
    return m_model->data(m_model->index(row, column), Qt::DisplayRole).toString();
}

// Rebuilds the rows from the log for the chosen meter, then the spans, then the count. The spans
// come after the reset because they go by the new row numbers.
void AlertLogScreen::refresh() {
    m_model->reset(AlertLog::instance().entries(), shownMeter());
    // Spans belong to the view and not to the model; an old one left in place could merge the
    // cells of an event row.
    m_table->clearSpans();
    qsizetype events = 0;
    for (qsizetype i = 0; i < m_model->rows().size(); ++i) {
        // The model gives a gap's visible text in column 0 only, so that cell is stretched over
        // the full width. Gaps are not counted: three events and two gaps show "3 sucesos".
        if (m_model->rows()[i].kind == AlertLog::Row::Kind::Gap)
            m_table->setSpan(int(i), 0, 1, ColumnCount);
        else
            ++events;
    }
    // Only exactly one takes the singular; none reads "0 sucesos".
    m_count->setText(events == 1 ? QStringLiteral("1 suceso")
                                 : QStringLiteral("%1 sucesos").arg(QLocale().toString(events)));
}

// Also called from the constructor, since a write may have failed before this screen was opened.
// Once the problem is gone the text is emptied and the label hidden.
void AlertLogScreen::showWriteProblem() {
    const std::optional<QString> problem = AlertLog::instance().writeProblem();
    m_problem->setText(problem ? QStringLiteral("No se pudo guardar el registro en %1 (%2): lo de "
                                                "esta sesión se muestra, pero puede perderse al "
                                                "cerrar el cliente.")
                                     .arg(AlertLog::instance().filePath(), *problem)
                               : QString());
    m_problem->setVisible(problem.has_value());
}

void AlertLogScreen::exportCsv() {
    // What the screen shows at the press: one meter's events or all, with every beginning and
    // end of the watch; oldest first.
    const QString serial = shownMeter();
    // Collected before the dialog opens, so entries logged while the user picks a file do not get
    // into the export.
    QList<AlertLog::Entry> entries;
    for (const AlertLog::Entry &entry : m_model->entries()) {
        // Entries that are not alerts pass whatever the meter, so an export for one meter still
        // shows when nobody was watching.
        if (!entry.isAlert() || serial.isEmpty() || entry.serial == serial)
            entries.append(entry);
    }
    // The dialog's answer may come after the screen is gone. The callback holds its own copy of
    // the entries and still writes the file; only the label is skipped.
    const QPointer<AlertLogScreen> self(this);
    Platform::askSavePath({QStringLiteral("Exportar registro de alertas"),
                           AlertLogCsv::proposedName(QDateTime::currentDateTime()),
                           QStringLiteral("Archivos CSV (*.csv)")},
                          [self, entries](const std::optional<QString> &path) {
                              // No path means the dialog was dismissed: nothing is written, and an
                              // earlier export's message stays.
                              if (!path)
                                  return;
                              const std::optional<QString> problem =
                                  AlertLogCsv::save(*path, entries, [](const QString &meter) {
                                      // Names are looked up while saving, so a rename made during
                                      // the dialog shows in the file, unlike new entries.
                                      return MeterNames::instance().of(meter);
                                  });
                              const QString said =
                                  problem ? QStringLiteral("Error al exportar CSV a ") + *path +
                                                QStringLiteral(": ") + *problem
                                          : QStringLiteral("CSV guardado en: ") + *path;
                              Console::writeLine(said);
                              if (self) {
                                  self->m_exported->setText(said);
                                  self->m_exported->show();
                              }
                          });
}
