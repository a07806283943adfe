// Accounts: registration and its limits, login and its throttle, tokens, the password-change page.
#include "service_test_case.h"

#include "credentials.h"
#include "demo_seed.h"
#include "login_throttle.h"

#include <QElapsedTimer>
// Drives the account rules from the outside, partly through the ApiRest client and partly through
// raw HTTP requests, and looks into the store where an answer alone would not prove enough. A test
// whose name also exists with _data runs once for each row that function adds. Accounts are
// created under names of their own, so one test's registration does not collide with another's.
// The throttle tests send their guesses to a second service on the same store, which keeps the
// main service's login usable as a check afterwards. A test that moves the shared clock has to put
// it back, because sessions expire by it.
class TestServiceAccounts : public ServiceTestCase {
    Q_OBJECT

private slots:
    void signinAndLogin();
    void signinRefusals_data();
    void signinRefusals();
    void loginRefusals_data();
    void loginRefusals();
    void expiredToken();
    void passwordChange();
    void registrationLimits_data();
    void registrationLimits();
    void emailIsNeverAnotherUserName();
    void loginThrottle();
    void passwordPageThrottle();
};

// Registers once, then logs in under the user name, the e-mail address and the address in another
// case, which must all lead to the same account.
void TestServiceAccounts::signinAndLogin() {
    const auto created = await<AccountResult>([](auto done) {
        ApiRest().sendSigninInformation(QStringLiteral("ana"), QStringLiteral("secreto"),
                                        QStringLiteral("Ana Peña"), QStringLiteral("5/Marzo/1990"),
                                        QStringLiteral("ana@example.org"), nullptr, done);
    });
    QVERIFY(created && created->isOk());
    // An ok result may still hold no value, which is how a refusal arrives in signinRefusals(), so
    // isOk() alone would not prove that the account was created.
    QVERIFY(created->value().has_value());

    for (const QString &user : {QStringLiteral("ana"), QStringLiteral("ana@example.org"),
                                QStringLiteral("ANA@example.org")}) {
        const auto result = await<AccountResult>(
            [&](auto done) { ApiRest().sendLoginInformation(user, "secreto", nullptr, done); });
        // The order of the three checks matters: the wait may give nothing, the result may be an
        // error, and an ok result may be empty. Only after all three may the next line dereference
        // the value.
        QVERIFY(result && result->isOk() && result->value());
        const Json &answer = *result->value();
        QVERIFY(answer["token"].is_string());
        QCOMPARE(answer["token"].get<std::string>().size(), 64u); // 256 bits, hex
        QVERIFY(answer["userDeviceData"].is_string());
        QVERIFY(!answer["userDeviceData"].get<std::string>().empty());
        QCOMPARE(jtext(answer["userName"]), jtext("ana"));
        QCOMPARE(jtext(answer["name"]), jtext("Ana Peña"));
        QVERIFY(answer["id"].is_number_integer());
    }
    // Each login opens a session of its own.
    QVERIFY(login("ana", "secreto").token != login("ana", "secreto").token);
}

// The first two rows clash with the seeded demo account in one field while the other is free. The
// last three leave one field empty each, with the others filled in, so a refusal can only come
// from that field.
void TestServiceAccounts::signinRefusals_data() {
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("email");

    QTest::newRow("user name taken") << "demo"
                                     << "x"
                                     << "other@example.org";
    QTest::newRow("e-mail taken") << "other"
                                  << "x"
                                  << "DEMO@velmora.example";
    QTest::newRow("empty user name") << ""
                                     << "x"
                                     << "e1@example.org";
    QTest::newRow("empty password") << "u1"
                                    << ""
                                    << "e2@example.org";
    QTest::newRow("empty e-mail") << "u2"
                                  << "x"
                                  << "";
}

