#include "store.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
QAtomicInteger<quint64> nextConnection{0};

const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_name TEXT NOT NULL UNIQUE,"
    " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " name TEXT NOT NULL,"
    " birth TEXT NOT NULL,"
    " password_hash TEXT NOT NULL,"
    " device_key TEXT NOT NULL UNIQUE)",
    "CREATE TABLE IF NOT EXISTS tokens ("
    " digest TEXT PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS devices ("
    " serial TEXT PRIMARY KEY,"
    " type TEXT NOT NULL,"
    " owner_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,"
    " latitude REAL NOT NULL,"
    " longitude REAL NOT NULL)",
    "CREATE TABLE IF NOT EXISTS links ("
    " position INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " serial TEXT NOT NULL REFERENCES devices(serial) ON DELETE CASCADE,"
    " UNIQUE (account_id, serial))",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};
} // namespace

Store::Store()
    : m_connection(QStringLiteral("velmora-store-%1").arg(nextConnection.fetchAndAddRelaxed(1))) {}

Store::~Store() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool Store::open(const QString &path, QString *error) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (!holdFile()) {
        if (error)
            *error = m_lastError;
        db.close();
        return false;
    }
    pragma.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    if (!createSchema()) {
        if (error)
            *error = m_lastError;
        return false;
    }
    return true;
}

// In exclusive locking mode SQLite keeps the file lock it takes until the connection closes:
// taking the write lock once, without waiting, both fails at once when another store holds the
// file and keeps everyone else out from then on.
bool Store::holdFile() {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout = 0")) ||
        !query.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"))) {
        m_lastError = query.lastError().text();
        return false;
    }
    if (!query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
        const QString code = query.lastError().nativeErrorCode();
        // SQLITE_BUSY, SQLITE_LOCKED
        m_inUse = code == QLatin1String("5") || code == QLatin1String("6");
        m_lastError = m_inUse ? QStringLiteral("the database is in use by another process "
                                               "(is another velmora-service running on it?)")
                              : query.lastError().text();
        return false;
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        m_lastError = query.lastError().text();
        return false;
    }
    return true;
}

bool Store::createSchema() {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    for (const char *statement : kSchema) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement))) {
            m_lastError = query.lastError().text();
            return false;
        }
    }
    return true;
}

namespace {
// Prepares, binds in order and runs one statement.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *error) {
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

// SQLite takes a null QString as NULL; the text columns want an empty text instead.
QVariant textValue(const QString &text) {
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

Account accountFrom(const QSqlQuery &query) {
    Account account;
    account.id = query.value(0).toLongLong();
    account.userName = query.value(1).toString();
    account.email = query.value(2).toString();
    account.name = query.value(3).toString();
    account.deviceKey = query.value(4).toString();
    return account;
}

Device deviceFrom(const QSqlQuery &query) {
    Device device;
    device.serial = query.value(0).toString();
    device.type = query.value(1).toString();
    if (!query.value(2).isNull())
        device.ownerId = query.value(2).toLongLong();
    device.ownerName = query.value(3).toString();
    device.latitude = query.value(4).toDouble();
    device.longitude = query.value(5).toDouble();
    return device;
}

const QString kDeviceColumns =
    QStringLiteral("d.serial, d.type, d.owner_id, a.user_name, d.latitude, d.longitude "
                   "FROM devices d LEFT JOIN accounts a ON a.id = d.owner_id ");
} // namespace

Store::NewAccount Store::available(const QString &userName, const QString &email) {
    QSqlQuery taken(QSqlDatabase::database(m_connection));
    if (!run(taken,
             QStringLiteral("SELECT "
                            "EXISTS(SELECT 1 FROM accounts WHERE user_name = ?), "
                            "EXISTS(SELECT 1 FROM accounts WHERE email = ?)"),
             {textValue(userName), textValue(email)}, &m_lastError) ||
        !taken.next()) {
        return NewAccount::Failed;
    }
    if (taken.value(0).toBool())
        return NewAccount::UserNameTaken;
    if (taken.value(1).toBool())
        return NewAccount::EmailTaken;
    return NewAccount::Created;
}

Store::NewAccount Store::createAccount(const Account &account, const QString &birth,
                                       const QByteArray &passwordHash, qint64 *id) {
    const NewAccount free = available(account.userName, account.email);
    if (free != NewAccount::Created)
        return free;

    QSqlQuery insert(QSqlDatabase::database(m_connection));
    if (!run(insert,
             QStringLiteral("INSERT INTO accounts (user_name, email, name, birth, password_hash, "
                            "device_key) VALUES (?, ?, ?, ?, ?, ?)"),
             {textValue(account.userName), textValue(account.email), textValue(account.name),
              textValue(birth), QString::fromLatin1(passwordHash), account.deviceKey},
             &m_lastError)) {
        return NewAccount::Failed;
    }
    if (id)
        *id = insert.lastInsertId().toLongLong();
    return NewAccount::Created;
}

std::optional<Account> Store::findAccount(const QString &userNameOrEmail,
                                          QByteArray *passwordHash) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    const bool isEmail = userNameOrEmail.contains(QLatin1Char('@'));
    const QString byEmail =
        QStringLiteral("SELECT id, user_name, email, name, device_key, password_hash "
                       "FROM accounts WHERE email = ? OR user_name = ? "
                       "ORDER BY email = ? DESC LIMIT 1");
    const QString byUserName =
        QStringLiteral("SELECT id, user_name, email, name, device_key, password_hash "
                       "FROM accounts WHERE user_name = ?");
    if (!run(query, isEmail ? byEmail : byUserName,
             isEmail ? QVariantList{userNameOrEmail, userNameOrEmail, userNameOrEmail}
                     : QVariantList{userNameOrEmail},
             &m_lastError) ||
        !query.next()) {
        return std::nullopt;
    }
    if (passwordHash)
        *passwordHash = query.value(5).toString().toLatin1();
    return accountFrom(query);
}

