#include "screens/devices_screens/sonometro_info.h"

#include "app/date_picker.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/status_notifier.h"
#include "base/alerts/meter_limits.h"
#include "base/console.h"
#include "base/protocol/answers.h"
#include "base/protocol/service_status.h"
#include "base/records/meter_names.h"
#include "base/records/noise_indices.h"
#include "base/records/reading.h"
#include "base/records/readings_csv.h"
#include "base/settings.h"
#include "helpers/api_rest.h"
#include "screens/devices_screens/indices_panel.h"
#include "screens/devices_screens/level_chart.h"
#include "screens/devices_screens/limit_dialog.h"
#include "screens/devices_screens/name_dialog.h"
#include "widgets/app_bar.h"
#include "widgets/freshness_label.h"
#include "widgets/plain_label.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The limit in force over a span: one step, or one where each period begins that changes it.
QList<LevelChart::LimitStep> limitSteps(const MeterLimit &limit, const DayPeriods &periods,
                                        qint64 fromMs, qint64 toMs) {
    if (!limit.byPeriod)
        return {{fromMs, limit.limitDb}};
    QList<LevelChart::LimitStep> steps;
    for (const DayPeriods::Change &change : periods.changes(fromMs, toMs)) {
        const double limitDb = limit.limitFor(change.period);
        // A period with the same limit as the one before adds no step: with 65 by day, 65 in the
        // evening and 55 at night, a span from one day into the next gives steps of 65, 55 and 65.
        if (steps.isEmpty() || steps.last().limitDb != limitDb)
            steps.append({change.atMs, limitDb});
    }
    return steps;
}

// One decimal, with a point whatever the system's language: 65 gives "65.0".
QString levelText(double limitDb) {
    return QString::number(limitDb, 'f', 1);
}

// Keeps the order of the points. The indices and the CSV export both take their rows from here, so
// they work on the same times and levels as the chart.
QList<TimedLevel> timedLevels(const QList<SonometroScreen::DataPoint> &points) {
    QList<TimedLevel> levels;
    levels.reserve(points.size());
    for (const SonometroScreen::DataPoint &point : points)
        levels.append({point.time, point.level});
    return levels;
}
} // namespace

// Fails only on what checkFields refuses. The level stays text here and is read as a number later,
// in fromDeviceData, while a time that cannot be parsed does not fail the reading: parseCustomDate
// puts the present moment in its place.
auto SonometroScreen::DeviceData::fromJson(const Json &object) -> ApiResult<DeviceData> {
    const ApiResult<Reading::Fields> fields = Reading::checkFields(object);
    if (!fields.isOk())
        return fields.error();
    return DeviceData{fields.value().data, parseCustomDate(fields.value().time)};
}

auto SonometroScreen::DeviceData::listFromJson(const std::vector<Json> &elements)
    -> ApiResult<QList<DeviceData>> {
    return Reading::readAll<DeviceData>(elements, &DeviceData::fromJson);
}

// The strict form, which hands the error to the caller; parseCustomDate builds on it and yields a
// moment in either case.
ApiResult<QDateTime> SonometroScreen::DeviceData::tryParseCustomDate(const QString &text) {
    return Reading::parseTime(text);
}

QDateTime SonometroScreen::DeviceData::parseCustomDate(const QString &text) {
    const ApiResult<QDateTime> moment = tryParseCustomDate(text);
    if (moment.isOk())
        return moment.value();
    Console::writeLine(QStringLiteral("Error al parsear la fecha: ") + moment.error().description);
    return QDateTime::currentDateTime();
}

auto SonometroScreen::DataPoint::fromDeviceData(const DeviceData &reading) -> ApiResult<DataPoint> {
    const ApiResult<double> level = Reading::parseLevel(reading.data);
    if (!level.isOk())
        return level.error();
    return DataPoint{reading.time, level.value()};
}

