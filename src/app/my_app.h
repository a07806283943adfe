#pragma once

#include <QWidget>

class QApplication;
class Navigator;
class StatusNotifier;

// Application-wide set-up done once before the first window: the application's name, Spanish
// as the only language (Qt's own texts included, whatever the system language) and the fonts.
void setUpApplication(QApplication &app);

// The window's title and its fixed 1300 x 800 size, set in this order: title, maximum, minimum.
void applyWindowSettings(QWidget &window);

// The root of the user interface: one navigation stack with the routes "login" and "signin",
// starting on "login".
class MyApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyApp)

public:
    static constexpr QStringView applicationTitle = u"Velmora";
    static constexpr QStringView initialRoute = u"login";

    explicit MyApp(QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }
    StatusNotifier *statusNotifier() const { return m_status; }

private:
    // The service no longer takes the session's token: back to the login screen, with the
    // user name kept, saying why.
    void endSession();

    Navigator *m_navigator;
    StatusNotifier *m_status;
};
