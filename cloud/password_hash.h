#pragma once
// Argon2id password hashes and secure random texts (libsodium).

#include <QString>

namespace cloud {

enum class HashCost {
    Interactive, // the product's setting
    Minimal,     // tests only: keeps a suite of many sign-ins fast
};

// The encoded hash ("$argon2id$..."), or empty when hashing failed (memory).
QString hashPassword(const QString& password, HashCost cost);
// Works for hashes of any cost.
bool verifyPassword(const QString& encodedHash, const QString& password);

// length characters drawn uniformly from letters and digits.
QString randomAlphanumeric(int length);
// A session token: 32 random bytes, URL-safe Base64.
QString randomToken();
// The stored form of a token (BLAKE2b, hex): the store never keeps a token itself.
QString tokenDigest(const QString& token);

} // namespace cloud