std::optional<Account> Store::account(qint64 id) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!run(query,
             QStringLiteral(
                 "SELECT id, user_name, email, name, device_key FROM accounts WHERE id = ?"),
             {id}, &m_lastError) ||
        !query.next()) {
        return std::nullopt;
    }
    return accountFrom(query);
}

bool Store::setPasswordHash(qint64 accountId, const QByteArray &passwordHash) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return run(query, QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"),
               {QString::fromLatin1(passwordHash), accountId}, &m_lastError);
}

bool Store::addToken(const QByteArray &digest, qint64 accountId, qint64 expiresAtMs) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return run(
        query,
        QStringLiteral("INSERT INTO tokens (digest, account_id, expires_at) VALUES (?, ?, ?)"),
        {QString::fromLatin1(digest), accountId, expiresAtMs}, &m_lastError);
}

std::optional<qint64> Store::tokenAccount(const QByteArray &digest, qint64 nowMs) {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery purge(db);
    run(purge, QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {nowMs}, &m_lastError);
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("SELECT account_id FROM tokens WHERE digest = ?"),
             {QString::fromLatin1(digest)}, &m_lastError) ||
        !query.next()) {
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

bool Store::removeTokensOf(qint64 accountId) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return run(query, QStringLiteral("DELETE FROM tokens WHERE account_id = ?"), {accountId},
               &m_lastError);
}

bool Store::addDevice(const QString &serial, const QString &type, double latitude,
                      double longitude) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return run(query,
               QStringLiteral("INSERT INTO devices (serial, type, owner_id, latitude, longitude) "
                              "VALUES (?, ?, NULL, ?, ?)"),
               {serial, type, latitude, longitude}, &m_lastError);
}

std::optional<Device> Store::device(const QString &serial) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!run(query,
             QStringLiteral("SELECT ") + kDeviceColumns + QStringLiteral("WHERE d.serial = ?"),
             {serial}, &m_lastError) ||
        !query.next()) {
        return std::nullopt;
    }
    return deviceFrom(query);
}

bool Store::setOwner(const QString &serial, qint64 accountId) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return run(query, QStringLiteral("UPDATE devices SET owner_id = ? WHERE serial = ?"),
               {accountId, serial}, &m_lastError);
}

bool Store::claim(const QString &serial, qint64 accountId, bool *claimed) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!run(query,
             QStringLiteral("UPDATE devices SET owner_id = ? "
                            "WHERE serial = ? AND (owner_id IS NULL OR owner_id = ?)"),
             {accountId, serial, accountId}, &m_lastError)) {
        return false;
    }
    if (claimed)
        *claimed = query.numRowsAffected() > 0;
    return true;
}

bool Store::link(qint64 accountId, const QString &serial) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return run(query,
               QStringLiteral("INSERT OR IGNORE INTO links (account_id, serial) VALUES (?, ?)"),
               {accountId, serial}, &m_lastError);
}

bool Store::release(qint64 accountId, const QString &serial, bool *changed) {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return false;
    }
    QSqlQuery unlink(db);
    QSqlQuery disown(db);
    if (!run(unlink, QStringLiteral("DELETE FROM links WHERE account_id = ? AND serial = ?"),
             {accountId, serial}, &m_lastError) ||
        !run(disown,
             QStringLiteral("UPDATE devices SET owner_id = NULL WHERE serial = ? AND owner_id = ?"),
             {serial, accountId}, &m_lastError) ||
        !db.commit()) {
        db.rollback();
        return false;
    }
    if (changed)
        *changed = unlink.numRowsAffected() > 0 || disown.numRowsAffected() > 0;
    return true;
}

std::optional<QList<Device>> Store::linkedDevices(qint64 accountId) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!run(query,
             QStringLiteral("SELECT ") + kDeviceColumns +
                 QStringLiteral("JOIN links l ON l.serial = d.serial "
                                "WHERE l.account_id = ? ORDER BY l.position"),
             {accountId}, &m_lastError)) {
        return std::nullopt;
    }
    QList<Device> devices;
    while (query.next())
        devices.append(deviceFrom(query));
    return devices;
}

QString Store::setting(const QString &key) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!run(query, QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key},
             &m_lastError) ||
        !query.next()) {
        return {};
    }
    return query.value(0).toString();
}

bool Store::setSetting(const QString &key, const QString &value) {
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return run(query,
               QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
               {key, value}, &m_lastError);
}

bool Store::begin() {
    return QSqlDatabase::database(m_connection).transaction();
}

bool Store::commit() {
    return QSqlDatabase::database(m_connection).commit();
}

void Store::rollback() {
    QSqlDatabase::database(m_connection).rollback();
}
