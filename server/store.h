#pragma once
// The server's shared state in Redis (hiredis): one connection per thread, made on first
// use from the endpoint set at start, authenticated with the password read from a file.
//
// Keys (every secret is kept as an Argon2id hash or a digest, never in clear):
//   qrx:node:<id>        hash: url, slots, free; expires 5 s after the last heartbeat
//   qrx:nodes            set of registered node ids (a member without its entry is lost)
//   qrx:fence:<id>       set while a lost node has not yet ended its job processes
//   qrx:claim:<id>       hash: token, id, attempt of the node's last claim (answers the
//                        same claim request sent again); expires after a day
//   qrx:queue            sorted set of queued job ids (priority first, then arrival)
//   qrx:seq              arrival counter of jobs
//   qrx:job:<id>         hash: state (queued, claimed, running, failed, lost), priority,
//                        attempt, node, address, sid (digest of the session id),
//                        keepAliveTimeout, idleTimeout, open (the open job routine),
//                        ctok (digest of a running session job's cluster token),
//                        parent (a worker job's parentID), account (whose session it is);
//                        a failed one expires after a minute, a lost one after ten.
//                        Whoever changes or removes it after the claim checks attempt and
//                        node first.
//   qrx:workers:<id>     set of the worker jobs of job <id> (workers.h)
//   qrx:sessions:<acct>  set of the job ids of an account (accounts.h)
//   qrx:ended:<id>       why a node ended a session its client did not end (no contact,
//                        idle, killed): told to the client's next request; expires after 10 min
//   qrx:auth:client      Argon2id hash of the client password
//   qrx:auth:worker      Argon2id hash of the worker password, when one is set
//   qrx:user:<name>      hash: pw (Argon2id hash), admin ("1": may end any job)
//   qrx:apikey:<id>      hash: user, secret (digest of the secret)
//   qrx:token:<digest>   the user name of a login token; expires after 8 h
//   qrx:tokens:<user>    sorted set of the digests of a user's live login tokens (tokens.h)
//   qrx:fail:...         failed credential checks per account and per address (lockout.h)
#include <hiredis/hiredis.h>

#include <map>
#include <string>
#include <vector>

// The longest keep-alive time-out a job may ask for: a client that vanished frees its slot
// after this long at most.
inline constexpr int kKeepAliveMostSeconds = 600;

// Endpoint "unix:<path>" or "<host>:<port>", and the password ("" for none).
void store_configure(const std::string& endpoint, const std::string& password);

// An owned reply; null when the command could not be sent.
class Reply {
 public:
  explicit Reply(redisReply* r = nullptr) : r_(r) {}
  Reply(Reply&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Reply& operator=(Reply&& o) noexcept {
    if (this != &o) {
      if (r_) freeReplyObject(r_);
      r_ = o.r_;
      o.r_ = nullptr;
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  ~Reply() {
    if (r_) freeReplyObject(r_);
  }
  redisReply* get() const { return r_; }
  bool ok() const { return r_ && r_->type != REDIS_REPLY_ERROR; }
  bool is_nil() const { return !r_ || r_->type == REDIS_REPLY_NIL; }
  long long integer() const { return r_ && r_->type == REDIS_REPLY_INTEGER ? r_->integer : 0; }
  std::string str() const {
    return r_ && (r_->type == REDIS_REPLY_STRING || r_->type == REDIS_REPLY_STATUS) ? std::string(r_->str, r_->len) : "";
  }

 private:
  redisReply* r_;
};

// Runs one command on this thread's connection (argument vector, binary-safe). A command
// goes again (once, on a new connection) only when it did not go out whole; one whose
// answer did not come may have run, so the caller gets the failure and decides.
Reply store_cmd(const std::vector<std::string>& args);
// The fields of a hash (empty when absent or on error); *answered, when given, tells
// the store's answer (a hash, empty or not) from an error.
std::map<std::string, std::string> store_hgetall(const std::string& key, bool* answered = nullptr);
// One field of a hash; false when absent.
bool store_hget(const std::string& key, const std::string& field, std::string* value);
// True when the server answers PING.
bool store_ping();
