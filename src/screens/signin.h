#pragma once

#include <QDate>
#include <QWidget>

class QPushButton;
class SigninBoton;
class SigninFormsWidgets;
struct SigninForm;

// The registration screen: five fields and a birth date, sent by "Registrarse". An accepted
// registration closes the screen; so does its back arrow.
class SigninScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SigninScreen)

public:
    explicit SigninScreen(QWidget *parent = nullptr);

private:
    void _selectDate();
    void _setChosenDate(QDate date);
    void _refreshBirthButton();
    void _register(const SigninForm &form);
    void _goBack();

    SigninFormsWidgets *m_userName;
    SigninFormsWidgets *m_password;
    SigninFormsWidgets *m_passwordConfirmation;
    SigninFormsWidgets *m_fullName;
    SigninFormsWidgets *m_email;
    QPushButton *m_birthButton;
    SigninBoton *m_signinButton;

    // These three change together, and only when a day is picked.
    QDate m_chosenDate;
    QString m_birthText;
    bool m_dateChosen = false;
};