// Order matters in here: the labels and buttons have to exist before showName, showLimit and
// redraw write to them, and the timer starts last, once an answer would find everything in place.
// Showing the name and the limit once by hand is needed because the signals report only later
// changes.
SonometroScreen::SonometroScreen(const QString &partnumber, const QString &token, QWidget *parent)
    : QWidget(parent)
    , m_partnumber(partnumber)
    , m_token(token)
    , m_chart(new LevelChart(this))
    , m_indicesPanel(new IndicesPanel(partnumber, this))
    // Without a parent too: it joins the Tab order after "Generar reporte", where the row puts it.
    , m_exportButton(new QPushButton(QStringLiteral("Exportar CSV")))
    , m_lastLevelLabel(makePlainLabel(QString(), this))
    , m_freshness(new FreshnessLabel(this))
    // Made without a parent, so that it joins the Tab order where the layout puts it: after
    // the app bar and the row of actions, as it is read.
    , m_pauseButton(new QToolButton) {
    setObjectName(QStringLiteral("sonometroScreen"));
    setAutoFillBackground(true);

    // App bar with the back control of a pushed screen.
    const AppBar appBar = makeAppBar(this, QStringLiteral("Gráfica de Nivel Actual"),
                                     QStringLiteral("Vuelve al tablero"));
    // A meter with a name says it beside the title, with its serial number and place.
    m_nameLabel = makePlainLabel(QString(), appBar.bar);
    m_nameLabel->setObjectName(QStringLiteral("meterNameLabel"));
    m_nameLabel->setStyleSheet(QStringLiteral("color: #444;"));
    m_nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    appBar.row->addSpacing(16);
    appBar.row->addWidget(m_nameLabel, 1);

    // Location and report row.
    auto *locationLabel = new QLabel(QStringLiteral("Ver ubicación: "), this);
    auto *locationButton = new QPushButton(QStringLiteral("Ubicacion GPS"), this);
    locationButton->setObjectName(QStringLiteral("locationButton"));
    locationButton->setFlat(true);
    auto *reportButton = new QPushButton(QStringLiteral("Generar reporte"), this);
    reportButton->setObjectName(QStringLiteral("reportButton"));
    reportButton->setFlat(true);
    QPushButton *exportButton = m_exportButton;
    exportButton->setObjectName(QStringLiteral("exportCsvButton"));
    exportButton->setFlat(true);
    // The meter's noise limit and its alerts: what they are now, and a press edits them.
    // Without a parent, so that it joins the Tab order where the row puts it.
    m_limitButton = new QPushButton;
    m_limitButton->setObjectName(QStringLiteral("limitButton"));
    m_limitButton->setFlat(true);
    // What the user calls the meter and where it is.
    m_nameButton = new QPushButton(QStringLiteral("Nombre y lugar"));
    m_nameButton->setObjectName(QStringLiteral("nameButton"));
    m_nameButton->setFlat(true);
    for (QPushButton *button :
         {locationButton, reportButton, exportButton, m_limitButton, m_nameButton}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: #3f51b5; padding: 3px 7px;"
                                             " border: 1px solid transparent; border-radius: 4px; }"
                                             "QPushButton:focus { border-color: #3f51b5; }"));
    }
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(16, 4, 16, 4);
    actions->addWidget(locationLabel);
    actions->addWidget(locationButton);
    actions->addWidget(reportButton);
    actions->addWidget(exportButton);
    actions->addWidget(m_limitButton);
    actions->addWidget(m_nameButton);
    actions->addStretch();
    connect(locationButton, &QPushButton::clicked, this, &SonometroScreen::_launchUrl);
    connect(reportButton, &QPushButton::clicked, this, &SonometroScreen::_seleccionarFecha);
    connect(exportButton, &QPushButton::clicked, this, &SonometroScreen::exportCsv);
    // The button is passed as the opener, so that focus has a place to return to when the dialog
    // closes. What the user saves comes back through the changed signal, not from this call.
    connect(m_limitButton, &QPushButton::clicked, this,
            [this] { openLimitDialog(m_limitButton, m_partnumber); });
    connect(m_nameButton, &QPushButton::clicked, this,
            [this] { openNameDialog(m_nameButton, m_partnumber); });
    // The signal names the meter that changed, and others are passed over. The period times below
    // are shared by all meters, so their signal is taken without that test.
    connect(&MeterLimits::instance(), &MeterLimits::changed, this, [this](const QString &serial) {
        if (serial == m_partnumber)
            showLimit();
    });
    connect(&MeterLimits::instance(), &MeterLimits::periodsChanged, this,
            &SonometroScreen::showLimit);

    // The last level and the pause button sit over the chart's top right corner.
    m_lastLevelLabel->setObjectName(QStringLiteral("lastLevelLabel"));
    m_lastLevelLabel->setStyleSheet(QStringLiteral(
        "background: rgba(255, 255, 255, 210); padding: 2px 6px; font-weight: bold;"));
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_pauseButton->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    m_pauseButton->setIconSize(QSize(24, 24));
    m_pauseButton->setAutoRaise(true);
    connect(m_pauseButton, &QToolButton::clicked, this, &SonometroScreen::_pauseTimer);
    namePauseButton();
    auto *overlay = new QVBoxLayout;
    overlay->setContentsMargins(0, 8, 16, 0);
    overlay->setSpacing(4);
    // How old the newest reading is, when it is stale, sits just left of the last level.
    m_freshness->setStyleSheet(
        QStringLiteral("color: #7a7a7a; background: rgba(255, 255, 255, 210); padding: 2px 6px;"));
    auto *levelRow = new QHBoxLayout;
    levelRow->setSpacing(4);
    levelRow->addStretch();
    levelRow->addWidget(m_freshness);
    levelRow->addWidget(m_lastLevelLabel);
    overlay->addLayout(levelRow);
    auto *pauseRow = new QHBoxLayout;
    pauseRow->addStretch();
    pauseRow->addWidget(m_pauseButton);
    pauseRow->addSpacing(24);
    overlay->addLayout(pauseRow);

    auto *chartArea = new QGridLayout;
    chartArea->setContentsMargins(8, 0, 8, 8);
    chartArea->addWidget(m_chart, 0, 0);
    // Placed in the chart's own cell and aligned to its top right, the overlay takes only the size
    // it needs and leaves the chart the full cell.
    chartArea->addLayout(overlay, 0, 0, Qt::AlignTop | Qt::AlignRight);
    chartArea->addWidget(m_indicesPanel, 0, 1); // fixed width: the chart takes the rest

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar.bar);
    layout->addLayout(actions);
    layout->addLayout(chartArea, 1);

    showName();
    showLimit();
    connect(&MeterNames::instance(), &MeterNames::changed, this, [this](const QString &serial) {
        if (serial == m_partnumber)
            showName();
    });
    redraw();
    // No load on opening: the first readings come with the first tick.
    _startTimer();
}

