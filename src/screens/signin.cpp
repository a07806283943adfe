#include "screens/signin.h"

#include "app/accessibility.h"
#include "app/date_picker.h"
#include "app/modal_dialog.h"
#include "app/navigator.h"
#include "app/status_notifier.h"
#include "base/console.h"
#include "base/protocol/json_text.h"
#include "base/protocol/service_status.h"
#include "helpers/api_rest.h"
#include "widgets/form_style.h"
#include "widgets/signin_components.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

namespace {
// The earliest day the picker offers; the latest is the current day, read each time the picker
// opens.
const QDate kFirstBirthDate(1900, 1, 1);
// Black at 54 % opacity until a day is chosen.
const QColor kUnsetLabelColor(0, 0, 0, 138);

// "5/Marzo/1990": day and year without leading zeros, the month by its Spanish name.
QString birthText(QDate date) {
    // Months count from 1 and the table from 0, so March (3) reads entry 2, "Marzo". The date must
    // be valid: an invalid `QDate` has month 0, which would index before the table.
    static const char *const months[] = {"Enero",      "Febrero", "Marzo",     "Abril",
                                         "Mayo",       "Junio",   "Julio",     "Agosto",
                                         "Septiembre", "Octubre", "Noviembre", "Diciembre"};
    return QStringLiteral("%1/%2/%3")
        .arg(date.day())
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year());
}

// Draws the arrow at 48 pixels while the button shows it at 24, which leaves enough detail for a
// display with doubled pixels. The shaft runs from x = 38 to the tip at x = 10, and the two
// strokes of the head meet at that same tip.
QIcon backArrowIcon() {
    QPixmap pixmap(48, 48);
    // A new pixmap has undefined contents, so it must be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(38, 24), QPointF(10, 24));
    painter.drawPolyline(QPolygonF{QPointF(24, 10), QPointF(10, 24), QPointF(24, 38)});
    return QIcon(pixmap);
}

// The picker in the screens' colours: a teal bar with light grey text and teal for the chosen
// day. Qt greys the days out of range.
void stylePicker(ModalDialog *picker) {
    // The calendar is looked up by its object name. If none is found the picker keeps its default
    // look and still works.
    auto *calendar = picker->findChild<QCalendarWidget *>(QStringLiteral("datePickerCalendar"));
    if (!calendar)
        return;
    // Both `%1` marks are filled by the single `arg` call, so the bar and the chosen day share one
    // colour.
    calendar->setStyleSheet(
        QStringLiteral("#qt_calendar_navigationbar { background: %1; }"
                       "#qt_calendar_navigationbar QToolButton { color: #eeeeee;"
                       " background: transparent; }"
                       "QCalendarWidget QAbstractItemView { selection-background-color: %1;"
                       " selection-color: white; }")
            .arg(FormStyle::kTeal.name()));
}
} // namespace

