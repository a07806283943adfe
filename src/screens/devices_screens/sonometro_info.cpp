#include "screens/devices_screens/sonometro_info.h"

#include "app/console.h"
#include "app/date_picker.h"
#include "app/meter_limits.h"
#include "app/meter_names.h"
#include "app/platform.h"
#include "app/settings.h"
#include "helpers/api_rest.h"
#include "helpers/devices/noise_indices.h"
#include "helpers/devices/reading.h"
#include "helpers/devices/readings_csv.h"
#include "screens/devices_screens/indices_panel.h"
#include "screens/devices_screens/level_chart.h"
#include "screens/devices_screens/limit_dialog.h"
#include "screens/devices_screens/name_dialog.h"
#include "widgets/app_bar.h"
#include "widgets/freshness_label.h"
#include "widgets/plain_label.h"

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
#include <limits>

namespace {
constexpr qint64 kSecondsPerDay = 24 * 3600;

// The moments a QDateTime (and the service's own clients) can hold: about 273,000 years either
// side of 1970.
constexpr int kMinYear = -271820;
constexpr int kMaxYear = 275759;
// The longest run of local times a clock skips (Samoa skipped a whole day).
constexpr int kLongestGapHours = 48;

ApiError outOfRange(const QString &text) {
    return ApiError{QStringLiteral("\"%1\" is out of range").arg(text)};
}

// One piece of a time text as a decimal integer; leading zeros and a sign are allowed.
// (Hand-written rather than a regular expression: it runs six times per reading.)
ApiResult<qint64> integerPiece(QStringView piece) {
    qsizetype i = 0;
    const bool negative = !piece.isEmpty() && piece[0] == u'-';
    if (!piece.isEmpty() && (piece[0] == u'-' || piece[0] == u'+'))
        ++i;
    if (i == piece.size())
        return ApiError{QStringLiteral("\"%1\" is not an integer").arg(piece)};
    qint64 value = 0;
    bool overflow = false;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return ApiError{QStringLiteral("\"%1\" is not an integer").arg(piece)};
        overflow = overflow || qMulOverflow(value, qint64(10), &value) ||
                   qAddOverflow(value, qint64(c - u'0'), &value);
    }
    if (overflow) // beyond 64 bits: far beyond any moment
        return outOfRange(piece.toString());
    return negative ? -value : value;
}

// Division rounding down, and its remainder, for a positive divisor; neither can overflow.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

qint64 floorMod(qint64 a, qint64 b) {
    return a % b < 0 ? a % b + b : a % b;
}

// The local moment of a day and a time of day. A time that the clock skips when it jumps
// forward carries over past the gap, as calendar arithmetic does: 2:30 on a night the clock
// jumps from 2:00 to 3:00 is 3:30, the moment an hour after 1:30.
QDateTime localMoment(QDate day, int secondOfDay) {
    const QTime time = QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000);
    const QDateTime moment(day, time, Qt::LocalTime);
    if (moment.isValid())
        return moment;
    const QDateTime wallClock(day, time, Qt::UTC);
    for (int hours = 1; hours <= kLongestGapHours; ++hours) {
        const QDateTime earlier = wallClock.addSecs(-3600 * hours);
        const QDateTime before(earlier.date(), earlier.time(), Qt::LocalTime);
        if (before.isValid())
            return before.addSecs(3600 * hours);
    }
    return moment;
}

// The limit in force over a span: one step, or one where each period begins that changes it.
QList<LevelChart::LimitStep> limitSteps(const MeterLimit &limit, const DayPeriods &periods,
                                        qint64 fromMs, qint64 toMs) {
    if (!limit.byPeriod)
        return {{fromMs, limit.limitDb}};
    QList<LevelChart::LimitStep> steps;
    for (const DayPeriods::Change &change : periods.changes(fromMs, toMs)) {
        const double limitDb = limit.limitFor(change.period);
        if (steps.isEmpty() || steps.last().limitDb != limitDb)
            steps.append({change.atMs, limitDb});
    }
    return steps;
}

