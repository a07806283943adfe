#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct Account {
    qint64 id = 0;
    QString userName;
    QString email;
    QString name;
    QString deviceKey; // the "userDeviceData" that names the account's device list
};

struct Device {
    QString serial;
    QString type;
    std::optional<qint64> ownerId;
    QString ownerName; // empty when nobody owns it
    double latitude = 0;
    double longitude = 0;
};

// The service's persistent state in one SQLite database (a file, or ":memory:"). Every query
// binds its values; nothing from a request is ever spliced into SQL text.
class Store final {
    Q_DISABLE_COPY_MOVE(Store)

public:
    Store();
    ~Store();

    // Opens (creating when needed) the database and its schema.
    bool open(const QString &path, QString *error);

    enum class NewAccount { Created, UserNameTaken, EmailTaken, Failed };
    NewAccount createAccount(const Account &account, const QString &birth,
                             const QByteArray &passwordHash, qint64 *id);
    // By user name (exact) or e-mail (any case).
    std::optional<Account> findAccount(const QString &userNameOrEmail, QByteArray *passwordHash);
    std::optional<Account> account(qint64 id);
    bool setPasswordHash(qint64 accountId, const QByteArray &passwordHash);

    bool addToken(const QByteArray &digest, qint64 accountId, qint64 expiresAtMs);
    // The account a live token belongs to. Expired tokens are deleted on the way.
    std::optional<qint64> tokenAccount(const QByteArray &digest, qint64 nowMs);
    bool removeTokensOf(qint64 accountId);

    bool addDevice(const QString &serial, const QString &type, double latitude, double longitude);
    std::optional<Device> device(const QString &serial);
    bool setOwner(const QString &serial, qint64 accountId);
    // Links are kept in the order they were made; linking twice keeps the first place.
    bool link(qint64 accountId, const QString &serial);
    bool unlink(qint64 accountId, const QString &serial, bool *removed);
    std::optional<QList<Device>> linkedDevices(qint64 accountId);

    QString setting(const QString &key);
    bool setSetting(const QString &key, const QString &value);

    bool begin();
    bool commit();
    void rollback();

    QString lastError() const { return m_lastError; }

private:
    bool createSchema();

    QString m_connection;
    QString m_lastError;
};
