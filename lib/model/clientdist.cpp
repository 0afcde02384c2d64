// Distributed-MIP and remote tuning routines of the compute-server client: each row
// builds its arguments, sends them, and copies the checked reply slots out.
#include "model/clientdist.h"

#include <cstring>

#include "model/clientreply.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

namespace {

using clientreply::Reply;

// Routine numbers for the rpc_call functions. The tuning rows 36, 37 and 42 are the ones that ask
// for the server's error text; 46 is absent because client_model.cpp uses it for model copies.
constexpr int kRoutineFetchNodes = 43;
constexpr int kRoutineAddNodes = 44;
constexpr int kRoutineDiscardNodes = 45;
constexpr int kRoutineFetchCuts = 47;
constexpr int kRoutineGetWorkerStatus = 48;
constexpr int kRoutineSetWorkerStatus = 49;
constexpr int kRoutineGetPseudocosts = 50;
constexpr int kRoutineSetPseudocosts = 51;
constexpr int kRoutineStoreCuts = 52;
constexpr int kRoutineOfferSolution = 53;
constexpr int kRoutineCountNodesBelow = 54;
constexpr int kRoutineActiveNodes = 55;
constexpr int kRoutineTuneResult = 36;
constexpr int kRoutineTuneLog = 37;
constexpr int kRoutineTuneTrial = 42;
// Work values of a worker's status.
constexpr int kWorkValues = 22;

// Leaves the text in the session and returns the network code, the pair that Exchange::finish
// needs to record the message on the environment.
int mismatch(ClientSession* s) {
  session_message(s, "Unrecognized response from server");
  return QRX_ERROR_NETWORK;
}

// One exchange on the model's session: refused while a call runs (tested again under
// the lock, where no call can begin), the lock held for the caller's reading, the
// session's text recorded for a failure of its own, the server's text fetched only
// when asked.
class Exchange {
 public:
  // Busy is tested before locking because a callback of a running job already holds the session. A
  // missing session and a busy one both leave the object unlocked, so callers must check ready()
  // before sending.
  Exchange(SolverModel* model, bool fetch_text) : env_(model->Env), s_(client_session(model->Env)), fetch_(fetch_text) {
    if (!s_ || async_remote_busy(env_)) return;
    rpc_lock_session(s_);
    locked_ = true;
    if (async_remote_busy(env_)) unlock();
  }
  ~Exchange() { unlock(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool ready() const { return locked_; }
  ClientSession* s() const { return s_; }
  // The operation's result, after which the session is released.
  int finish(int rc) {
    // Once the lock is gone another call may replace the replies, so everything needed from
    // reply_data must be copied out before finish is called. The destructor's later unlock then
    // does nothing.
    unlock();
    if (!s_) return rc;
    if (fetch_) {
      client_poll(env_, rc);
    } else if (rc == QRX_ERROR_NETWORK && s_->msg[0]) {
      errors_printf(env_, rc, 0, "%s", s_->msg);
    }
    return rc;
  }
  int refuse() {
    // For use after ready() has answered false: s_ tells the two causes apart. Only the busy case
    // records a message.
    if (!s_) return QRX_ERROR_NOT_SUPPORTED;
    errors_printf(env_, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
    return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  }

 private:
  void unlock() {
    if (locked_) (void)rpc_unlock_session(s_);
    locked_ = false;
  }
  SolverEnv* env_;
  ClientSession* s_;
  bool fetch_;
  // True exactly while this object holds the session lock, which makes unlock() harmless to
  // repeat.
  bool locked_ = false;
};

// A tracked copy of n bytes for the caller (none for n = 0). 0 or 10001.
int copy_out(SolverEnv* env, const void* data, std::int64_t n, void** out) {
  *out = nullptr;
  // An empty block is a success with *out NULL, so callers must judge by the return code and not
  // by the pointer.
  if (n <= 0) return 0;
  *out = malloc_alloc(env, static_cast<std::size_t>(n));
  if (!*out) return QRX_ERROR_OUT_OF_MEMORY;
  std::memcpy(*out, data, static_cast<std::size_t>(n));
  return 0;
}

// An 8-byte value slot: a double, or a 64-bit integer carried as its bits.
bool eight_bytes(const Reply& r, int k) {
  return r.is(k, kRpcDouble, 1) || r.is(k, kRpcLong, 1) || r.is(k, kRpcSize, 1);
}

// The status-only rows (44, 45, 49, 51, 52, 53).
int status_call(SolverModel* model, int routine, const RpcArgList& a) {
  // Arguments are built by the caller before the session is taken, so the lock covers only the
  // exchange itself.
  Exchange x(model, false);
  if (!x.ready()) return x.refuse();
  return x.finish(rpc_call_status(x.s(), routine, nullptr, &a));
}

// The status in slot 0 of the current reply (a reply of the wrong shape: 10022).
int reply_status(ClientSession* s) {
  Reply r{s};
  const int st = r.i(0);
  return r.bad ? mismatch(s) : st;
}

}  // namespace

// Reply slots are status, node count, packed nodes and a bound. *taken and *first_bound are
// written only on success; *nodes is emptied at the start and stays so on failure. The caller owns
// the returned block.
int client_fetch_nodes(SolverModel* model, int most, int* taken, ClientBlock* nodes, double* first_bound) noexcept {
  *nodes = ClientBlock{};
  Exchange x(model, false);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &most);
  int rc = rpc_call_expect(x.s(), kRoutineFetchNodes, nullptr, 4, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc == 0) {
    Reply r{x.s()};
    const int n = r.i(1);
    const std::int64_t bytes = r.elems(2);
    // The block's length comes from the reply itself, so it is checked for sign and type before it
    // sizes a copy.
    if (bytes < 0 || !r.is(2, kRpcBytes, bytes) || r.bad || !r.is(3, kRpcDouble, 1)) return x.finish(mismatch(x.s()));
    if ((rc = copy_out(model->Env, x.s()->reply_data[2], bytes, &nodes->data)) == 0) {
      nodes->bytes = bytes;
      *taken = n;
      *first_bound = r.d(3);
    }
  }
  return x.finish(rc);
}

// The length travels twice, as its own argument and as the element count of the block, and both
// come from bytes.
int client_add_nodes(SolverModel* model, const void* nodes, int bytes) noexcept {
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &bytes);
  a.add(kRpcBytes, bytes, nodes);
  return status_call(model, kRoutineAddNodes, a);
}

int client_discard_nodes(SolverModel* model) noexcept {
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  return status_call(model, kRoutineDiscardNodes, a);
}

// The cuts arrive as compressed rows: cut i owns entries beg[i] up to, not including, beg[i+1].
// The result is all or nothing: out stays empty unless every array was checked and copied.
int client_fetch_cuts(SolverModel* model, ClientCuts* out) noexcept {
  *out = ClientCuts{};
  SolverEnv* env = model->Env;
  Exchange x(model, false);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  int rc = rpc_call_expect(x.s(), kRoutineFetchCuts, nullptr, 9, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc != 0) return x.finish(rc);
  Reply r{x.s()};
  const int c = r.i(1);
  // The start array must be proved to hold c + 1 entries before beg[c] is read as the total entry
  // count.
  if (r.bad || c < 0 || !r.is(2, kRpcIntArray, c + 1)) return x.finish(mismatch(x.s()));
  const int* beg = static_cast<const int*>(x.s()->reply_data[2]);
  const int nz = beg[c];
  // Starting at 0 and never decreasing keeps every start within 0..nz. For c = 2, {0, 2, 5} passes
  // with nz = 5, while {0, 6, 5} is refused.
  bool fits = beg[0] == 0 && nz >= 0;
  for (int i = 0; fits && i < c; ++i) fits = beg[i] <= beg[i + 1];
  if (!fits || !r.is(3, kRpcIntArray, nz) || !r.is(4, kRpcDoubleArray, nz) || !r.is(5, kRpcBytes, c) ||
      !r.is(6, kRpcDoubleArray, c) || !r.is(7, kRpcIntArray, c) || !r.is(8, kRpcIntArray, c))
    return x.finish(mismatch(x.s()));
  void* parts[7] = {};
  // Byte sizes in slot order 2 to 8. With c = 2 and nz = 5 they are 12, 20, 40, 2, 16, 8 and 8.
  // With no cuts only the start array is copied, and the other pointers stay NULL.
  const std::int64_t sizes[7] = {(c + 1) * 4LL, nz * 4LL, nz * 8LL, c * 1LL, c * 8LL, c * 4LL, c * 4LL};
  for (int k = 0; k < 7 && rc == 0; ++k) rc = copy_out(env, x.s()->reply_data[2 + k], sizes[k], &parts[k]);
  if (rc != 0) {
    // A late allocation failure releases the copies already made, since out has not yet taken
    // ownership of them.
    for (void* p : parts) malloc_free(env, p);
    return x.finish(rc);
  }
  // From here the caller owns the seven arrays.
  out->count = c;
  out->beg = static_cast<int*>(parts[0]);
  out->ind = static_cast<int*>(parts[1]);
  out->val = static_cast<double*>(parts[2]);
  out->sense = static_cast<char*>(parts[3]);
  out->rhs = static_cast<double*>(parts[4]);
  out->extra0 = static_cast<int*>(parts[5]);
  out->extra1 = static_cast<int*>(parts[6]);
  return x.finish(0);
}

// The whole reply is checked before the first output is written, so a failure leaves the caller's
// arrays untouched. Each output may be NULL when it is not wanted.
int client_get_worker_status(SolverModel* model, int* ints, double* values, double* work) noexcept {
  Exchange x(model, false);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  int rc = rpc_call_expect(x.s(), kRoutineGetWorkerStatus, nullptr, 16, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc != 0) return x.finish(rc);
  // Slots: int, six values, int, three values, int, two values, the work block.
  static constexpr int kIntSlots[] = {1, 8, 12};
  // Outputs are packed although their slots are interleaved: values[5] comes from slot 7 and
  // values[6] from slot 9, because slot 8 is ints[1].
  static constexpr int kValueSlots[] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14};
  Reply r{x.s()};
  // Called for the check alone: a slot that is not a single int sets r.bad, which is tested below.
  for (int k : kIntSlots) r.i(k);
  for (int k : kValueSlots)
    if (!eight_bytes(r, k)) r.bad = true;
  if (r.bad || !r.is(15, kRpcBytes, kWorkValues * 8)) return x.finish(mismatch(x.s()));
  if (ints)
    for (int k = 0; k < 3; ++k) ints[k] = r.i(kIntSlots[k]);
  // The bytes are copied unconverted, because a slot may carry a 64-bit integer whose bits must
  // survive in the double.
  if (values)
    for (int k = 0; k < 11; ++k) std::memcpy(&values[k], x.s()->reply_data[kValueSlots[k]], 8);
  if (work) std::memcpy(work, x.s()->reply_data[15], kWorkValues * 8);
  return x.finish(0);
}

