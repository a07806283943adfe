#include "widgets/freshness_label.h"

#include "base/protocol/service_clock.h"
#include "base/records/freshness.h"

#include <QTimer>

FreshnessLabel::FreshnessLabel(QWidget *parent)
    : QLabel(parent)
    , m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("freshnessLabel"));
    setStyleSheet(QStringLiteral("color: #7a7a7a;"));
    setAlignment(Qt::AlignCenter);
    setVisible(false);
    setSubject(QString());
    m_timer->setObjectName(QStringLiteral("freshnessTimer"));
    m_timer->setInterval(kRecheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Nothing to look at while the owner cannot be seen (a card under the meter screen); the
        // first tick after it is shown again catches up.
        if (!parentWidget() || parentWidget()->isVisible())
            recheck();
    });
}

void FreshnessLabel::setSubject(const QString &meter) {
    const QString name = QStringLiteral("Antigüedad de la última lectura");
    setAccessibleName(meter.isEmpty() ? name : name + u' ' + meter);
}

void FreshnessLabel::setNewest(std::optional<QDateTime> newest) {
    m_newest = std::move(newest);
    if (m_newest && m_active && !m_timer->isActive())
        m_timer->start();
    else if (!m_newest)
        m_timer->stop();
    recheck();
}

void FreshnessLabel::setActive(bool on) {
    if (on == m_active)
        return;
    m_active = on;
    if (!on) {
        m_timer->stop();
        return;
    }
    // The first tick catches up, as under the meter screen; the card's own poll, asked at once,
    // usually brings a newer reading before it.
    if (m_newest)
        m_timer->start();
}

void FreshnessLabel::recheck() {
    const std::optional<QString> text =
        m_newest ? Freshness::staleText(*m_newest, ServiceClock::nowMs()) : std::nullopt;
    if (text && *text != QLabel::text()) {
        setText(*text);
        setAccessibleDescription(*text);
    }
    const bool stale = text.has_value();
    setVisible(stale);
    // Signals only a change of state, and stores it first so that a slot asking isStale() gets the
    // new answer.
    if (stale != m_stale) {
        m_stale = stale;
        emit staleChanged(stale);
    }
}
