// Devices: the account's list, a device's information, linking (two at once too), removal,
// position.
#include "service_test_case.h"

#include <QRegularExpression>
// Requests go out in two ways. ApiRest shows what the client gets, where even a refused request
// counts as isOk() and carries an error object, so checks of the HTTP status use post() instead.
// Each test that links devices uses serial numbers of its own, and VSM-3005, which lookup()
// expects to be unowned, is released again at the end of the race.
class TestServiceDevices : public ServiceTestCase {
    Q_OBJECT

private slots:
    void listInLinkOrder();
    void lookup_data();
    void lookup();
    void addUnownedMakesCallerOwner();
    void addOwnedByAnotherIsForbidden();
    void location();
    void removal();
    void racingLinksGiveOneOwner();
};

void TestServiceDevices::listInLinkOrder() {
    const auto result = await<ObjectResult>([&](auto done) {
        ApiRest().getListDevices(m_demo.token, m_demo.userDeviceData, nullptr, done);
    });
    QVERIFY(result && result->isOk() && result->value());
    // The gateway stands between two sound meters, so a list sorted by serial number or by type
    // would not match; only the order of linking gives this one.
    const Json expected = Json::parse(R"([
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1001"},
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1002"},
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1003"},
        {"type":"Gateway","owner":"demo","partnumber":"VGW-2001"},
        {"type":"Sonometro","owner":"demo","partnumber":"VSM-1004"}])");
    QCOMPARE(jtext((*result->value())["list"]), jtext(expected));

    // An account with no devices must get an empty array, not a null or a missing "list".
    const Session fresh = newAccount("empty");
    const auto empty = await<ObjectResult>([&](auto done) {
        ApiRest().getListDevices(fresh.token, fresh.userDeviceData, nullptr, done);
    });
    QVERIFY(empty && empty->isOk() && empty->value());
    QCOMPARE(jtext((*empty->value())["list"]), jtext(Json::array()));
}

void TestServiceDevices::lookup_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");

    // Without an owner the field is still there, as null, so the client can tell "free to link"
    // from an incomplete answer.
    QTest::newRow("unowned")
        << "VSM-3005" << 200
        << QByteArray(R"({"device_id":"VSM-3005","type":"Sonometro","userOwner":null})");
    QTest::newRow("own") << "VGW-2001" << 200
                         << QByteArray(
                                R"({"device_id":"VGW-2001","type":"Gateway","userOwner":"demo"})");
    // The empty expected answer is not compared: for a status other than 200, lookup() checks only
    // that an error object came back.
    QTest::newRow("unknown") << "NO-SUCH" << 404 << QByteArray();
    // Pasted into a query, this text would make its condition true for whatever row came first and
    // a device would be answered. Treated as a value, it is merely a serial number nobody has.
    QTest::newRow("sql text is only text") << "' OR 1=1 --" << 404 << QByteArray();
}

void TestServiceDevices::lookup() {
    QFETCH(QString, serial);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);

    const auto result = await<ObjectResult>([&](auto done) {
        ApiRest().getDeviceInformation(m_demo.token, serial, "demo", nullptr, done);
    });
    // This holds for the 404 rows too, since ApiRest hands an error object over as an ordinary
    // value. The second request below is what makes the status visible.
    QVERIFY(result && result->isOk() && result->value());
    if (status == 200)
        QCOMPARE(jtext(*result->value()), jtext(Json::parse(answer.toStdString())));

    const Json body = {{"device_id", serial.toStdString()}, {"user_name", "demo"}};
    const Exchange raw = post("/get_device", QByteArray::fromStdString(body.dump()), m_demo.token);
    QCOMPARE(raw.status, status);
    if (status != 200)
        QVERIFY(raw.isErrorObject());
}

// The new owner is read back in three places: the answer to the linking, the device's own
// information and the account's list. An answer that reported a link without storing it would fail
// the second.
void TestServiceDevices::addUnownedMakesCallerOwner() {
    const Session ana = newAccount("owner");
    const auto added = await<ObjectResult>([&](auto done) {
        ApiRest().registerDevice(ana.token, "VSM-3001", ana.userName, ana.userDeviceData, ana.name,
                                 "Sonometro", nullptr, done);
    });
    QVERIFY(added && added->isOk() && added->value());
    QCOMPARE(jtext((*added->value())["userOwner"]), jtext(ana.userName.toStdString()));

    const auto lookup = await<ObjectResult>([&](auto done) {
        ApiRest().getDeviceInformation(ana.token, "VSM-3001", ana.userName, nullptr, done);
    });
    QVERIFY(lookup && lookup->isOk() && lookup->value());
    QCOMPARE(jtext((*lookup->value())["userOwner"]), jtext(ana.userName.toStdString()));

    const auto list = await<ObjectResult>(
        [&](auto done) { ApiRest().getListDevices(ana.token, ana.userDeviceData, nullptr, done); });
    QVERIFY(list && list->isOk() && list->value());
    const Json entry = {
        {"type", "Sonometro"}, {"owner", ana.userName.toStdString()}, {"partnumber", "VSM-3001"}};
    QCOMPARE(jtext((*list->value())["list"]), jtext(Json::array({entry})));

    // Linking again keeps one entry.
    const Json again = {{"device_id", "VSM-3001"},
                        {"userOwner", ana.userName.toStdString()},
                        {"name", "x"},
                        {"userDeviceData", ana.userDeviceData.toStdString()},
                        {"type", "Sonometro"}};
    // The device now has an owner, but that owner is the caller, so linking gives 200 and not the
    // 403 another account gets. The list is then counted to show that no second entry was added.
    QCOMPARE(post("/add_device", QByteArray::fromStdString(again.dump()), ana.token).status, 200);
    const Json body = {{"userDeviceData", ana.userDeviceData.toStdString()}};
    QCOMPARE(post("/list_devices", QByteArray::fromStdString(body.dump()), ana.token)
                 .json()["list"]
                 .size(),
             1u);
}

