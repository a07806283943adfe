/*
 * Keeps accounts, tokens, devices, links and settings in SQLite over one named Qt connection per
 * Store. open() must succeed before the other calls: it turns on foreign keys, takes the file lock
 * and then creates the tables. Most queries go through run(), which caches prepared statements by
 * their SQL text and returns a pointer into that cache, so callers copy the row out and finish the
 * statement before they return. Failures come back as false, an empty optional or a Failed value.
 */
#include "store.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
// Shared by all stores in the process. Relaxed order is enough, because only the uniqueness of
// each number matters.
QAtomicInteger<quint64> nextConnection{0};

// IF NOT EXISTS leaves a table that is already there as it is, so editing a column here does not
// change existing databases. Deleting an account removes its tokens and links but keeps its
// devices, which become ownerless.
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

// Qt finds connections by name, so each store needs its own: the first is velmora-store-0, the
// next velmora-store-1.
Store::Store()
    : m_connection(QStringLiteral("velmora-store-%1").arg(nextConnection.fetchAndAddRelaxed(1))) {}

Store::~Store() {
    m_statements.clear(); // they belong to the connection, which goes next
    {
        // The inner scope destroys this handle before removeDatabase(), which otherwise warns that
        // the connection is still in use. Passing false keeps database() from opening a closed
        // connection, and the handle is invalid when open() was never called.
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
    // SQLite leaves foreign keys unenforced by default and the setting belongs to the connection;
    // without it the ON DELETE rules of the schema would do nothing.
    pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (!holdFile()) {
        if (error)
            *error = m_lastError;
        db.close();
        return false;
    }
    // holdFile() set the timeout to 0 on this same connection so as to fail at once; from here on
    // a locked database is waited for, up to 5 seconds.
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
        // The driver gives SQLite's numeric result code as text, hence the comparison with
        // strings.
        const QString code = query.lastError().nativeErrorCode();
        // SQLITE_BUSY, SQLITE_LOCKED
        m_inUse = code == QLatin1String("5") || code == QLatin1String("6");
        m_lastError = m_inUse ? QStringLiteral("the database is in use by another process "
                                               "(is another velmora-service running on it?)")
                              : query.lastError().text();
        return false;
    }
    // The transaction was needed only for its lock. It has to end here, since SQLite does not nest
    // transactions and a later begin() would fail.
    if (!query.exec(QStringLiteral("COMMIT"))) {
        m_lastError = query.lastError().text();
        return false;
    }
    return true;
}

bool Store::createSchema() {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // Each statement gets its own query because the SQLite driver runs one statement at a time.
    // After a failure the tables already made stay, and the next open() passes over them.
    for (const char *statement : kSchema) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement))) {
            m_lastError = query.lastError().text();
            return false;
        }
    }
    return true;
}

// Statements are prepared once per store and kept: parsing SQL was a good share of a plain
// request's cost. The map's nodes stay put, so a statement may be used while others are added.
QSqlQuery *Store::run(const QString &sql, const QVariantList &values) {
    // The SQL text is the key, so callers must pass fixed text with placeholders; values written
    // into it would add an entry for each new value.
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connection));
        // A statement that fails to prepare is not stored, so the next call tries it again.
        if (!query.prepare(sql)) {
            m_lastError = query.lastError().text();
            return nullptr;
        }
        it = m_statements.emplace(sql, std::move(query)).first;
    }
    QSqlQuery &query = it->second;
    query.finish(); // let go of what an earlier run left unread
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        m_lastError = query.lastError().text();
        query.finish();
        return nullptr;
    }
    // The pointer stays valid while the store lives, but the next run() of the same SQL discards
    // its rows, so results must be read before that.
    return &query;
}

namespace {
// SQLite takes a null QString as NULL; the text columns want an empty text instead.
QVariant textValue(const QString &text) {
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// Reads by position: a SELECT passed here must begin with id, user_name, email, name, device_key.
// More columns may follow, as in findAccount().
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
    // toLongLong() would turn NULL into 0, so the null test is what keeps "no owner" apart from an
    // owner id.
    if (!query.value(2).isNull())
        device.ownerId = query.value(2).toLongLong();
    device.ownerName = query.value(3).toString();
    device.latitude = query.value(4).toDouble();
    device.longitude = query.value(5).toDouble();
    return device;
}

// The order must match the positions in deviceFrom(). The LEFT JOIN keeps devices without an
// owner, whose user_name is then NULL. Callers append a JOIN or WHERE directly, so the trailing
// space is needed.
const QString kDeviceColumns =
    QStringLiteral("d.serial, d.type, d.owner_id, a.user_name, d.latitude, d.longitude "
                   "FROM devices d LEFT JOIN accounts a ON a.id = d.owner_id ");
} // namespace