// Sends the same registration twice: raw, to see the status and the error object, and through the
// client, to see what a caller of ApiRest gets for it.
void TestServiceAccounts::signinRefusals() {
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QString, email);
    const Json body = {{"username", userName.toStdString()},
                       {"password", password.toStdString()},
                       {"name", "N"},
                       {"birth", ""},
                       {"email", email.toStdString()}};
    const Exchange answer = post("/api/signin", QByteArray::fromStdString(body.dump()));
    // Only the class of the status is checked, because the rows are refused for different reasons:
    // emailIsNeverAnotherUserName() shows 409 for a taken address and 400 for a malformed name.
    QVERIFY(answer.status >= 400);
    QVERIFY(answer.isErrorObject());

    const auto result = await<AccountResult>([&](auto done) {
        ApiRest().sendSigninInformation(userName, password, "N", "", email, nullptr, done);
    });
    // A refusal by the service is not an error to the client: the call succeeds and carries no
    // account.
    QVERIFY(result && result->isOk());
    QVERIFY(!result->value().has_value());
}

// The unknown user comes with demo's real password and the known user with a wrong one, so each of
// these rows has a single thing wrong with it.
void TestServiceAccounts::loginRefusals_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "demo"
                                    << "nope";
    QTest::newRow("unknown user") << "nobody" << kDemoPassword;
    QTest::newRow("empty") << ""
                           << "";
}

// The three rows must look alike to the caller, an ok result without a value, so the client's
// answer does not say whether the user or the password was wrong.
void TestServiceAccounts::loginRefusals() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    const auto result = await<AccountResult>(
        [&](auto done) { ApiRest().sendLoginInformation(user, password, nullptr, done); });
    QVERIFY(result && result->isOk());
    QVERIFY(!result->value().has_value());
}

// Walks the shared clock over the end of a session's 12 hours. The request bytes stay the same
// throughout, so only the clock can change the outcome.
void TestServiceAccounts::expiredToken() {
    const Session session = login("demo", kDemoPassword);
    const Json body = {{"userDeviceData", session.userDeviceData.toStdString()}};
    const QByteArray bytes = QByteArray::fromStdString(body.dump());

    // 43199 seconds after the login, the last second in which the token works. The accepted
    // request does not prolong the session: one second later, at 43200, the same token gets 401.
    m_now = m_now.addSecs(12 * 3600 - 1);
    QCOMPARE(post("/list_devices", bytes, session.token).status, 200);
    m_now = m_now.addSecs(1);
    const Exchange expired = post("/list_devices", bytes, session.token);
    QCOMPARE(expired.status, 401);
    QVERIFY(expired.isErrorObject());
    // Gone for good, even if the clock were to go back.
    m_now = m_now.addSecs(-3600);
    // The clock now stands 11 hours after the login, inside the token's life again. A 401 here
    // means the expired session was really ended, not merely compared with the current time on
    // each request.
    QCOMPARE(post("/list_devices", bytes, session.token).status, 401);

    // Demo's own session has expired with the rest.
    resetClock();
    // Has to come after resetClock(), so that the new session's 12 hours are counted from the
    // restored time and not from the shifted one.
    m_demo = login(DemoSeed::kUserName, kDemoPassword);
}