void TestServiceDevices::addOwnedByAnotherIsForbidden() {
    // The serial number of demo's meter is no key to it, whatever owner the request names.
    const Session eve = newAccount("eve");
    // The first round names the true owner and the second the caller. Both must fail alike,
    // because the decision rests on the account behind the token and the owner in the store.
    for (const QString &owner : {QStringLiteral("demo"), eve.userName}) {
        const Json body = {{"device_id", "VSM-1001"},
                           {"userOwner", owner.toStdString()},
                           {"name", "Eve"},
                           {"userDeviceData", eve.userDeviceData.toStdString()},
                           {"type", "Sonometro"}};
        const Exchange answer =
            post("/add_device", QByteArray::fromStdString(body.dump()), eve.token);
        QCOMPARE(answer.status, 403);
        QVERIFY(answer.isErrorObject());
    }
    const Json lookup = {{"device_id", "VSM-1001"}, {"user_name", eve.userName.toStdString()}};
    // Reading another account's device is refused as well, while lookup() shows that an unowned
    // one may be read.
    QCOMPARE(post("/get_device", QByteArray::fromStdString(lookup.dump()), eve.token).status, 403);
    // The refused attempts must leave nothing behind, so the caller's list is still empty.
    const Json list = {{"userDeviceData", eve.userDeviceData.toStdString()}};
    QCOMPARE(jtext(post("/list_devices", QByteArray::fromStdString(list.dump()), eve.token)
                       .json()["list"]),
             jtext(Json::array()));
}

void TestServiceDevices::location() {
    const auto result = await<ObjectResult>([&](auto done) {
        ApiRest().getDevicesLastLocation(m_demo.token, "VSM-1001", nullptr, done);
    });
    QVERIFY(result && result->isOk() && result->value());
    const Json &answer = *result->value();
    QVERIFY(answer["location"].is_string());
    const QString text = QString::fromStdString(answer["location"].get<std::string>());
    // The pattern is anchored at both ends and wants a decimal point in both numbers:
    // "4.60,-74.08" passes, while "4,-74" or anything with text around it does not.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^-?\\d+\\.\\d+,-?\\d+\\.\\d+$")).match(text).hasMatch(),
        qPrintable(text));
}