// Both tests come back in a single row. When both values are taken, the user name is reported. The
// e-mail comparison ignores ASCII case through the column's NOCASE collation.
Store::NewAccount Store::available(const QString &userName, const QString &email) {
    QSqlQuery *taken = run(QStringLiteral("SELECT "
                                          "EXISTS(SELECT 1 FROM accounts WHERE user_name = ?), "
                                          "EXISTS(SELECT 1 FROM accounts WHERE email = ?)"),
                           {textValue(userName), textValue(email)});
    if (!taken || !taken->next())
        return NewAccount::Failed;
    const bool userNameTaken = taken->value(0).toBool();
    const bool emailTaken = taken->value(1).toBool();
    taken->finish();
    if (userNameTaken)
        return NewAccount::UserNameTaken;
    if (emailTaken)
        return NewAccount::EmailTaken;
    return NewAccount::Created;
}

Store::NewAccount Store::createAccount(const Account &account, const QString &birth,
                                       const QByteArray &passwordHash, qint64 *id) {
    // This check lets the caller learn which value is taken. The UNIQUE constraints still guard
    // the insert itself, where a clash, also one of device_key, comes back as Failed.
    const NewAccount free = available(account.userName, account.email);
    if (free != NewAccount::Created)
        return free;

    QSqlQuery *insert =
        run(QStringLiteral("INSERT INTO accounts (user_name, email, name, birth, password_hash, "
                           "device_key) VALUES (?, ?, ?, ?, ?, ?)"),
            {textValue(account.userName), textValue(account.email), textValue(account.name),
             textValue(birth), QString::fromLatin1(passwordHash), account.deviceKey});
    if (!insert)
        return NewAccount::Failed;
    if (id)
        *id = insert->lastInsertId().toLongLong();
    return NewAccount::Created;
}

std::optional<Account> Store::findAccount(const QString &userNameOrEmail,
                                          QByteArray *passwordHash) {
    const bool isEmail = userNameOrEmail.contains(QLatin1Char('@'));
    // With an "@", the text may match one account's e-mail and another's user name. The comparison
    // in ORDER BY yields 1 or 0, so descending order puts the e-mail match first and LIMIT 1 drops
    // the other.
    QSqlQuery *query =
        isEmail ? run(QStringLiteral("SELECT id, user_name, email, name, device_key, password_hash "
                                     "FROM accounts WHERE email = ? OR user_name = ? "
                                     "ORDER BY email = ? DESC LIMIT 1"),
                      {userNameOrEmail, userNameOrEmail, userNameOrEmail})
                : run(QStringLiteral("SELECT id, user_name, email, name, device_key, password_hash "
                                     "FROM accounts WHERE user_name = ?"),
                      {userNameOrEmail});
    // No match and a failed query look the same to the caller, and passwordHash is left untouched
    // in both cases.
    if (!query || !query->next())
        return std::nullopt;
    if (passwordHash)
        *passwordHash = query->value(5).toString().toLatin1();
    const Account account = accountFrom(*query);
    // The row is copied first, because finish() discards it. Finishing also resets the SELECT,
    // which would otherwise keep its read open on the connection.
    query->finish();
    return account;
}

std::optional<Account> Store::account(qint64 id) {
    QSqlQuery *query = run(
        QStringLiteral("SELECT id, user_name, email, name, device_key FROM accounts WHERE id = ?"),
        {id});
    if (!query || !query->next())
        return std::nullopt;
    const Account account = accountFrom(*query);
    query->finish();
    return account;
}

bool Store::setPasswordHash(qint64 accountId, const QByteArray &passwordHash) {
    // True means that the statement ran; an id that matches no account also gives true.
    return run(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"),
               {QString::fromLatin1(passwordHash), accountId}) != nullptr;
}

bool Store::addToken(const QByteArray &digest, qint64 accountId, qint64 expiresAtMs) {
    // A digest already stored, or an account id that does not exist, breaks a constraint and gives
    // false.
    return run(QStringLiteral(
                   "INSERT INTO tokens (digest, account_id, expires_at) VALUES (?, ?, ?)"),
               {QString::fromLatin1(digest), accountId, expiresAtMs}) != nullptr;
}

std::optional<qint64> Store::tokenAccount(const QByteArray &digest, qint64 nowMs) {
    // An expired token is deleted as soon as it is seen, so it stays refused even if the clock
    // goes back. The others are swept now and then rather than on every request.
    if (!m_lastPurgeMs || nowMs < *m_lastPurgeMs || nowMs - *m_lastPurgeMs >= kTokenPurgeMs) {
        // The time moves on only when the sweep worked, so a failed one is tried again on the next
        // call.
        if (run(QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {nowMs}))
            m_lastPurgeMs = nowMs;
    }
    const QString key = QString::fromLatin1(digest);
    QSqlQuery *query =
        run(QStringLiteral("SELECT account_id, expires_at FROM tokens WHERE digest = ?"), {key});
    if (!query || !query->next())
        return std::nullopt;
    const qint64 accountId = query->value(0).toLongLong();
    const qint64 expiresAtMs = query->value(1).toLongLong();
    query->finish();
    // Catches a token that ran out since the last sweep. As in the sweep, a token whose expiry
    // equals nowMs has expired. It is refused even if the delete fails.
    if (expiresAtMs <= nowMs) {
        run(QStringLiteral("DELETE FROM tokens WHERE digest = ?"), {key});
        return std::nullopt;
    }
    return accountId;
}