// three must hold 3 doubles and work kWorkValues of them. The block goes out as a double array,
// though the getter receives it as plain bytes.
int client_set_worker_status(SolverModel* model, const double* three, const double* work) noexcept {
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  for (int k = 0; k < 3; ++k) a.add(kRpcDouble, 1, &three[k]);
  a.add(kRpcDoubleArray, kWorkValues, work);
  return status_call(model, kRoutineSetWorkerStatus, a);
}

int client_get_pseudocosts(SolverModel* model, int columns, int* two_ints, double* two_values, int* counts,
                           double* costs) noexcept {
  // Two entries per column, computed in 64 bits so that a large column count cannot overflow; a
  // negative count is taken as 0.
  const std::int64_t n2 = 2LL * (columns > 0 ? columns : 0);
  Exchange x(model, false);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  int rc = rpc_call_expect(x.s(), kRoutineGetPseudocosts, nullptr, 7, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc != 0) return x.finish(rc);
  Reply r{x.s()};
  const int i0 = r.i(1), i1 = r.i(2);
  if (r.bad || !eight_bytes(r, 3) || !eight_bytes(r, 4)) return x.finish(mismatch(x.s()));
  // A sound table over another column count is the server's search's: the caller's
  // arrays do not fit it, which the local export answers with 10005.
  const std::int64_t got = r.elems(5);
  // With columns = 10, n2 is 20. A reply of 24 counts and 24 costs is a sound table for 12 columns
  // and gives the data-not-available code; 21 entries, or two slots of different length, fall
  // through to the mismatch below.
  if (got != n2 && got >= 0 && got % 2 == 0 && r.is(5, kRpcIntArray, got) && r.is(6, kRpcDoubleArray, got)) {
    errors_printf(model->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "Pseudocost table has %lld columns, not %d",
                  static_cast<long long>(got / 2), columns);
    return x.finish(QRX_ERROR_DATA_NOT_AVAILABLE);
  }
  if (!r.is(5, kRpcIntArray, n2) || !r.is(6, kRpcDoubleArray, n2)) return x.finish(mismatch(x.s()));
  // Both tables have passed their checks by now, so no output is filled in part. Each of the four
  // pointers may be NULL.
  if (two_ints) {
    two_ints[0] = i0;
    two_ints[1] = i1;
  }
  if (two_values) {
    std::memcpy(&two_values[0], x.s()->reply_data[3], 8);
    std::memcpy(&two_values[1], x.s()->reply_data[4], 8);
  }
  if (counts && n2 > 0) std::memcpy(counts, x.s()->reply_data[5], static_cast<std::size_t>(n2) * sizeof(int));
  if (costs && n2 > 0) std::memcpy(costs, x.s()->reply_data[6], static_cast<std::size_t>(n2) * sizeof(double));
  return x.finish(0);
}

