#include "app/modal_dialog.h"

#include "app/focus.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Marks the widgets that a dialog disabled, so that only those are enabled again.
const char *const kHeldProperty = "velmoraHeldByDialog";
} // namespace

WidgetPresence::WidgetPresence(const QWidget *widget)
    : m_widget(widget)
    , m_window(widget ? widget->window() : nullptr) {}

bool WidgetPresence::isPresent() const {
    return m_widget && m_window && m_widget->window() == m_window;
}

ModalDialog::ModalDialog(QWidget *opener)
    : QWidget(opener->window())
    , m_opener(opener)
    , m_window(opener->window())
    , m_openerPresence(opener)
    , m_card(new QFrame(this))
    , m_title(new QLabel(m_card))
    , m_content(new QVBoxLayout) {
    setObjectName(QStringLiteral("modalDialog"));
    setAttribute(Qt::WA_StyledBackground, false);
    // The barrier is no Tab stop; the card's controls are.
    setFocusPolicy(Qt::NoFocus);

    m_card->setObjectName(QStringLiteral("dialogCard"));
    m_card->setStyleSheet(
        QStringLiteral("#dialogCard { background: white; border-radius: 12px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    m_card->setGraphicsEffect(shadow);

    m_title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSize(titleFont.pointSize() + 5);
    m_title->setFont(titleFont);
    // Titles may name a meter by the user's own text: shown as typed, never as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->hide();

    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(m_title);
    layout->addLayout(m_content);

    m_window->installEventFilter(this);
    watchOpener();
    // A destroyed opener that never left the window first (deleted outright).
    connect(opener, &QObject::destroyed, this, &ModalDialog::checkOpener, Qt::QueuedConnection);
    hide();
}

ModalDialog::~ModalDialog() {
    if (m_dismissed)
        return;
    emit dismissed();
    // Deleted while open (not through dismiss): give the window its input back once this is
    // gone, unless the window is going too.
    if (m_open && m_window) {
        QMetaObject::invokeMethod(
            m_window, [window = m_window] { holdInput(window); }, Qt::QueuedConnection);
    }
}

void ModalDialog::setTitle(const QString &title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

QString ModalDialog::title() const {
    return m_title->text();
}

void ModalDialog::open() {
    if (m_dismissed)
        return;
    m_focusBefore = m_window->focusWidget();
    setGeometry(parentWidget()->rect());
    m_card->adjustSize();
    m_card->setMinimumWidth(qMin(360, width()));
    m_card->adjustSize();
    centreCard();
    show();
    raise();
    m_open = true;

    QAccessibleEvent opened(this, m_alert ? QAccessible::Alert : QAccessible::DialogStart);
    QAccessible::updateAccessibility(&opened);

    // The focus moves into the dialog before the window beneath is held: disabling the focused
    // control first would pass the focus to another control beneath on the way.
    const QList<QWidget *> stops = Focus::tabStops(m_card);
    if (stops.isEmpty())
        setFocus(Qt::OtherFocusReason); // Escape still reaches the dialog
    else
        stops.constFirst()->setFocus(Qt::OtherFocusReason);
    holdInput(m_window);
}

void ModalDialog::dismiss() {
    if (m_dismissed)
        return;
    m_dismissed = true;
    const bool wasOpen = m_open;
    m_open = false;
    if (wasOpen) {
        holdInput(m_window);
        // The focus goes back before the dialog hides, so that hiding it does not pass the
        // focus on to some other control first: to the control that opened it, else to where
        // the user was, else to the first control that can take it.
        const auto canTakeFocus = [this](const QWidget *widget) {
            return widget && widget->window() == m_window && widget->isVisible() &&
                   widget->isEnabled() && !isAncestorOf(widget);
        };
        if (canTakeFocus(m_returnFocus))
            m_returnFocus->setFocus(Qt::OtherFocusReason);
        else if (canTakeFocus(m_focusBefore))
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        else if (QWidget *focus = m_window->focusWidget(); !focus || isAncestorOf(focus))
            focusFirstBeneath();
        hide();
        QAccessibleEvent closed(this, QAccessible::DialogEnd);
        QAccessible::updateAccessibility(&closed);
    } else {
        hide();
    }
    emit dismissed();
    deleteLater();
}

void ModalDialog::focusFirstBeneath() {
    const QList<QWidget *> stops = Focus::tabStops(m_window);
    for (QWidget *stop : stops) {
        if (!isAncestorOf(stop)) {
            stop->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

QDialogButtonBox *ModalDialog::makeButtonRow(QWidget *parent) {
    auto *row = new QDialogButtonBox(parent);
    row->setObjectName(QStringLiteral("dialogButtons"));
    return row;
}

ModalDialog *ModalDialog::showMessage(QWidget *over, const QString &title, const QString &text,
                                      const QString &buttonText) {
    auto *dialog = new ModalDialog(over);
    dialog->setTitle(title);
    dialog->setAlert(true);
    dialog->setAccessibleDescription(text);
    auto *label = new QLabel(text, dialog->card());
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    dialog->contentLayout()->addWidget(label);
    QDialogButtonBox *row = makeButtonRow(dialog->card());
    QPushButton *button = row->addButton(buttonText, QDialogButtonBox::ActionRole);
    button->setObjectName(QStringLiteral("dialogButton"));
    dialog->contentLayout()->addWidget(row);
    dialog->setDefaultButton(button);
    QObject::connect(button, &QPushButton::clicked, dialog, &ModalDialog::dismiss);
    dialog->open();
    return dialog;
}

void ModalDialog::refit() {
    m_card->adjustSize();
    centreCard();
}

void ModalDialog::centreCard() {
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

void ModalDialog::watchOpener() {
    for (const QPointer<QWidget> &watched : std::as_const(m_watched)) {
        if (watched)
            watched->removeEventFilter(this);
    }
    m_watched.clear();
    // The opener leaves the window when it, or any widget between it and the window, is taken
    // out: each of them is watched for a change of parent.
    for (QWidget *widget = m_opener; widget && widget != m_window;
         widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
}

void ModalDialog::checkOpener() {
    if (m_dismissed)
        return;
    if (m_openerPresence.isPresent())
        watchOpener(); // moved within the window: watch its new ancestors
    else
        dismiss();
}

void ModalDialog::holdInput(QWidget *window) {
    // Raising a widget moves it to the end of its parent's children: the last open dialog there
    // is the one on top.
    ModalDialog *top = nullptr;
    const QObjectList children = window->children();
    for (QObject *child : children) {
        if (auto *dialog = qobject_cast<ModalDialog *>(child); dialog && dialog->m_open)
            top = dialog;
    }
    for (QObject *child : children) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isWindow())
            continue;
        const bool held = widget->property(kHeldProperty).toBool();
        if (top && widget != top) {
            // One disabled by the application itself stays as it is, now and afterwards.
            if (!held && !widget->testAttribute(Qt::WA_ForceDisabled)) {
                widget->setProperty(kHeldProperty, true);
                widget->setEnabled(false);
            }
        } else if (held) {
            widget->setProperty(kHeldProperty, QVariant());
            widget->setEnabled(true);
        }
    }
}

bool ModalDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(m_window->rect());
        centreCard();
    } else if (event->type() == QEvent::ParentChange && watched != m_window) {
        checkOpener();
    }
    return QWidget::eventFilter(watched, event);
}

bool ModalDialog::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab go round the card's controls and never leave it.
    const QList<QWidget *> stops = Focus::tabStops(m_card);
    if (stops.isEmpty())
        return true;
    QWidget *current = m_window->focusWidget();
    qsizetype index = -1;
    for (qsizetype i = 0; i < stops.size(); ++i) {
        if (current && (stops.at(i) == current || stops.at(i)->isAncestorOf(current)))
            index = i;
    }
    qsizetype target = 0;
    if (index < 0)
        target = next ? 0 : stops.size() - 1;
    else
        target = (index + (next ? 1 : stops.size() - 1)) % stops.size();
    stops.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ModalDialog::mousePressEvent(QMouseEvent *event) {
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalDialog::keyPressEvent(QKeyEvent *event) {
    // Keys that the focused control left alone end here, and go no further.
    event->accept();
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->isAutoRepeat())
            return;
        if (auto *focused = qobject_cast<QAbstractButton *>(m_window->focusWidget());
            focused && isAncestorOf(focused)) {
            focused->click();
        } else if (m_defaultButton && m_defaultButton->isEnabled()) {
            m_defaultButton->click();
        }
        return;
    default:
        return;
    }
}

void ModalDialog::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}