// Builds the widgets from top to bottom, then the tab order, then the connections. The birth
// button and "Registrarse" must both exist before `_refreshBirthButton` runs, because it writes to
// both.
SigninScreen::SigninScreen(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("signinScreen"));
    using Kind = SigninFormsWidgets::InputKind;

    auto *backButton = new QToolButton(this);
    backButton->setObjectName(QStringLiteral("backButton"));
    backButton->setIcon(backArrowIcon());
    backButton->setIconSize(QSize(24, 24));
    backButton->setAutoRaise(true);
    backButton->setCursor(Qt::PointingHandCursor);
    backButton->setAccessibleName(QStringLiteral("Regresar"));
    backButton->setToolTip(QStringLiteral("Regresar"));
    backButton->setAccessibleDescription(QStringLiteral("Vuelve al inicio de sesión"));

    auto *topBar = new QHBoxLayout;
    topBar->setContentsMargins(12, 8, 12, 8);
    topBar->addWidget(backButton);
    topBar->addStretch();

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("signinColumn"));
    column->setFixedWidth(FormStyle::kColumnWidth);
    QWidget *card = FormStyle::makeCard(column);

    // The entries are created in the order they are shown, with the card as parent, so the card's
    // child order matches the reading order. The birth button therefore sits between the full name
    // and the email here too.
    m_userName =
        new SigninFormsWidgets(QStringLiteral("Nombre de usuario"), false, Kind::PersonName, card);
    m_password = new SigninFormsWidgets(QStringLiteral("Contraseña"), true, Kind::PersonName, card);
    m_passwordConfirmation = new SigninFormsWidgets(QStringLiteral("Confirmar Contraseña"), true,
                                                    Kind::PersonName, card);
    m_fullName =
        new SigninFormsWidgets(QStringLiteral("Nombre completo"), false, Kind::PersonName, card);
    m_birthButton = new QPushButton(card);
    m_email = new SigninFormsWidgets(QStringLiteral("Email"), false, Kind::Email, card);
    m_userName->setObjectName(QStringLiteral("userNameField"));
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_passwordConfirmation->setObjectName(QStringLiteral("passwordConfirmationField"));
    m_fullName->setObjectName(QStringLiteral("fullNameField"));
    m_birthButton->setObjectName(QStringLiteral("birthDateButton"));
    m_email->setObjectName(QStringLiteral("emailField"));

    m_birthButton->setFont(FormStyle::velmoraFont(16));
    m_birthButton->setMinimumHeight(44);
    m_birthButton->setCursor(Qt::PointingHandCursor);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(28, 28, 28, 28);
    cardLayout->setSpacing(14);
    // The entries have different pointer types, and a braced list in a range `for` needs a single
    // one, hence the casts to `QWidget *`.
    for (QWidget *entry :
         {static_cast<QWidget *>(m_userName), static_cast<QWidget *>(m_password),
          static_cast<QWidget *>(m_passwordConfirmation), static_cast<QWidget *>(m_fullName),
          static_cast<QWidget *>(m_birthButton), static_cast<QWidget *>(m_email)})
        cardLayout->addWidget(entry);

    // The birth date is not among the widgets passed here; it reaches the button through
    // `setBirth`.
    m_signinButton = new SigninBoton(m_userName, m_password, m_fullName, m_email, column);

    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 8, 0, 24);
    columnLayout->setSpacing(16);
    columnLayout->addWidget(FormStyle::makeHeading(column));
    columnLayout->addWidget(card);
    columnLayout->addWidget(m_signinButton);

    QScrollArea *scroll = FormStyle::makeCentredScroll(column, this);
    scroll->setObjectName(QStringLiteral("signinScroll"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(topBar);
    layout->addWidget(scroll);

    // Gives the birth button its first label and colours, and hands "Registrarse" a birth text
    // that is still empty.
    _refreshBirthButton();

    // Reading order: the back arrow, the card from top to bottom, "Registrarse".
    QWidget *order[] = {backButton, m_userName,    m_password, m_passwordConfirmation,
                        m_fullName, m_birthButton, m_email,    m_signinButton};
    // Starts at 1 because each step links an entry to the one before it: eight widgets make seven
    // links.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Enter in any field of the form presses "Registrarse".
    for (SigninFormsWidgets *field :
         {m_userName, m_password, m_passwordConfirmation, m_fullName, m_email})
        connect(field, &QLineEdit::returnPressed, m_signinButton, &QPushButton::click);
    connect(backButton, &QToolButton::clicked, this, &SigninScreen::_goBack);
    connect(m_birthButton, &QPushButton::clicked, this, &SigninScreen::_selectDate);
    connect(m_signinButton, &SigninBoton::signinRequested, this, &SigninScreen::_register);
}

void SigninScreen::_selectDate() {
    // Read once, so the last allowed day and the initial day agree even if midnight passes between
    // the two uses.
    const QDate today = QDate::currentDate();
    DatePicker::Options options;
    options.first = kFirstBirthDate;
    options.last = today;
    // Reopening the picker starts from the day chosen earlier, not from today.
    options.initial = m_dateChosen ? m_chosenDate : today;
    options.locale = QLocale(QLocale::Spanish, QLocale::Mexico);

    // The day is picked after this method has returned. The guarded pointer turns null if the
    // screen is destroyed first, and the day is then dropped.
    const QPointer<SigninScreen> self(this);
    ModalDialog *picker = DatePicker::open(this, options, [self](QDate day) {
        if (self)
            self->_setChosenDate(day);
    });
    stylePicker(picker);
}

// The refresh comes last because it reads the text and the flag set just above.
void SigninScreen::_setChosenDate(QDate date) {
    m_chosenDate = date;
    m_birthText = birthText(date);
    m_dateChosen = true;
    _refreshBirthButton();
}

// Brings the label, the accessible name, the colours and the text held by "Registrarse" in line
// with the chosen date. Call it after any change to the date's members.
void SigninScreen::_refreshBirthButton() {
    // Without a date the accessible name is left empty, and Qt then uses the button's visible text
    // as its name.
    m_birthButton->setText(m_dateChosen ? m_birthText
                                        : QStringLiteral("Seleccionar Fecha de Nacimiento"));
    // Once a date is chosen the label is the date alone; the name keeps the button's purpose.
    m_birthButton->setAccessibleName(
        m_dateChosen ? QStringLiteral("Fecha de nacimiento: ") + m_birthText : QString());
    // The colour is written out in four parts because `QColor::name()` leaves out the opacity by
    // default. An unset label gives `rgba(0, 0, 0, 138)` and a chosen date `rgba(0, 0, 0, 255)`.
    const QColor label = m_dateChosen ? QColor(Qt::black) : kUnsetLabelColor;
    // The border is always 2 pixels wide and matches the background until focus, so gaining focus
    // changes its colour without moving the text.
    m_birthButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #e6e6e6; color: rgba(%1, %2, %3, %4);"
                       " border: 2px solid #e6e6e6; border-radius: 8px; padding: 0 8px;"
                       " text-align: left; }"
                       "QPushButton:pressed { background: #d6d6d6; border-color: #d6d6d6; }"
                       "QPushButton:focus { border-color: %5; }")
            .arg(label.red())
            .arg(label.green())
            .arg(label.blue())
            .arg(label.alpha())
            .arg(FormStyle::kTeal.name()));
    // Passing the text on each refresh keeps the date that is sent the same as the date that is
    // shown.
    m_signinButton->setBirth(m_birthText);
}

