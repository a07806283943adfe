#include "app/my_app.h"

#include "app/accessibility.h"
#include "app/alert_notifier.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/proxy_dialog.h"
#include "app/status_notifier.h"
#include "base/console.h"
#include "base/protocol/service_status.h"
#include "screens/dashboard.h"
#include "screens/login.h"
#include "screens/signin.h"
#include "velmora_version.h"
#include "widgets/status_line.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

namespace {
// Serves as both minimum and maximum, which is what stops the user from resizing the window.
constexpr QSize kWindowSize(1300, 800);

// Tries Qt's own translations directory first, then the one beside the executable, and stops at
// the first that loads. On false the translator holds nothing worth installing.
bool loadQtTranslation(QTranslator &translator) {
    const QLocale spanish(QLocale::Spanish);
    const QStringList directories = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
    };
    for (const QString &directory : directories) {
        // The locale's name is appended to "qtbase" after the underscore, which leads to
        // qtbase_es.qm.
        if (translator.load(spanish, QStringLiteral("qtbase"), QStringLiteral("_"), directory))
            return true;
    }
    return false;
}
} // namespace

void setUpApplication(QApplication &app) {
    QCoreApplication::setApplicationName(MyApp::applicationTitle.toString());
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // The desktop entry that names and shows the running window, where the desktop asks.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/velmora-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    // Default-constructed QLocale objects format numbers and dates the Mexican way from here on;
    // the translation lookup names its own locale and does not depend on this.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));
    Accessibility::install();
    Platform::installDesktop();

    // installTranslator takes no ownership, so the application is the parent that keeps the
    // translator alive as long as its texts are needed.
    auto *translator = new QTranslator(&app);
    if (loadQtTranslation(*translator))
        QCoreApplication::installTranslator(translator);
    else
        Console::writeLine(QStringLiteral("Qt's Spanish translation (qtbase_es.qm) was not found; "
                                          "Qt's own texts stay in English."));

    // A missing font is only reported; start-up goes on without it.
    const QStringList missingFonts = Assets::loadFonts();
    if (!missingFonts.isEmpty())
        Console::writeLine(QStringLiteral("Fonts not loaded: ") + missingFonts.join(u", "));
}

void applyWindowSettings(QWidget &window) {
    window.setWindowTitle(QStringLiteral("Velmora Dashboard"));
    window.setMaximumSize(kWindowSize);
    window.setMinimumSize(kWindowSize);
}

MyApp::MyApp(QWidget *parent)
    : QWidget(parent)
    , m_navigator(new Navigator(this))
    , m_status(new StatusNotifier(m_navigator, this)) {
    setObjectName(QStringLiteral("myApp"));
    Accessibility::setRole(this, QAccessible::Window);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_navigator);
    // What the user must know, on every screen, along the foot of the window.
    layout->addWidget(new StatusLine(m_status, this));
    // Alerts go to a banner above the screens where the desktop has no notification area.
    new AlertNotifier(
        [this, layout] {
            auto *banner = new AlertBanner(this);
            layout->insertWidget(0, banner);
            return banner;
        },
        this);

    // A proxy that wants credentials asks for them over this window.
    ProxyDialog::install(this);

    m_navigator->addRoute(QStringLiteral("login"), [] { return new LoginScreen; });
    m_navigator->addRoute(QStringLiteral("signin"), [] { return new SigninScreen; });
    m_navigator->pushNamed(initialRoute.toString());

    connect(&ServiceStatus::instance(), &ServiceStatus::sessionEnded, this, &MyApp::endSession);
}

void MyApp::endSession() {
    // The login screen at the root holds the user name as typed; one made anew has the name
    // the session had.
    if (qobject_cast<LoginScreen *>(m_navigator->widget(0))) {
        m_navigator->popToRoot();
    } else {
        const auto *dashboard = m_navigator->findChild<const DashBoardScreen *>();
        const QString userName = dashboard ? dashboard->userName() : QString();
        auto *login = new LoginScreen;
        login->setUserName(userName);
        m_navigator->replaceAll(login);
    }
    m_status->post({QStringLiteral("Tu sesión ha expirado. Vuelve a iniciar sesión."),
                    StatusNotifier::Tone::Error, QStringLiteral("session")});
}
