#include "widgets/status_line.h"

#include "app/accessibility.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {
// The alert banner's colours, so that the window speaks of trouble and good news alike.
QString styleFor(std::optional<StatusNotifier::Tone> tone) {
    QString colours = QStringLiteral("background: #e9ecec; color: #1f3b39;");
    if (tone == StatusNotifier::Tone::Error)
        colours = QStringLiteral("background: #fde2e1; color: #7a1411;");
    else if (tone == StatusNotifier::Tone::Success)
        colours = QStringLiteral("background: #e3f4e4; color: #1d5a22;");
    return QStringLiteral("#statusLine { %1 border-top: 1px solid rgba(31, 59, 57, 60); }"
                          "#statusLineText { color: inherit; }")
        .arg(colours);
}
} // namespace

StatusLine::StatusLine(StatusNotifier *notifier, QWidget *parent)
    : QFrame(parent)
    , m_notifier(notifier)
    , m_text(new QLabel(this))
    , m_dismiss(new QPushButton(QStringLiteral("Cerrar"), this))
    , m_alert(new AccessibleAlert(this)) {
    setObjectName(QStringLiteral("statusLine"));
    Accessibility::setRole(this, QAccessible::StatusBar);
    setAccessibleName(QStringLiteral("Línea de estado"));
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::NoFocus);

    m_text->setObjectName(QStringLiteral("statusLineText"));
    // Messages carry what the user typed (a serial number, a path): shown as typed.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setFocusPolicy(Qt::NoFocus);
    m_dismiss->setObjectName(QStringLiteral("statusLineDismiss"));
    m_dismiss->setAccessibleName(QStringLiteral("Cerrar mensaje"));
    // Reached with Tab; a click does not take the focus from where the user was typing.
    m_dismiss->setFocusPolicy(Qt::TabFocus);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 12, 4);
    row->addWidget(m_text, 1);
    row->addWidget(m_dismiss);
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        if (m_notifier)
            m_notifier->dismiss();
    });
    if (m_notifier)
        connect(m_notifier, &StatusNotifier::changed, this, &StatusLine::showCurrent);
    showCurrent();
}

QString StatusLine::message() const {
    return m_text->text();
}

void StatusLine::showCurrent() {
    const std::optional<StatusNotifier::Message> current =
        m_notifier ? m_notifier->current() : std::nullopt;
    const QString text = current ? current->text : QString();
    setStyleSheet(styleFor(current ? std::optional(current->tone) : std::nullopt));
    // The button goes with the message; the focus it had moves on to the screen.
    if (!current && m_dismiss->hasFocus())
        focusNextChild();
    m_dismiss->setVisible(current.has_value());
    if (text == m_text->text())
        return;
    m_text->setText(text);
    // The status bar's text is the message: a change of it is what a screen reader tells.
    m_text->setAccessibleName(text);
    setAccessibleDescription(text);
    if (current && current->tone == StatusNotifier::Tone::Error)
        m_alert->announce(text);
}

void StatusLine::keyPressEvent(QKeyEvent *event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_dismiss->hasFocus() && !event->isAutoRepeat()) {
        m_dismiss->click();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}