// Follows the page from its empty form through two refusals to a successful change, then checks
// what the change did to the open session and to both passwords.
void TestServiceAccounts::passwordChange() {
    const Exchange page = send("GET", "/change_password_request", {}, {});
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/html"));
    // These are the names the form lambda below posts, so the page and the handler have to agree
    // on them. The name doubles as the failure message and tells which field is missing.
    for (const char *field :
         {"name=\"user\"", "name=\"current_password\"", "name=\"new_password\""})
        QVERIFY2(page.body.contains(field), field);

    // The account's password is "pw-" followed by its user name; the change below and the final
    // logins rely on that.
    const Session ana = newAccount("changer");
    // Encoded as a browser does: '+' and '&' escaped, spaces as '+'.
    const auto form = [](const QString &user, const QString &current, const QString &next) {
        // Spaces are exempted from percent-encoding and turned into '+' afterwards. The order
        // matters: a literal '+' is already %2B by then, so a remaining '+' can only mean a space.
        // "nueva contraseña+&=" becomes "nueva+contrase%C3%B1a%2B%26%3D".
        const auto encode = [](const QString &value) {
            return QUrl::toPercentEncoding(value, " ").replace(' ', '+');
        };
        return "user=" + encode(user) + "&current_password=" + encode(current) +
               "&new_password=" + encode(next);
    };
    const QByteArray formType = "application/x-www-form-urlencoded";

    // An unknown user and a wrong password read exactly the same.
    const Exchange unknown =
        send("POST", "/change_password_request", form("<b>nobody</b>", "x", "y"), formType);
    // Here the user exists and only the current password is wrong, the counterpart of the unknown
    // user above.
    const Exchange wrong =
        send("POST", "/change_password_request", form(ana.userName, "wrong", "y"), formType);
    QVERIFY(unknown.status >= 400);
    QCOMPARE(wrong.status, unknown.status);
    // Identical bodies keep the page from revealing which user names exist. A page that repeated
    // the submitted name would fail here too, as the two names differ.
    QCOMPARE(wrong.body, unknown.body);
    // The submitted name is markup; coming back unescaped, it would be rendered by the browser as
    // part of the page.
    QVERIFY(!unknown.body.contains("<b>nobody</b>"));

    // Holds a space, a two-byte letter and the three characters with a meaning in form data. A
    // decoding slip would store a different password, and the last login, which does not go
    // through the form, would then fail.
    const QString next = QStringLiteral("nueva contraseña+&=");
    const Exchange changed = send("POST", "/change_password_request",
                                  form(ana.userName, "pw-" + ana.userName, next), formType);
    QCOMPARE(changed.status, 200);
    QVERIFY(changed.body != wrong.body);

    // The old sessions end; the new password logs in, the old one no longer does.
    const Json body = {{"userDeviceData", ana.userDeviceData.toStdString()}};
    // The token was issued before the change and its 12 hours are not over, so the 401 comes from
    // the change of password.
    QCOMPARE(post("/list_devices", QByteArray::fromStdString(body.dump()), ana.token).status, 401);
    QVERIFY(login(ana.userName, "pw-" + ana.userName).token.isEmpty());
    QVERIFY(!login(ana.userName, next).token.isEmpty());
}