// Makes a fresh timer each time, so the first request comes a full interval after a start or a
// resume. The old one is deleted first, so that two timers never poll side by side.
void SonometroScreen::_startTimer() {
    delete _updateTimer; // a stopped timer from before a pause
    _updateTimer = new QTimer(this);
    _updateTimer->setObjectName(QStringLiteral("sonometroScreenTimer"));
    _updateTimer->setInterval(kRefreshIntervalMs);
    connect(_updateTimer, &QTimer::timeout, this, [this] {
        if (!_isPaused)
            getLast();
    });
    _updateTimer->start();
}

// Whether the timer is running decides which way the press goes. Pausing does not recall a request
// already sent: its answer is still applied, so the chart can change after the press.
void SonometroScreen::_pauseTimer() {
    if (_updateTimer && _updateTimer->isActive()) {
        _updateTimer->stop();
        _isPaused = true;
    } else {
        _isPaused = false;
        _startTimer();
    }
    namePauseButton();
}

void SonometroScreen::namePauseButton() {
    // The icon is the same either way; its name says what a press does now.
    const QString name = _isPaused ? QStringLiteral("Reanudar actualización")
                                   : QStringLiteral("Pausar actualización");
    m_pauseButton->setAccessibleName(name);
    m_pauseButton->setToolTip(name);
    // The text states the interval in words, so a change to kRefreshIntervalMs has to be made here
    // too.
    m_pauseButton->setAccessibleDescription(
        _isPaused ? QStringLiteral("La gráfica está en pausa")
                  : QStringLiteral("La gráfica se actualiza cada 2 segundos"));
}

