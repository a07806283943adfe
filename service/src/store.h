#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlQuery>
#include <QString>

#include <map>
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

    // Opens (creating when needed) the database and its schema. A database file is held for as
    // long as this store is open: another store, in this process or another, cannot open it
    // meanwhile and fails at once (inUse() then tells why).
    bool open(const QString &path, QString *error);
    bool inUse() const { return m_inUse; }

    enum class NewAccount { Created, UserNameTaken, EmailTaken, Failed };
    // Whether an account could be made with these (Created when both are free).
    NewAccount available(const QString &userName, const QString &email);
    NewAccount createAccount(const Account &account, const QString &birth,
                             const QByteArray &passwordHash, qint64 *id);
    // A text with "@" is an e-mail address (any case), otherwise a user name (exact). An account
    // made before user names lost their "@" is still found by its user name when no e-mail
    // matches.
    std::optional<Account> findAccount(const QString &userNameOrEmail, QByteArray *passwordHash);
    std::optional<Account> account(qint64 id);
    bool setPasswordHash(qint64 accountId, const QByteArray &passwordHash);

    bool addToken(const QByteArray &digest, qint64 accountId, qint64 expiresAtMs);
    // The account a live token belongs to; an expired token belongs to nobody.
    std::optional<qint64> tokenAccount(const QByteArray &digest, qint64 nowMs);
    bool removeTokensOf(qint64 accountId);

    bool addDevice(const QString &serial, const QString &type, double latitude, double longitude);
    std::optional<Device> device(const QString &serial);
    bool setOwner(const QString &serial, qint64 accountId);
    // Makes the device the account's if nobody owns it, in one statement, so that of two
    // accounts (or two processes) claiming the same device only one gets it. `claimed` is true
    // when the account owns it afterwards (also when it did already).
    bool claim(const QString &serial, qint64 accountId, bool *claimed);
    // Links are kept in the order they were made; linking twice keeps the first place.
    bool link(qint64 accountId, const QString &serial);
    // Unlinks the device from the account and, when the account owns it, lets it go: it has no
    // owner then and can be claimed again. `changed` tells whether there was anything to undo.
    bool release(qint64 accountId, const QString &serial, bool *changed);
    std::optional<QList<Device>> linkedDevices(qint64 accountId);

    QString setting(const QString &key);
    bool setSetting(const QString &key, const QString &value);

    bool begin();
    bool commit();
    void rollback();

    QString lastError() const { return m_lastError; }

private:
    bool createSchema();
    bool holdFile();
    // Binds the values in order and runs the statement; nullptr (and lastError()) on failure.
    QSqlQuery *run(const QString &sql, const QVariantList &values);

    // How often expired tokens are deleted.
    static constexpr qint64 kTokenPurgeMs = 60'000;

    QString m_connection;
    std::map<QString, QSqlQuery> m_statements;
    std::optional<qint64> m_lastPurgeMs;
    QString m_lastError;
    bool m_inUse = false;
};
