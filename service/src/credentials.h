#pragma once

#include <QByteArray>
#include <QString>

// Password hashing (Argon2id) and random secrets, on libsodium.
namespace Credentials {

// Must succeed once before anything else here is used.
bool initialize();

// How much time and memory a new hash costs. Interactive (the default) is libsodium's choice for
// logins; Minimal keeps Argon2id but makes test runs fast. Stored hashes keep their own cost.
enum class HashCost { Interactive, Minimal };
void setHashCost(HashCost cost);

// An Argon2id hash string with its salt and cost; empty when hashing failed (out of memory).
QByteArray hashPassword(const QString &password);
bool verifyPassword(const QByteArray &hash, const QString &password);
// Costs about as much as a verification, so that an unknown user answers as slowly as a known one.
void verifyAgainstNobody(const QString &password);

// `bytes` random bytes as lower-case hex.
QByteArray randomHex(int bytes);

// What the store keeps of an access token: an unkeyed digest, never the token itself.
QByteArray tokenDigest(const QByteArray &token);

} // namespace Credentials