void SonometroScreen::getLast() {
    // A tick does not wait for an earlier request, up to the throttle's cap; past it, skipped.
    PollThrottle::Slot slot = m_throttle.tryStart();
    if (!slot)
        return;
    // Numbered before sending, because several requests may be out at once and applyAnswer needs
    // to know which of them an answer belongs to.
    const quint64 sequence = m_answers.next();
    // The slot goes with the callback, which lives as long as the request.
    ApiRest().getDeviceData(m_token, m_partnumber, kReadingsPerRequest, this,
                            [this, sequence, slot = std::move(slot)](const ListResult &answer) {
                                applyAnswer(sequence, answer);
                            });
}

void SonometroScreen::applyAnswer(quint64 sequence, const ListResult &answer) {
    const QString errorLine = QStringLiteral("Error obteniendo datos: ");
    if (!answer.isOk()) {
        Console::writeLine(errorLine + answer.error().description);
        return;
    }
    ApiResult<QList<DeviceData>> readings = DeviceData::listFromJson(answer.value());
    if (!readings.isOk()) {
        Console::writeLine(errorLine + readings.error().description);
        return;
    }
    QList<DataPoint> points;
    points.reserve(readings.value().size());
    for (const DeviceData &reading : readings.value()) {
        ApiResult<DataPoint> point = DataPoint::fromDeviceData(reading);
        if (!point.isOk()) {
            Console::writeLine(errorLine + point.error().description);
            return;
        }
        points.append(point.value());
    }
    if (!m_answers.take(sequence))
        return;
    _deviceDataList = readings.value();
    _dataPoints = std::move(points);
    _lastLevel = _dataPoints.isEmpty() ? 0 : _dataPoints.first().level;
    redraw();
    m_freshness->setNewest(_dataPoints.isEmpty() ? std::nullopt
                                                 : std::optional(_dataPoints.first().time));
}

void SonometroScreen::redraw() {
    m_lastLevelLabel->setText(QStringLiteral("Último nivel: ") + Reading::formatLevel(_lastLevel));
    QList<LevelChart::Sample> samples;
    samples.reserve(_dataPoints.size());
    for (const DataPoint &point : std::as_const(_dataPoints))
        samples.append({point.time.toMSecsSinceEpoch(), point.level});
    m_chart->setSamples(std::move(samples));
    m_indicesPanel->setIndices(NoiseIndices::of(timedLevels(_dataPoints)));
    m_exportButton->setAccessibleDescription(
        _dataPoints.isEmpty()
            ? QStringLiteral("No hay lecturas que exportar")
            : QStringLiteral("Guarda en un archivo CSV las lecturas de la gráfica"));
}

void SonometroScreen::showLimit() {
    const MeterLimit limit = MeterLimits::instance().of(m_partnumber);
    const QString alerts = limit.alertsOn ? QStringLiteral("alertas activadas")
                                          : QStringLiteral("alertas desactivadas");
    m_limitButton->setText(
        limit.byPeriod
            ? QStringLiteral("Límites: día %1 · tarde %2 · noche %3 dB · %4")
                  .arg(levelText(limit.limitDb), levelText(limit.eveningLimitDb),
                       levelText(limit.nightLimitDb), alerts)
            : QStringLiteral("Límite: %1 dB · %2").arg(levelText(limit.limitDb), alerts));
    m_limitButton->setAccessibleDescription(m_limitButton->text());
    // An empty function takes the dashed line off the chart; the limit itself can still be read on
    // the button.
    if (!limit.alertsOn) {
        m_chart->setLimit({});
        return;
    }
    // The function holds copies of the limit and the periods, and the chart calls it again when
    // its span changes. After an edit it would go on giving the old values, which is why both
    // MeterLimits signals lead back here to replace it.
    m_chart->setLimit([limit, periods = MeterLimits::instance().periods()](qint64 from, qint64 to) {
        return limitSteps(limit, periods, from, to);
    });
}

