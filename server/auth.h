#pragma once
// Secrets of the server: random ids and tokens, Argon2id password hashes, and digests
// under which high-entropy tokens are kept, so that no secret is stored in clear.
#include <string>

// Starts libsodium; false when it cannot.
bool auth_init();
// Hex text of n random bytes (ids: 16 bytes; tokens and session ids: 32 bytes).
std::string auth_random_hex(int nbytes);
// Argon2id hash of a password in libsodium's string form; empty on failure.
std::string auth_hash_password(const std::string& password);
// True when password matches the stored Argon2id hash.
bool auth_verify_password(const std::string& hash, const std::string& password);
// Keyless BLAKE2b digest (hex) of a random token: the form a token is stored and looked up in.
std::string auth_digest(const std::string& token);
// Constant-time equality of two texts of the same length (false for different lengths).
bool auth_equal(const std::string& a, const std::string& b);
// Reads a secret from a stream (one line, the newline dropped); empty at end of input.
std::string auth_read_secret(FILE* in);