// Both two_ints and two_values must be present, unlike in the getter. counts and costs hold two
// entries per column, the layout that client_get_pseudocosts returns.
int client_set_pseudocosts(SolverModel* model, int columns, const int* two_ints, const double* two_values,
                           const int* counts, const double* costs) noexcept {
  const std::int64_t n2 = 2LL * (columns > 0 ? columns : 0);
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &two_ints[0]);
  a.add(kRpcInt, 1, &two_ints[1]);
  a.add(kRpcDouble, 1, &two_values[0]);
  a.add(kRpcDouble, 1, &two_values[1]);
  a.add(kRpcIntArray, n2, counts);
  a.add(kRpcDoubleArray, n2, costs);
  return status_call(model, kRoutineSetPseudocosts, a);
}

int client_store_cuts(SolverModel* model, const ClientCuts& cuts) noexcept {
  const int c = cuts.count;
  // beg is read only when there are cuts, so an empty set may come without arrays. With count 2
  // and beg {0, 2, 5}, 3 starts and 5 entries are sent; with count 0 the start array goes out with
  // length 0.
  const int nz = c > 0 ? cuts.beg[c] : 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &c);
  a.add(kRpcIntArray, c > 0 ? c + 1 : 0, cuts.beg);
  a.add(kRpcIntArray, nz, cuts.ind);
  a.add(kRpcDoubleArray, nz, cuts.val);
  a.add(kRpcBytes, c, cuts.sense);
  a.add(kRpcDoubleArray, c, cuts.rhs);
  a.add(kRpcIntArray, c, cuts.extra0);
  a.add(kRpcIntArray, c, cuts.extra1);
  return status_call(model, kRoutineStoreCuts, a);
}