// One device is followed through its changes of owner, and each step starts from the state the one
// before it left, so the order of the blocks matters.
void TestServiceDevices::removal() {
    const Session ana = newAccount("remover");
    // Two are linked so that one is left over, and the list returned by the removal can be checked
    // for the right survivor.
    for (const char *serial : {"VSM-3002", "VSM-3003"}) {
        const auto added = await<ObjectResult>([&](auto done) {
            ApiRest().registerDevice(ana.token, serial, ana.userName, ana.userDeviceData, ana.name,
                                     "Sonometro", nullptr, done);
        });
        QVERIFY(added && added->isOk());
    }
    // Another account cannot unlink it, not even with its own key.
    const Json foreign = {{"device_id", "VSM-3002"},
                          {"userDeviceData", m_demo.userDeviceData.toStdString()}};
    QCOMPARE(
        post("/remove_devices", QByteArray::fromStdString(foreign.dump()), m_demo.token).status,
        403);

    const auto removed = await<ListResult>([&](auto done) {
        ApiRest().removeDevice(ana.token, "VSM-3002", ana.userDeviceData, nullptr, done);
    });
    QVERIFY(removed && removed->isOk());
    // A successful removal answers with what remains in the list, not with the device removed.
    QCOMPARE(removed->value().size(), 1u);
    QCOMPARE(jtext(removed->value()[0]["partnumber"]), jtext("VSM-3003"));

    // Removing it again: an error object, which the list form hands over as its one element.
    const auto again = await<ListResult>([&](auto done) {
        ApiRest().removeDevice(ana.token, "VSM-3002", ana.userDeviceData, nullptr, done);
    });
    QVERIFY(again && again->isOk());
    QCOMPARE(again->value().size(), 1u);
    QVERIFY(again->value()[0].contains("message"));

    // Removed, the device is let go: its remover can no longer read it, and it has no owner.
    const Json readings = {{"device_id", "VSM-3002"}, {"rango", 1}};
    QCOMPARE(post("/get_data", QByteArray::fromStdString(readings.dump()), ana.token).status, 403);
    const auto lookup = await<ObjectResult>([&](auto done) {
        ApiRest().getDeviceInformation(m_demo.token, "VSM-3002", "demo", nullptr, done);
    });
    QVERIFY(lookup && lookup->isOk() && lookup->value());
    QCOMPARE(jtext((*lookup->value())["userOwner"]), jtext(nullptr));

    // Another account links it; then it is that one's, and its remover is refused.
    const Session taker = newAccount("taker");
    const auto taken = await<ObjectResult>([&](auto done) {
        ApiRest().registerDevice(taker.token, "VSM-3002", taker.userName, taker.userDeviceData,
                                 taker.name, "Sonometro", nullptr, done);
    });
    QVERIFY(taken && taken->isOk() && taken->value());
    QCOMPARE(jtext((*taken->value())["message"]), jtext("Device linked"));
    // Also sent twice. It is refused while the other account holds the device and accepted once
    // that account has let it go, so the difference lies in the stored owner alone.
    const Json relink = {{"device_id", "VSM-3002"},
                         {"userOwner", ana.userName.toStdString()},
                         {"name", "x"},
                         {"userDeviceData", ana.userDeviceData.toStdString()},
                         {"type", "Sonometro"}};
    QCOMPARE(post("/add_device", QByteArray::fromStdString(relink.dump()), ana.token).status, 403);
    QCOMPARE(post("/get_data", QByteArray::fromStdString(readings.dump()), taker.token).status,
             200);

    // Let go once more, it can come back to its first account, last in its list.
    const auto dropped = await<ListResult>([&](auto done) {
        ApiRest().removeDevice(taker.token, "VSM-3002", taker.userDeviceData, nullptr, done);
    });
    QVERIFY(dropped && dropped->isOk());
    QCOMPARE(post("/add_device", QByteArray::fromStdString(relink.dump()), ana.token).status, 200);
    const auto list = await<ObjectResult>(
        [&](auto done) { ApiRest().getListDevices(ana.token, ana.userDeviceData, nullptr, done); });
    QVERIFY(list && list->isOk() && list->value());
    // VSM-3003 stayed linked all along and comes first. Index 1 shows that linking again appends
    // the device and does not give it back its former place.
    QCOMPARE(jtext((*list->value())["list"][1]["partnumber"]), jtext("VSM-3002"));
}

void TestServiceDevices::racingLinksGiveOneOwner() {
    const Session first = newAccount("racer");
    const Session second = newAccount("racer");
    // The callbacks write here by reference and take `i` by value, because the loop variable has
    // moved on by the time they run. An empty optional means no answer yet.
    std::optional<ObjectResult> answers[2];
    const Session *racers[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        const Session &racer = *racers[i];
        ApiRest().registerDevice(racer.token, "VSM-3005", racer.userName, racer.userDeviceData,
                                 racer.name, "Sonometro", nullptr,
                                 [&answers, i](const ObjectResult &r) { answers[i] = r; });
    }
    // Both requests were issued before this wait ran the event loop, so neither account had its
    // answer before the other one asked.
    QTRY_VERIFY_WITH_TIMEOUT(answers[0] && answers[1], 20000);
    int linked = 0;
    for (const auto &answer : answers) {
        QVERIFY(answer->isOk() && answer->value());
        const Json &value = *answer->value();
        // Winner and loser both arrive as isOk() values, so the message alone tells them apart. A
        // value without a message falls to the other branch and fails there.
        if (value.value("message", "") == "Device linked")
            ++linked;
        else
            QCOMPARE(jtext(value["message"]), jtext("That device belongs to another account"));
    }
    QCOMPARE(linked, 1);

    // One process or two, the store lets only one of two claims through.
    const qint64 a = m_store.findAccount(first.userName, nullptr)->id;
    const qint64 b = m_store.findAccount(second.userName, nullptr)->id;
    // Which account won is not known beforehand, so the owner is read from the store and the other
    // account is worked out from it.
    const qint64 owner = *m_store.device("VSM-3005")->ownerId;
    bool claimed = true;
    // The return value says that the store could do its work, and `claimed` says who holds the
    // device. A lost claim is therefore true with `claimed` false. The flag starts as true, so
    // that false must have been written by the call.
    QVERIFY(m_store.claim("VSM-3005", owner == a ? b : a, &claimed));
    QVERIFY(!claimed);
    // A claim by the present owner succeeds again, which is the rule that lets an account link its
    // own device twice.
    QVERIFY(m_store.claim("VSM-3005", owner, &claimed));
    QVERIFY(claimed);
    bool changed = false;
    // Releasing needs the owner's id and reports through `changed` whether a link was really
    // undone. Afterwards the device has no owner, just as before the race.
    QVERIFY(m_store.release(owner, "VSM-3005", &changed));
    QVERIFY(changed);
    QVERIFY(!m_store.device("VSM-3005")->ownerId);
}

QTEST_MAIN(TestServiceDevices)
#include "tst_service_devices.moc"
