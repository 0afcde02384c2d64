#pragma once
// Failed credential checks. Only a check that completed and failed counts (one still
// running is nobody's failure), in two lines: per account (the client password, a user,
// an API key, the worker password, the cluster token) and, as a coarse second line with
// a higher limit, per client address. A secret the account already refused within the
// window counts once: a client retrying with a stale password is no guesser and locks
// nobody out. Past a line's limit the line backs off: checks on it are refused (429 with
// Retry-After) for a delay that doubles with each further failure, up to a minute, so
// good clients wait seconds, never a fixed lock.
#include <string>

#include "http.h"

// Failures of an account before it backs off, and of an address.
inline constexpr long long kLockoutAccountLimit = 10;
inline constexpr long long kLockoutAddressLimit = 100;
inline constexpr int kLockoutWindowSeconds = 60;
inline constexpr int kLockoutMostBackoffMs = 60000;

// Draws the key of the digests of refused secrets (kept only in memory).
void lockout_init();
// True when a check of account (empty: none) from address may run now; else the refusal:
// 429 while a line backs off, 503 when the store does not answer.
bool lockout_admit(const std::string& account, const std::string& address, HttpResponse* refusal);
// Counts a completed failed check of secret for account (empty: the address line only).
void lockout_failed(const std::string& account, const std::string& address, const std::string& secret);