// x needs one value per column of the local model data, whose NumVars sets the length sent.
int client_offer_solution(SolverModel* model, const double* x) noexcept {
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcDoubleArray, model->Data->NumVars, x);
  return status_call(model, kRoutineOfferSolution, a);
}

int client_count_nodes_below(SolverModel* model, double bound, int* count) noexcept {
  Exchange x(model, false);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcDouble, 1, &bound);
  int rc = rpc_call_expect(x.s(), kRoutineCountNodesBelow, nullptr, 2, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc == 0) {
    Reply r{x.s()};
    const double n = r.d(1);
    // The count travels as a double. Written this way the test also refuses NaN, and the limit of
    // 2e9 keeps the cast below within the range of int.
    if (r.bad || !(n >= 0 && n <= 2e9)) return x.finish(mismatch(x.s()));
    *count = static_cast<int>(n);
  }
  return x.finish(rc);
}

// One call brings several replies: first a status and a count, then a status and a block for each
// node. The lock is held until the last is read. On success the caller owns the list and each
// block in it.
int client_fetch_active_nodes(SolverModel* model, int* n, ClientBlock** nodes) noexcept {
  *n = 0;
  *nodes = nullptr;
  SolverEnv* env = model->Env;
  Exchange x(model, false);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  int rc = rpc_call_expect(x.s(), kRoutineActiveNodes, nullptr, 2, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc != 0) return x.finish(rc);
  Reply r{x.s()};
  const int count = r.i(1);
  if (r.bad || count < 0) return x.finish(mismatch(x.s()));
  // At least one entry is allocated, so a NULL list means failure and not zero nodes. The zeroed
  // entries also let the cleanup below run over the whole list, however many nodes arrived.
  auto* list = static_cast<ClientBlock*>(malloc_calloc(env, static_cast<std::size_t>(count > 0 ? count : 1),
                                                       sizeof(ClientBlock)));
  if (!list) {
    // The node replies not read would answer the session's next call.
    session_drop_body(x.s());
    session_clear_replies(x.s());
    return x.finish(QRX_ERROR_OUT_OF_MEMORY);
  }
  int got = 0;
  for (; got < count && rc == 0; ++got) {
    // r looks at the session's current reply, so after each wait the same object reads the new
    // node's slots.
    if ((rc = rpc_await_reply(x.s(), kRpcHttp, 2, -1)) != 0) break;
    if ((rc = reply_status(x.s())) != 0) break;
    const std::int64_t bytes = r.elems(1);
    if (bytes < 0 || !r.is(1, kRpcBytes, bytes)) {
      rc = mismatch(x.s());
      break;
    }
    if ((rc = copy_out(env, x.s()->reply_data[1], bytes, &list[got].data)) != 0) break;
    list[got].bytes = bytes;
  }
  if (rc != 0) {
    // The replies not yet read would answer the session's next call.
    session_drop_body(x.s());
    session_clear_replies(x.s());
    for (int k = 0; k < count; ++k) malloc_free(env, list[k].data);
    malloc_free(env, list);
    return x.finish(rc);
  }
  *n = count;
  *nodes = list;
  return x.finish(0);
}