// Most limits are tested as a pair, the largest value accepted and the first one refused, with the
// other fields kept valid. Each row has an address of its own, because accepted rows really create
// accounts and a repeated address would be refused for the wrong reason.
void TestServiceAccounts::registrationLimits_data() {
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("status");

    // The character lies outside the basic plane, so QString::size() counts it twice. 64 of them
    // are 128 units and still accepted, 65 are refused: the limit counts characters, not UTF-16
    // units.
    const QString speaker = QString::fromUcs4(U"\U0001F50A"); // one character, two UTF-16 units
    const QString domain = QStringLiteral("@example.org");
    // Fills the part before the "@" so that the whole address has the given length: for 254 that
    // is 242 fill characters plus the 12 of "@example.org".
    const auto email = [&](int length, char fill) {
        return QString(length - domain.size(), QLatin1Char(fill)) + domain;
    };
    // Used to show that the password limit counts bytes: 512 of them make 1024 bytes and pass,
    // while one "x" more makes 1025 bytes in only 513 characters and is refused.
    const QString enye = QStringLiteral("ñ"); // two bytes in UTF-8

    QTest::newRow("user name of 64") << QString(64, 'a') << "l1@example.org"
                                     << "pw"
                                     << "N" << QString() << 200;
    QTest::newRow("user name of 65") << QString(65, 'b') << "l2@example.org"
                                     << "pw"
                                     << "N" << QString() << 400;
    // Far above the limit rather than one past it; together with the size check in
    // registrationLimits() it shows that the refusal does not send the name back.
    QTest::newRow("user name of a million") << QString(1'000'000, 'c') << "l3@example.org"
                                            << "pw"
                                            << "N" << QString() << 400;
    QTest::newRow("64 characters beyond 16 bits") << speaker.repeated(64) << "l4@example.org"
                                                  << "pw"
                                                  << "N" << QString() << 200;
    QTest::newRow("65 characters beyond 16 bits") << speaker.repeated(65) << "l5@example.org"
                                                  << "pw"
                                                  << "N" << QString() << 400;
    // A user name in the form of an address could be confused with somebody's e-mail at login;
    // emailIsNeverAnotherUserName() looks at that side of the rule.
    QTest::newRow("user name with @") << "someone@example.org"
                                      << "l6@example.org"
                                      << "pw"
                                      << "N" << QString() << 400;
    QTest::newRow("leading space") << " lead"
                                   << "l7@example.org"
                                   << "pw"
                                   << "N" << QString() << 400;
    QTest::newRow("trailing space") << "trail "
                                    << "l8@example.org"
                                    << "pw"
                                    << "N" << QString() << 400;
    // Spaces are refused only at the ends of a user name; one between words is part of it, as is a
    // letter outside ASCII.
    QTest::newRow("inner space") << "Ana María"
                                 << "l9@example.org"
                                 << "pw"
                                 << "N" << QString() << 200;
    // The tab stands inside the name, so this refusal cannot be put down to the rule about leading
    // and trailing space.
    QTest::newRow("control character") << "tab\tbed"
                                       << "l10@example.org"
                                       << "pw"
                                       << "N" << QString() << 400;
    QTest::newRow("e-mail of 254") << "mail254" << email(254, 'd') << "pw"
                                   << "N" << QString() << 200;
    QTest::newRow("e-mail of 255") << "mail255" << email(255, 'e') << "pw"
                                   << "N" << QString() << 400;
    QTest::newRow("e-mail with two @") << "twoats"
                                       << "a@b@example.org"
                                       << "pw"
                                       << "N" << QString() << 400;
    QTest::newRow("e-mail without @") << "noat"
                                      << "example.org"
                                      << "pw"
                                      << "N" << QString() << 400;
    QTest::newRow("name of 128") << "name128"
                                 << "l11@example.org"
                                 << "pw" << QString(128, 'n') << QString() << 200;
    QTest::newRow("name of 129") << "name129"
                                 << "l12@example.org"
                                 << "pw" << QString(129, 'n') << QString() << 400;
    QTest::newRow("password of 1024 bytes")
        << "pw1024"
        << "l13@example.org" << enye.repeated(512) << "N" << QString() << 200;
    QTest::newRow("password of 1025 bytes") << "pw1025"
                                            << "l14@example.org" << enye.repeated(512) + "x"
                                            << "N" << QString() << 400;
    // Thirty-two ones are no date and still pass: the birth is limited in length, not checked for
    // its form.
    QTest::newRow("birth of 32") << "birth32"
                                 << "l15@example.org"
                                 << "pw"
                                 << "N" << QString(32, '1') << 200;
    QTest::newRow("birth of 33") << "birth33"
                                 << "l16@example.org"
                                 << "pw"
                                 << "N" << QString(33, '1') << 400;
}

// Posts the row as raw JSON and compares the exact status, then checks the store after a refusal
// or the new account after a success.
void TestServiceAccounts::registrationLimits() {
    QFETCH(QString, userName);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, name);
    QFETCH(QString, birth);
    QFETCH(int, status);

    const Exchange answer = post("/api/signin", signinBody(userName, email, password, name, birth));
    QCOMPARE(answer.status, status);
    if (status != 200) {
        // The body is cut to 200 bytes for the failure message, so an answer that did echo the
        // million-character name would not flood the log.
        QVERIFY2(answer.isErrorObject(), answer.body.left(200).constData());
        // Refused means not stored, and not echoed either.
        QCOMPARE(m_store.available(userName, email), Store::NewAccount::Created);
        // A short limit on the size is enough to catch an answer that quotes the million-character
        // name.
        QVERIFY(answer.body.size() < 200);
        return;
    }
    // Comparing the whole name shows that one exactly at the limit is not shortened; the login
    // then shows that the account works with the password as sent.
    QCOMPARE(jtext(answer.json()["userName"]), jtext(userName.toStdString()));
    QVERIFY(!login(userName, password).token.isEmpty());
}

