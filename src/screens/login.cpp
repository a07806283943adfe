#include "screens/login.h"

#include "app/assets.h"
#include "app/modal_dialog.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/status_notifier.h"
#include "base/console.h"
#include "base/protocol/answers.h"
#include "base/protocol/service_status.h"
#include "base/settings.h"
#include "screens/dashboard.h"
#include "widgets/form_style.h"
#include "widgets/link_button.h"
#include "widgets/login_field.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// Both fields are made without a parent. They get one when they are added to the card's layout,
// and from then on the card owns them.
LoginScreen::LoginScreen(QWidget *parent)
    : QWidget(parent)
    , m_userName(new LoginFormsWidgets(QStringLiteral("Username"), false))
    , m_password(new LoginFormsWidgets(QStringLiteral("Passsword"), true)) {
    setObjectName(QStringLiteral("loginScreen"));
    m_userName->setObjectName(QStringLiteral("userNameField"));
    m_password->setObjectName(QStringLiteral("passwordField"));

    // The column also starts without a parent; `makeCentredScroll` puts it into the scrolled
    // content further down.
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("loginColumn"));
    column->setFixedWidth(FormStyle::kColumnWidth);

    auto *logo = new QLabel(column);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(Assets::image(QStringLiteral("assets/Velmora-02.png")));
    logo->setAlignment(Qt::AlignCenter);
    logo->setAccessibleName(QStringLiteral("Logotipo de Velmora"));

    // The fields join the card before its other controls, so that assistive technology reads
    // them in the order they are shown.
    QWidget *card = FormStyle::makeCard(column);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(28, 28, 28, 20);
    cardLayout->setSpacing(16);
    cardLayout->addWidget(m_userName);
    cardLayout->addWidget(m_password);
    // The button is given both fields because its `loginRequested` signal carries the user name
    // and the password to `_login`.
    auto *loginButton = new LoginBoton(m_userName, m_password, card);
    auto *forgotLink = new LinkButton(QStringLiteral("Olvidaste tu contraseña?"), card);
    forgotLink->setObjectName(QStringLiteral("forgotPasswordLink"));
    FormStyle::styleLink(forgotLink, QColor(Qt::blue), FormStyle::velmoraFont(15));
    cardLayout->addWidget(loginButton);
    cardLayout->addWidget(forgotLink, 0, Qt::AlignHCenter);

    auto *signinLink = new LinkButton(QStringLiteral("Registrate"), column);
    signinLink->setObjectName(QStringLiteral("signinLink"));
    QFont quantico(QStringLiteral("Quantico"));
    quantico.setPixelSize(17);
    FormStyle::styleLink(signinLink, QColor(Qt::black), quantico);

    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 24, 0, 24);
    columnLayout->setSpacing(12);
    columnLayout->addWidget(logo);
    columnLayout->addWidget(FormStyle::makeHeading(column));
    columnLayout->addSpacing(8);
    columnLayout->addWidget(card);
    columnLayout->addSpacing(4);
    columnLayout->addWidget(signinLink, 0, Qt::AlignHCenter);

    // Stretches above and below the column keep it centred in a tall window; in a short one the
    // area scrolls.
    QScrollArea *scroll = FormStyle::makeCentredScroll(column, this);
    scroll->setObjectName(QStringLiteral("loginScroll"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Tab follows the reading order.
    setTabOrder(m_userName, m_password);
    // Each call starts from the widget that ended the call before, so the pairs form one chain.
    // Calling them in another order could break the chain.
    setTabOrder(m_password, loginButton);
    setTabOrder(loginButton, forgotLink);
    setTabOrder(forgotLink, signinLink);

    // Enter in either field presses "Acceder".
    for (LoginFormsWidgets *field : {m_userName, m_password})
        connect(field, &QLineEdit::returnPressed, loginButton, &QPushButton::click);
    connect(loginButton, &LoginBoton::loginRequested, this, &LoginScreen::_login);
    connect(forgotLink, &QPushButton::clicked, this, &LoginScreen::_openPasswordChange);
    connect(signinLink, &QPushButton::clicked, this, &LoginScreen::_openSignin);
}

void LoginScreen::setUserName(const QString &userName) {
    m_userName->setText(userName);
}

void LoginScreen::_login(const QString &userName, const QString &password) {
    // Every press sends its own request; nothing blocks a further press meanwhile.
    ApiRest().sendLoginInformation(userName, password, this,
                                   [this](const AccountResult &result) { _onLoginAnswer(result); });
}

void LoginScreen::_onLoginAnswer(const AccountResult &result) {
    if (!result.isOk()) {
        Console::reportUnhandled(result.error().description);
        if (ServiceStatus::isConnectionFailure(result.error()) && _isOnStack()) {
            StatusNotifier::tell(this, StatusNotifier::connectionLostText(),
                                 StatusNotifier::Tone::Error,
                                 StatusNotifier::kConnection.toString());
            return;
        }
        // A service that is down or has moved, or a proxy in the way, is said in the login's
        // dialog: not as a wrong password, and not left unsaid.
        if (const QString sentence = ApiProtocol::windowSentence(result.error());
            !sentence.isEmpty() && _isOnStack())
            ModalDialog::showMessage(this, QStringLiteral("Error de inicio de sesión"), sentence,
                                     QStringLiteral("Aceptar"));
        return;
    }
    // A screen taken off the stack (by a log-out) may still wait for its deletion.
    if (!_isOnStack())
        return;
    if (!result.value()) {
        _onLoginRefused(result.value().refusal);
        return;
    }
    const ApiResult<LoginInfo> info = Answers::loginInfo(*result.value());
    if (!info.isOk()) {
        Console::reportUnhandled(info.error().description);
        return;
    }
    const LoginInfo &login = info.value();
    // The password is not kept beneath the dashboard for the whole session.
    m_password->clear();
    Navigator::of(this)->push(
        new DashBoardScreen(login.token, login.userDeviceData, login.userName, login.name));
}

void LoginScreen::_onLoginRefused(const AccountRefusal &refusal) {
    // Held back after too many failures: the right password would be refused as well, so the
    // user is told to wait, not to check what was typed.
    if (refusal.status == 429) {
        const QString wait =
            refusal.retryAfterSeconds
                ? QStringLiteral("Demasiados intentos fallidos. Espera %1 s antes de volver a "
                                 "intentarlo.")
                      .arg(*refusal.retryAfterSeconds)
                : QStringLiteral("Demasiados intentos fallidos. Espera un momento antes de "
                                 "volver a intentarlo.");
        StatusNotifier::tell(this, wait, StatusNotifier::Tone::Error, QStringLiteral("login"));
        ModalDialog::showMessage(this, QStringLiteral("Error de inicio de sesión"), wait,
                                 QStringLiteral("Aceptar"));
        return;
    }
    QString refused =
        QStringLiteral("Inicio de sesión rechazado: usuario o contraseña incorrectos.");
    if (refusal.status != 401 && refusal.status != 0)
        refused = QStringLiteral("El servicio rechazó el inicio de sesión (%1)%2.")
                      .arg(refusal.status)
                      .arg(refusal.message.isEmpty() ? QString()
                                                     : QStringLiteral(": ") + refusal.message);
    StatusNotifier::tell(this, refused, StatusNotifier::Tone::Error, QStringLiteral("login"));
    ModalDialog::showMessage(this, QStringLiteral("Error de inicio de sesión"),
                             QStringLiteral("Verifique su usuario y contraseña."),
                             QStringLiteral("Aceptar"));
}

void LoginScreen::_openPasswordChange() {
    // The page belongs to the service's own host and is opened over HTTPS like its requests.
    (void)Platform::openUrl(
        AppSettings::current().serviceUrl(QStringLiteral("/change_password_request")));
}

void LoginScreen::_openSignin() {
    // No stack test runs before this slot, so it makes its own null check.
    if (Navigator *navigator = Navigator::of(this))
        navigator->pushNamed(QStringLiteral("signin"));
}

// True at any depth of the stack, not only at the top. The cast is there because `indexOf` takes a
// pointer to a non-const screen, while this method is const.
bool LoginScreen::_isOnStack() const {
    const Navigator *navigator = Navigator::of(this);
    return navigator && navigator->indexOf(const_cast<LoginScreen *>(this)) >= 0;
}
