#include "app/modal_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

ModalDialog::ModalDialog(QWidget *over)
    : QWidget(over->window())
    , m_card(new QFrame(this))
    , m_title(new QLabel(m_card))
    , m_content(new QVBoxLayout) {
    setObjectName(QStringLiteral("modalDialog"));
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);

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
    m_title->setWordWrap(true);
    m_title->hide();

    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(m_title);
    layout->addLayout(m_content);

    parentWidget()->installEventFilter(this);
    hide();
}

ModalDialog::~ModalDialog() {
    if (!m_dismissed)
        emit dismissed();
}

void ModalDialog::setTitle(const QString &title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

void ModalDialog::open() {
    setGeometry(parentWidget()->rect());
    m_card->adjustSize();
    m_card->setMinimumWidth(qMin(360, width()));
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    if (QWidget *first = m_card->nextInFocusChain(); first && m_card->isAncestorOf(first))
        first->setFocus(Qt::OtherFocusReason);
}

void ModalDialog::dismiss() {
    if (m_dismissed)
        return;
    m_dismissed = true;
    hide();
    emit dismissed();
    deleteLater();
}

ModalDialog *ModalDialog::showMessage(QWidget *over, const QString &title, const QString &text,
                                      const QString &buttonText) {
    auto *dialog = new ModalDialog(over);
    dialog->setTitle(title);
    auto *label = new QLabel(text, dialog->card());
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    dialog->contentLayout()->addWidget(label);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *button = new QPushButton(buttonText, dialog->card());
    button->setObjectName(QStringLiteral("dialogButton"));
    row->addWidget(button);
    dialog->contentLayout()->addLayout(row);
    QObject::connect(button, &QPushButton::clicked, dialog, &ModalDialog::dismiss);
    dialog->open();
    return dialog;
}

bool ModalDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    }
    return QWidget::eventFilter(watched, event);
}

void ModalDialog::mousePressEvent(QMouseEvent *event) {
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    event->accept();
}

void ModalDialog::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}