// Login takes a user name or an address in the same field, so one string must never lead to two
// accounts. The first half checks this at registration, the second half with a stored account that
// breaks the present rule.
void TestServiceAccounts::emailIsNeverAnotherUserName() {
    QCOMPARE(post("/api/signin", signinBody("holder", "shared@example.org", "pw-holder")).status,
             200);
    // Another account cannot take that address as its user name, nor the address in other case.
    const Exchange asUserName =
        post("/api/signin", signinBody("shared@example.org", "taker@example.org", "pw-taker"));
    // 400 and not 409: the name is refused for its form, the "@" in it, before it matters that the
    // address is taken.
    QCOMPARE(asUserName.status, 400);
    QVERIFY(asUserName.isErrorObject());
    const Exchange otherCase =
        post("/api/signin", signinBody("taker", "SHARED@Example.ORG", "pw-taker"));
    // 409, since the address is well formed but belongs to holder; the comparison ignores case.
    QCOMPARE(otherCase.status, 409);
    QVERIFY(otherCase.isErrorObject());
    QCOMPARE(login("SHARED@example.org", "pw-holder").userName, QStringLiteral("holder"));

    // An account stored before user names lost their "@" no longer stands in for the address.
    Account legacy;
    // The account goes straight into the store because /api/signin would refuse this user name.
    // Its e-mail is a different address, so the name and the address can be told apart below.
    legacy.userName = QStringLiteral("old@example.org");
    legacy.email = QStringLiteral("legacy-owner@example.org");
    legacy.name = QStringLiteral("Legacy");
    legacy.deviceKey = QStringLiteral("legacy-key");
    qint64 id = 0;
    QCOMPARE(m_store.createAccount(legacy, {}, Credentials::hashPassword("pw-legacy"), &id),
             Store::NewAccount::Created);
    // The address equals the legacy user name except for case and is accepted all the same: a user
    // name with "@" does not reserve the address for its owner.
    QCOMPARE(post("/api/signin", signinBody("mailer", "OLD@example.org", "pw-mailer")).status, 200);
    // The typed text is exactly the legacy user name, yet it leads to mailer, whose address it is.
    QCOMPARE(login("old@example.org", "pw-mailer").userName, QStringLiteral("mailer"));
    // The legacy password is refused under that text, so there is no second try by user name when
    // the password does not fit the address's owner.
    QVERIFY(login("old@example.org", "pw-legacy").token.isEmpty());
    // The password page reads the address the same way.
    const Exchange changed =
        send("POST", "/change_password_request",
             "user=old%40example.org&current_password=pw-mailer&new_password=pw-new",
             "application/x-www-form-urlencoded");
    QCOMPARE(changed.status, 200);
    QCOMPARE(login("mailer", "pw-new").userName, QStringLiteral("mailer"));
    // The legacy account is not locked out; it is still reached through its own e-mail address.
    QVERIFY(!login("legacy-owner@example.org", "pw-legacy").token.isEmpty());
}