QString levelText(double limitDb) {
    return QString::number(limitDb, 'f', 1);
}

QList<TimedLevel> timedLevels(const QList<SonometroScreen::DataPoint> &points) {
    QList<TimedLevel> levels;
    levels.reserve(points.size());
    for (const SonometroScreen::DataPoint &point : points)
        levels.append({point.time, point.level});
    return levels;
}
} // namespace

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

ApiResult<QDateTime> SonometroScreen::DeviceData::tryParseCustomDate(const QString &text) {
    // Empty pieces count: two spaces in a row leave an empty time of day.
    const QStringList parts = text.split(u' ');
    if (parts.size() < 2)
        return ApiError{QStringLiteral("\"%1\" has no time of day").arg(text)};
    const QStringList date = parts[0].split(u'/');
    const QStringList time = parts[1].split(u':');
    if (date.size() < 3)
        return ApiError{QStringLiteral("\"%1\" is not a day/month/year date").arg(parts[0])};
    if (time.size() < 3)
        return ApiError{QStringLiteral("\"%1\" is not an hour:minute:second time").arg(parts[1])};

    qint64 values[6];
    const QString pieces[6] = {date[0], date[1], date[2], time[0], time[1], time[2]};
    for (int i = 0; i < 6; ++i) {
        const ApiResult<qint64> value = integerPiece(pieces[i]);
        if (!value.isOk())
            return value.error();
        values[i] = value.value();
    }
    const auto [day, month, year, hour, minute, second] = values;

    // Out-of-range values carry over as calendar arithmetic does: months into years, the time
    // of day into days, and days into months. Years count astronomically, as the proleptic
    // calendar does: year 0 is 1 BC (QDate, which has no year 0, calls it -1). Sums beyond 64
    // bits are out of range.
    qint64 months = 0;
    qint64 seconds = 0;
    qint64 hourSeconds = 0;
    qint64 minuteSeconds = 0;
    if (qMulOverflow(year, qint64(12), &months) || qAddOverflow(months, month - 1, &months) ||
        qMulOverflow(hour, qint64(3600), &hourSeconds) ||
        qMulOverflow(minute, qint64(60), &minuteSeconds) ||
        qAddOverflow(hourSeconds, minuteSeconds, &seconds) ||
        qAddOverflow(seconds, second, &seconds))
        return outOfRange(text);
    const qint64 carriedYear = floorDiv(months, 12);
    const int monthOfYear = int(floorMod(months, 12)) + 1;
    const qint64 extraDays = floorDiv(seconds, kSecondsPerDay);
    const int secondOfDay = int(floorMod(seconds, kSecondsPerDay));
    qint64 days = 0;
    if (carriedYear < std::numeric_limits<int>::min() + 1 ||
        carriedYear > std::numeric_limits<int>::max() || qAddOverflow(day - 1, extraDays, &days))
        return outOfRange(text);
    const int qtYear = int(carriedYear > 0 ? carriedYear : carriedYear - 1);
    const QDate calendarDay = QDate(qtYear, monthOfYear, 1).addDays(days);
    if (!calendarDay.isValid() || calendarDay.year() < kMinYear || calendarDay.year() > kMaxYear)
        return outOfRange(text);
    const QDateTime moment = localMoment(calendarDay, secondOfDay);
    if (!moment.isValid())
        return ApiError{QStringLiteral("\"%1\" is not a valid local time").arg(text)};
    return moment;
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

ApiResult<QUrl> mapSearchUrl(const QUrl &mapService, const QString &location) {
    const QStringList coordinates = location.split(u',');
    if (coordinates.size() < 2)
        return ApiError{QStringLiteral("the location \"%1\" has no longitude").arg(location)};
    const QString &latitude = coordinates[0];
    const QStringList longitudeParts = coordinates[1].split(u'.');
    if (longitudeParts.size() < 2)
        return ApiError{
            QStringLiteral("the longitude \"%1\" has no decimal point").arg(coordinates[1])};
    const QString longitude = longitudeParts[0] + u'.' + longitudeParts[1];

    QUrl url = mapService;
    QString basePath = url.path();
    if (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + QStringLiteral("/maps/search/"));
    // Each coordinate is percent-encoded: a "&", "#" or "=" in the text stays inside the query
    // value instead of adding parameters or a fragment.
    url.setQuery(QStringLiteral("api=1&query=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(latitude)) + u',' +
                     QString::fromLatin1(QUrl::toPercentEncoding(longitude)),
                 QUrl::StrictMode);
    return url;
}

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
    connect(m_limitButton, &QPushButton::clicked, this,
            [this] { openLimitDialog(m_limitButton, m_partnumber); });
    connect(m_nameButton, &QPushButton::clicked, this,
            [this] { openNameDialog(m_nameButton, m_partnumber); });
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
    m_pauseButton->setAccessibleDescription(
        _isPaused ? QStringLiteral("La gráfica está en pausa")
                  : QStringLiteral("La gráfica se actualiza cada 2 segundos"));
}

void SonometroScreen::getLast() {
    // A tick does not wait for an earlier request, up to the throttle's cap; past it, skipped.
    PollThrottle::Slot slot = m_throttle.tryStart();
    if (!slot)
        return;
    const quint64 sequence = ++m_lastSent;
    // The slot goes with the callback, which lives as long as the request.
    ApiRest().getDeviceData(m_token, m_partnumber, kReadingsPerRequest, this,
                            [this, sequence, slot = std::move(slot)](const ListResult &answer) {
                                applyAnswer(sequence, answer);
                            });
}

void SonometroScreen::applyAnswer(quint64 sequence, const ApiResult<std::vector<Json>> &answer) {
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
    if (sequence < m_lastApplied)
        return;
    m_lastApplied = sequence;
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
    if (!limit.alertsOn) {
        m_chart->setLimit({});
        return;
    }
    m_chart->setLimit([limit, periods = MeterLimits::instance().periods()](qint64 from, qint64 to) {
        return limitSteps(limit, periods, from, to);
    });
}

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
    m_nameButton->setAccessibleDescription(
        name.isEmpty()
            ? QStringLiteral("Sin nombre")
            : QStringLiteral("Nombre: ") + (name.name.isEmpty() ? QStringLiteral("—") : name.name) +
                  (name.place.isEmpty() ? QString() : QStringLiteral("; lugar: ") + name.place));
}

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
        ApiRest().generarReporteApi(midnight, self->m_partnumber, self->m_token);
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
        [rows = std::move(rows)](const std::optional<QString> &path) {
            if (path)
                ReadingsCsv::saveAndReport(*path, rows);
        });
}

void SonometroScreen::_launchUrl() {
    ApiRest().getDevicesLastLocation(m_token, m_partnumber, this, [](const ObjectResult &answer) {
        if (!answer.isOk()) {
            Console::reportUnhandled(answer.error().description);
            return;
        }
        const std::optional<Json> &object = answer.value();
        const Json *location = nullptr;
        if (object && object->is_object()) {
            const auto it = object->find("location");
            if (it != object->end() && it->is_string())
                location = &*it;
        }
        if (!location) {
            Console::reportUnhandled(QStringLiteral("the answer holds no \"location\" text"));
            return;
        }
        const ApiResult<QUrl> url =
            mapSearchUrl(AppSettings::current().mapService,
                         QString::fromStdString(location->get<std::string>()));
        if (!url.isOk()) {
            Console::reportUnhandled(url.error().description);
            return;
        }
        if (!Platform::openUrl(url.value()))
            Console::reportUnhandled(QStringLiteral("Could not launch ") + url.value().toString());
    });
}