namespace {
// A service that is down or has moved, or a proxy in the way, is said in the registration's
// dialog, as the login does, rather than taken for a name already taken.
void showFailure(SigninScreen *screen, const ApiError &error) {
    // Stays silent when the error has no sentence for a window, when the screen is gone, or when
    // another screen covers it. The null test on `screen` must come before the navigator lookup.
    const QString sentence = ApiProtocol::windowSentence(error);
    Navigator *navigator = screen ? Navigator::of(screen) : nullptr;
    if (sentence.isEmpty() || !navigator || navigator->top() != screen)
        return;
    ModalDialog::showMessage(screen, QStringLiteral("Error de registro"), sentence,
                             QStringLiteral("Aceptar"));
}
} // namespace

namespace {
// What the window says of a registration the service refused, and the text of the dialog. A
// name or e-mail already taken is "Usuario ya registrado"; anything else says what the service
// found wrong, in its words, when it says.
struct SigninRefusal {
    QString dialog;
    QString status;
};

SigninRefusal refusalOf(const AccountRefusal &refusal) {
    const QString words =
        refusal.message.isEmpty() ? QString() : QStringLiteral(": ") + refusal.message;
    if (refusal.status == 409) {
        const bool email = refusal.message.contains(QLatin1String("e-mail"), Qt::CaseInsensitive);
        return {QStringLiteral("Usuario ya registrado"),
                email ? QStringLiteral("Usuario ya registrado: ese e-mail ya tiene una cuenta.")
                      : QStringLiteral("Usuario ya registrado: ese nombre de usuario ya existe.")};
    }
    if (refusal.status == 400)
        return {QStringLiteral("Revise los datos del registro."),
                QStringLiteral("El servicio rechazó los datos del registro") + words + u'.'};
    if (refusal.status == 429 && refusal.retryAfterSeconds)
        return {QStringLiteral("Demasiados intentos. Espera %1 s.").arg(*refusal.retryAfterSeconds),
                QStringLiteral("Demasiados intentos. Espera %1 s antes de volver a intentarlo.")
                    .arg(*refusal.retryAfterSeconds)};
    return {
        QStringLiteral("El servicio rechazó el registro (%1).").arg(refusal.status),
        QStringLiteral("El servicio rechazó el registro (%1)%2.").arg(refusal.status).arg(words)};
}
} // namespace

void SigninScreen::_register(const SigninForm &form) {
    // Two different passwords would open an account with one the user may not know: refused
    // here, and nothing is sent.
    if (m_passwordConfirmation->text() != form.password) {
        const QString refusal = QStringLiteral("Las contraseñas no coinciden: escribe la misma "
                                               "contraseña en «Confirmar Contraseña».");
        StatusNotifier::tell(this, refusal, StatusNotifier::Tone::Error, QStringLiteral("signin"));
        Accessibility::refuseInput(m_passwordConfirmation, refusal);
        return;
    }
    // The console line is written even after the screen has gone, so the answer is not tied to
    // the screen's lifetime; only what touches the screen is guarded.
    const QPointer<SigninScreen> self(this);
    const QString userName = form.userName;
    ApiRest().sendSigninInformation(
        form.userName, form.password, form.fullName, form.birth, form.email, nullptr,
        [self, userName](const AccountResult &result) {
            if (!result.isOk()) {
                Console::reportUnhandled(result.error().description);
                if (self && ServiceStatus::isConnectionFailure(result.error()))
                    StatusNotifier::tell(self, StatusNotifier::connectionLostText(),
                                         StatusNotifier::Tone::Error,
                                         StatusNotifier::kConnection.toString());
                showFailure(self, result.error());
                return;
            }
            Console::writeLine(jsonToText(result.value()));
            Navigator *navigator = self ? Navigator::of(self) : nullptr;
            if (!navigator || navigator->top() != self)
                return; // closed by its back arrow meanwhile
            if (!result.value()) {
                const SigninRefusal refusal = refusalOf(result.value().refusal);
                StatusNotifier::tell(self, refusal.status, StatusNotifier::Tone::Error,
                                     QStringLiteral("signin"));
                ModalDialog::showMessage(self, QStringLiteral("Error de registro"), refusal.dialog,
                                         QStringLiteral("Aceptar"));
                return;
            }
            // The login screen it returns to says the account is there.
            const QPointer<StatusNotifier> status = StatusNotifier::of(self);
            navigator->pop();
            if (status)
                status->post({QStringLiteral("Cuenta creada. Ya puedes iniciar sesión como %1.")
                                  .arg(userName),
                              StatusNotifier::Tone::Success, QStringLiteral("signin")});
        });
}

void SigninScreen::_goBack() {
    // The test for the top makes a second click harmless: once this screen has been popped, it
    // cannot pop the one beneath.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->top() == this)
        navigator->pop();
}