bool Store::removeTokensOf(qint64 accountId) {
    return run(QStringLiteral("DELETE FROM tokens WHERE account_id = ?"), {accountId}) != nullptr;
}

bool Store::addDevice(const QString &serial, const QString &type, double latitude,
                      double longitude) {
    // A new device starts without an owner, ready for claim(). A serial already stored gives
    // false.
    return run(QStringLiteral("INSERT INTO devices (serial, type, owner_id, latitude, longitude) "
                              "VALUES (?, ?, NULL, ?, ?)"),
               {serial, type, latitude, longitude}) != nullptr;
}

std::optional<Device> Store::device(const QString &serial) {
    QSqlQuery *query =
        run(QStringLiteral("SELECT ") + kDeviceColumns + QStringLiteral("WHERE d.serial = ?"),
            {serial});
    if (!query || !query->next())
        return std::nullopt;
    const Device device = deviceFrom(*query);
    query->finish();
    return device;
}

bool Store::setOwner(const QString &serial, qint64 accountId) {
    // Replaces whatever owner is there, unlike claim(), and adds no link, so the device does not
    // enter the account's list by this call alone.
    return run(QStringLiteral("UPDATE devices SET owner_id = ? WHERE serial = ?"),
               {accountId, serial}) != nullptr;
}

bool Store::claim(const QString &serial, qint64 accountId, bool *claimed) {
    QSqlQuery *query =
        run(QStringLiteral("UPDATE devices SET owner_id = ? "
                           "WHERE serial = ? AND (owner_id IS NULL OR owner_id = ?)"),
            {accountId, serial, accountId});
    if (!query)
        return false;
    // SQLite counts matched rows even when the value stays the same, so an owner claiming again
    // gets 1. Zero means that another account owns the device or the serial is unknown.
    if (claimed)
        *claimed = query->numRowsAffected() > 0;
    return true;
}

bool Store::link(qint64 accountId, const QString &serial) {
    // IGNORE covers only the duplicate pair, whose old row keeps its position. An unknown account
    // or serial still breaks a foreign key and gives false.
    return run(QStringLiteral("INSERT OR IGNORE INTO links (account_id, serial) VALUES (?, ?)"),
               {accountId, serial}) != nullptr;
}

bool Store::release(qint64 accountId, const QString &serial, bool *changed) {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // Both changes are made or neither. This opens its own transaction, so it must not be called
    // between begin() and commit().
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return false;
    }
    QSqlQuery *unlink = run(QStringLiteral("DELETE FROM links WHERE account_id = ? AND serial = ?"),
                            {accountId, serial});
    // Read before the next statement runs: SQLite keeps one change count per connection, and the
    // UPDATE below would replace it.
    const int unlinked = unlink ? unlink->numRowsAffected() : 0;
    QSqlQuery *disown =
        unlink ? run(QStringLiteral(
                         "UPDATE devices SET owner_id = NULL WHERE serial = ? AND owner_id = ?"),
                     {serial, accountId})
               : nullptr;
    if (!disown || !db.commit()) {
        db.rollback();
        return false;
    }
    // Either change counts: an account may have a link without owning the device, or own it
    // without a link.
    if (changed)
        *changed = unlinked > 0 || disown->numRowsAffected() > 0;
    return true;
}

std::optional<QList<Device>> Store::linkedDevices(qint64 accountId) {
    QSqlQuery *query = run(QStringLiteral("SELECT ") + kDeviceColumns +
                               QStringLiteral("JOIN links l ON l.serial = d.serial "
                                              "WHERE l.account_id = ? ORDER BY l.position"),
                           {accountId});
    // Only a failed query gives nullopt; an account without links gets an empty list.
    if (!query)
        return std::nullopt;
    QList<Device> devices;
    while (query->next())
        devices.append(deviceFrom(*query));
    query->finish();
    return devices;
}

QString Store::setting(const QString &key) {
    QSqlQuery *query = run(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key});
    // A missing key and a failed query both give a null string.
    if (!query || !query->next())
        return {};
    const QString value = query->value(0).toString();
    query->finish();
    return value;
}

bool Store::setSetting(const QString &key, const QString &value) {
    // An existing key has its value replaced in the same statement; "excluded" is the row that
    // could not be inserted.
    return run(QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
               {key, value}) != nullptr;
}

bool Store::begin() {
    // Statements run through this store until commit() or rollback() belong to the transaction,
    // since they share its connection.
    return QSqlDatabase::database(m_connection).transaction();
}

bool Store::commit() {
    return QSqlDatabase::database(m_connection).commit();
}

void Store::rollback() {
    QSqlDatabase::database(m_connection).rollback();
}