// The visible label shows only what the user has given: with neither name nor place it is empty
// and hidden, and the app bar keeps its title alone. The accessible names and the subjects are set
// either way.
void SonometroScreen::showName() {
    const MeterName name = MeterNames::instance().of(m_partnumber);
    const QString label = MeterNames::label(m_partnumber, name.name);
    QString shown;
    if (!name.isEmpty()) {
        shown = MeterNames::displayLabel(m_partnumber, name.name);
        if (!name.place.isEmpty())
            shown += QStringLiteral(" · ") + MeterNames::isolated(name.place);
    }
    m_nameLabel->setText(shown);
    m_nameLabel->setVisible(!shown.isEmpty());
    m_nameLabel->setAccessibleName(
        name.place.isEmpty() ? label : label + QStringLiteral(", ") + name.place);
    // The title is the same for every meter; the screen's name says which one it shows.
    setAccessibleName(QStringLiteral("Gráfica de Nivel Actual ") + label);
    m_chart->setAccessibleName(QStringLiteral("Gráfica de nivel ") + label);
    m_chart->setSubject(label);
    m_freshness->setSubject(label);
    m_limitButton->setAccessibleName(QStringLiteral("Límite de ruido ") + label);
    m_nameButton->setAccessibleName(QStringLiteral("Nombre y lugar de ") + label);
    // A dash stands for the name when only the place is set, and a missing place is left out:
    // Calle Mayor 3 without a name reads "Nombre: —; lugar: Calle Mayor 3".
    m_nameButton->setAccessibleDescription(
        name.isEmpty()
            ? QStringLiteral("Sin nombre")
            : QStringLiteral("Nombre: ") + (name.name.isEmpty() ? QStringLiteral("—") : name.name) +
                  (name.place.isEmpty() ? QString() : QStringLiteral("; lugar: ") + name.place));
}

namespace {
// What the window says of a report download once it has ended; a cancelled save dialog says
// nothing new.
StatusNotifier::Message reportMessage(const ReportOutcome &outcome) {
    const QString topic = QStringLiteral("report");
    const QString path = QDir::toNativeSeparators(outcome.path);
    switch (outcome.kind) {
    case ReportOutcome::Kind::Saved:
        return {QStringLiteral("Reporte guardado en %1").arg(path), StatusNotifier::Tone::Success,
                topic};
    case ReportOutcome::Kind::Cancelled:
        return {QStringLiteral("Reporte no guardado: no se eligió dónde."),
                StatusNotifier::Tone::Notice, topic};
    case ReportOutcome::Kind::NotSaved:
        return {
            QStringLiteral("No se pudo guardar el reporte en %1: %2.").arg(path, outcome.reason),
            StatusNotifier::Tone::Error, topic};
    case ReportOutcome::Kind::NotFetched:
        break;
    }
    return {QStringLiteral("No se pudo obtener el reporte: %1").arg(outcome.reason),
            StatusNotifier::Tone::Error, topic};
}
} // namespace

