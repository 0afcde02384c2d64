#pragma once
// Sessions per account. Many users and workers may share one host or NAT, so the number
// of sessions is bounded per authenticated account (the client password, a user, the
// worker password), not per address: an account at its limit gets a clear refusal and
// the others go on. A session is a job that is queued, claimed or running; worker jobs of
// a session count against the account of their parent.
//
// qrx:sessions:<account> lists the account's job ids; a job is entered there in the same
// script that creates its record, and ids whose record is gone are dropped when the
// account's next job is admitted.
#include <string>

// Lua: a function admit_session(set, limit, id) that counts the live sessions listed in
// set, and either lists id (returns -1) or returns how many the account holds. Scripts
// that create job records start with it.
extern const char* const kAdmitSessionLua;

// The key of an account's session list.
std::string accounts_key(const std::string& account);
// The refusal text for an account that holds held sessions, at most limit.
std::string accounts_refusal(const std::string& account, long long held, int limit);
