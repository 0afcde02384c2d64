#pragma once
// Login tokens: random, kept only as digests (qrx:token:<digest> holds the user name and
// expires with the token's lifetime), listed per user (qrx:tokens:<user>, digests scored by
// their expiry) so that they can be revoked: one at a time (logout), all of a user at once
// (an administrator, a new password), and the oldest once a user holds too many.
#include <string>

// Live tokens one user may hold; a login past it ends the oldest.
inline constexpr int kTokensPerUser = 16;

// A new token of user living lifetime seconds; empty when the store did not answer.
std::string token_issue(const std::string& user, int lifetime);
// 1 and the user (when asked) for a live token, 0 for none, -1 when the store did not answer.
int token_user(const std::string& token, std::string* user);
// Ends one token; false when the store did not answer.
bool token_revoke(const std::string& token);
// Ends every token of user; the number ended, -1 when the store did not answer.
int token_revoke_user(const std::string& user);