// Checks both limits, per account and per sending address, on a side service whose clock is moved
// through side.now.
void TestServiceAccounts::loginThrottle() {
    const Session ana = newAccount("guessed");
    const QString right = QStringLiteral("pw-") + ana.userName;
    SideService side(m_store, m_tls, m_now);
    const auto attempt = [&](const QString &user, const QString &password) {
        const Json body = {{"username_or_email", user.toStdString()},
                           {"password", password.toStdString()}};
        return sendTo(side.server.port(), "POST", "/api/login",
                      QByteArray::fromStdString(body.dump()));
    };

    // The last of these attempts still gets 401, so the limit is the number of failures let
    // through, and the next attempt is the first to get 429. The clock stands still meanwhile.
    for (int i = 0; i < LoginThrottle::kPerAccount.limit; ++i)
        QCOMPARE(attempt(ana.userName, QStringLiteral("wrong")).status, 401);
    // Used up: even the right password waits, under the e-mail address as well.
    for (const QString &user : {ana.userName, ana.userName + QStringLiteral("@example.org")}) {
        // The user name and the address are two spellings of one account and share its count;
        // otherwise switching between them would double the guesses.
        const Exchange refused = attempt(user, right);
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.isErrorObject());
        // No time has passed since the failures, so the full wait of 60 seconds is announced.
        QCOMPARE(refused.retryAfter, QByteArray("60"));
    }
    {
        // Refused before any hashing: answered at once with every worker held.
        const auto held = holdWorkers(side.workers);
        // A refusal that needed a worker would hang while they are held. The inner block ends the
        // hold, as the logins further down need the workers again. Five seconds is a loose bound
        // that allows for a slow machine.
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(attempt(ana.userName, QStringLiteral("wrong")).status, 429);
        QVERIFY(elapsed.elapsed() < 5000);
    }
    side.now = side.now.addSecs(45);
    // 45 of the 60 seconds are over, so 15 remain. The attempts refused in the meantime did not
    // start the wait anew.
    QCOMPARE(attempt(ana.userName, right).retryAfter, QByteArray("15"));
    side.now = side.now.addSecs(15);
    // Exactly 60 seconds after the failures the account is open again, although it was tried and
    // refused at second 45.
    QCOMPARE(attempt(ana.userName, right).status, 200);
    // A right password forgives the account's failures.
    QCOMPARE(attempt(ana.userName, QStringLiteral("wrong")).status, 401);
    // Had the earlier failures still counted, the single wrong password just before would have
    // closed the account again.
    QCOMPARE(attempt(ana.userName, right).status, 200);

    // One address guessing across many names is held too.
    side.now = side.now.addSecs(61);
    // The 61 seconds just added let the earlier failures lapse, so the address starts with a clean
    // count. Each attempt uses a new name, which keeps every one of them below the per-account
    // limit and leaves only the address's count to grow.
    for (int i = 0; i < LoginThrottle::kPerAddress.limit; ++i)
        QCOMPARE(attempt(QStringLiteral("nobody%1").arg(i), QStringLiteral("x")).status, 401);
    QCOMPARE(attempt(QStringLiteral("nobody-else"), QStringLiteral("x")).status, 429);
    // The account itself has no failures left, yet its right password is refused: a held address
    // is held for every name it tries.
    QCOMPARE(attempt(ana.userName, right).status, 429);
    // Another service's counts are its own: the main one still lets ana in.
    QVERIFY(!login(ana.userName, right).token.isEmpty());
}

// The password page checks the current password, so it could be used for guessing just like the
// login; it must obey the same limit and add to the same count.
void TestServiceAccounts::passwordPageThrottle() {
    const Session ana = newAccount("pagethrottle");
    SideService side(m_store, m_tls, m_now);
    // The values are joined without escaping, which is fine only because these names and passwords
    // are made of letters and hyphens; others would need the encoding used in passwordChange().
    const auto change = [&](const QString &current) {
        return sendTo(side.server.port(), "POST", "/change_password_request",
                      "user=" + ana.userName.toUtf8() + "&current_password=" + current.toUtf8() +
                          "&new_password=nueva",
                      "application/x-www-form-urlencoded");
    };
    // The page answers a wrong password with 400 where the login says 401, but both count as
    // failures towards kPerAccount.
    for (int i = 0; i < LoginThrottle::kPerAccount.limit; ++i)
        QCOMPARE(change(QStringLiteral("wrong")).status, 400);
    const Exchange refused = change(QStringLiteral("pw-") + ana.userName);
    QCOMPARE(refused.status, 429);
    // A throttled visitor of the page gets a page, not the JSON error object that the login sends.
    QVERIFY(refused.contentType.startsWith("text/html"));
    QVERIFY(!refused.retryAfter.isEmpty());
    // The page and the login count together.
    const Json body = {{"username_or_email", ana.userName.toStdString()},
                       {"password", ("pw-" + ana.userName).toStdString()}};
    // This is the first login attempt this side service sees, so the 429 can only come from the
    // failures made on the page.
    QCOMPARE(
        sendTo(side.server.port(), "POST", "/api/login", QByteArray::fromStdString(body.dump()))
            .status,
        429);
    // Nothing changed: the old password still logs in.
    QVERIFY(!login(ana.userName, "pw-" + ana.userName).token.isEmpty());
}

// Supplies main() and runs the private slots. The class is declared in a .cpp file, so the moc
// output has to be included after it for Q_OBJECT to link.
QTEST_MAIN(TestServiceAccounts)
#include "tst_service_accounts.moc"