// Compares each environment's server with those before it. The outer loop runs on after a match,
// so the last repeat wins: for servers A, B, A, B the answer is B. NULL means no repeat. The text
// belongs to the session and must not be freed.
const char* client_duplicate_server_name(int n, SolverEnv* const* envs) noexcept {
  const char* found = nullptr;
  for (int i = 1; i < n; ++i) {
    const ClientSession* s = envs[i] ? client_session(envs[i]) : nullptr;
    if (!s || !s->server_url[0]) continue;
    for (int k = 0; k < i; ++k) {
      const ClientSession* t = envs[k] ? client_session(envs[k]) : nullptr;
      if (t && std::strcmp(t->server_url, s->server_url) == 0) {
        found = s->server_url;
        break;
      }
    }
  }
  return found;
}

// params must match the server's row exactly, while tuned may receive fewer than cap values, with
// the number in *ntuned.
int client_get_tune_result(SolverModel* model, int i, double* params, int nparams, double* tuned, int cap,
                           int* ntuned) noexcept {
  *ntuned = 0;
  Exchange x(model, true);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &i);
  int rc = rpc_call_expect(x.s(), kRoutineTuneResult, nullptr, 3, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc == 0) {
    Reply r{x.s()};
    const std::int64_t t = r.elems(2);
    // A tuned list longer than cap is refused as a mismatch and not cut short, before either array
    // is written.
    if (!r.is(1, kRpcDoubleArray, nparams) || t < 0 || t > cap || !r.is(2, kRpcDoubleArray, t))
      return x.finish(mismatch(x.s()));
    if (nparams > 0) std::memcpy(params, x.s()->reply_data[1], static_cast<std::size_t>(nparams) * sizeof(double));
    if (t > 0) std::memcpy(tuned, x.s()->reply_data[2], static_cast<std::size_t>(t) * sizeof(double));
    *ntuned = static_cast<int>(t);
  }
  return x.finish(rc);
}

// *results is written only on success. The caller owns the text, which may be absent even then.
int client_get_tune_log(SolverModel* model, int i, int* results, ClientBlock* text) noexcept {
  *text = ClientBlock{};
  Exchange x(model, true);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &i);
  int rc = rpc_call_expect(x.s(), kRoutineTuneLog, nullptr, 3, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc == 0) {
    Reply r{x.s()};
    const int count = r.i(1);
    const std::int64_t n = r.elems(2);
    if (r.bad || n < 0 || !r.is(2, kRpcString, n)) return x.finish(mismatch(x.s()));
    // t may be read only when n > 0. The byte count includes the terminator, so "abc" gives 4. An
    // empty or unterminated text leaves *text empty and the call still succeeds.
    const char* t = static_cast<const char*>(x.s()->reply_data[2]);
    // The text with its NUL, and only when it holds characters.
    if (n > 0 && t[0] != '\0' && t[n - 1] == '\0') {
      if ((rc = copy_out(model->Env, t, n, &text->data)) != 0) return x.finish(rc);
      text->bytes = n;
    }
    *results = count;
  }
  return x.finish(rc);
}

// Takes a list of up to cap values. A longer one gives the network code with *n left at 0 and out
// untouched.
int client_get_tune_trial(SolverModel* model, double* out, int cap, int* n) noexcept {
  *n = 0;
  Exchange x(model, true);
  if (!x.ready()) return x.refuse();
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  int rc = rpc_call_expect(x.s(), kRoutineTuneTrial, nullptr, 2, &a);
  if (rc == 0) rc = reply_status(x.s());
  if (rc == 0) {
    Reply r{x.s()};
    const std::int64_t t = r.elems(1);
    if (t < 0 || t > cap || !r.is(1, kRpcDoubleArray, t)) return x.finish(mismatch(x.s()));
    if (t > 0) std::memcpy(out, x.s()->reply_data[1], static_cast<std::size_t>(t) * sizeof(double));
    *n = static_cast<int>(t);
  }
  return x.finish(rc);
}