void SonometroScreen::_seleccionarFecha() {
    const QDate initial = _fechaSeleccionada.value_or(QDateTime::currentDateTime()).date();
    const QPointer<SonometroScreen> self(this);
    DatePicker::open(this, {firstReportDay(), lastReportDay(), initial}, [self](QDate day) {
        if (!self)
            return;
        const QDateTime midnight(day, QTime(0, 0), Qt::LocalTime);
        self->_fechaSeleccionada = midnight;
        Console::writeLine(QStringLiteral("Fecha seleccionada formateada: ") +
                           day.toString(QStringLiteral("yyyy/MM/dd")));
        // The outcome is told in the window, even once the screen has gone.
        ApiRest().generarReporteApi(midnight, self->m_partnumber, self->m_token,
                                    [status = QPointer<StatusNotifier>(StatusNotifier::of(self))](
                                        const ReportOutcome &outcome) {
                                        if (status)
                                            status->post(reportMessage(outcome));
                                    });
    });
}

void SonometroScreen::exportCsv() {
    // The button stays enabled on an empty chart, in the Tab order where the user expects it;
    // a press says why nothing happens.
    if (_dataPoints.isEmpty()) {
        Console::writeLine(QStringLiteral("No hay lecturas que exportar."));
        return;
    }
    // The rows the chart shows at the press, copied: the answer may come after new readings,
    // or after the screen has gone, and touches nothing of the screen.
    QList<TimedLevel> rows = timedLevels(_dataPoints);
    const QDateTime earliest =
        std::min_element(rows.cbegin(), rows.cend(), [](const TimedLevel &a, const TimedLevel &b) {
            return a.time < b.time;
        })->time;
    // The file's name tells the meter by its serial number and, when it has one, its name.
    const QString name = MeterNames::instance().of(m_partnumber).name;
    Platform::askSavePath(
        {QStringLiteral("Exportar CSV"),
         ReadingsCsv::proposedName(name.isEmpty() ? m_partnumber : m_partnumber + u'_' + name,
                                   earliest),
         QStringLiteral("Archivos CSV (*.csv)")},
        [rows = std::move(rows), status = QPointer<StatusNotifier>(StatusNotifier::of(this))](
            const std::optional<QString> &path) {
            if (!path)
                return;
            const std::optional<QString> problem = ReadingsCsv::saveAndReport(*path, rows);
            if (!status)
                return;
            const QString shown = QDir::toNativeSeparators(*path);
            status->post(problem ? StatusNotifier::Message{QStringLiteral("No se pudo guardar el "
                                                                          "CSV en %1: %2.")
                                                               .arg(shown, *problem),
                                                           StatusNotifier::Tone::Error,
                                                           QStringLiteral("csv")}
                                 : StatusNotifier::Message{
                                       QStringLiteral("CSV guardado en %1").arg(shown),
                                       StatusNotifier::Tone::Success, QStringLiteral("csv")});
        });
}

void SonometroScreen::_launchUrl() {
    // Every failure also reaches the window: the console is nobody's on a desktop.
    ApiRest().getDevicesLastLocation(
        m_token, m_partnumber, this, [this](const ObjectResult &answer) {
            const auto failed = [this](const QString &description, const QString &reason) {
                Console::reportUnhandled(description);
                StatusNotifier::tell(this,
                                     QStringLiteral("No se pudo abrir la ubicación GPS: ") + reason,
                                     StatusNotifier::Tone::Error, QStringLiteral("location"));
            };
            if (!answer.isOk())
                return failed(answer.error().description,
                              ServiceStatus::reasonForUser(answer.error()));
            const ApiResult<QString> location = Answers::location(answer.value());
            if (!location.isOk())
                return failed(
                    location.error().description,
                    QStringLiteral("el servicio no dio una ubicación para este medidor."));
            const ApiResult<QUrl> url =
                Answers::mapSearchUrl(AppSettings::current().mapService, location.value());
            if (!url.isOk())
                return failed(url.error().description,
                              QStringLiteral("la ubicación que dio el servicio no se puede leer."));
            if (!Platform::openUrl(url.value()))
                failed(QStringLiteral("Could not launch ") + url.value().toString(),
                       QStringLiteral("no se pudo abrir el navegador. La dirección es ") +
                           url.value().toString());
        });
}
