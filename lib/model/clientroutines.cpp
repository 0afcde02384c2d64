// The compute-server client's model operations: the error-text fetch, creating a model
// on the server, sending an update block, freeing, and attribute reads. Every reply
// slot is checked for its type and element count before anything is copied out of it;
// a reply that does not fit gives 10022.
#include "model/clientroutines.h"

#include <strings.h>

#include <cstring>

#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/updblock.h"
#include "quorix_c.h"
#include "remote/async.h"
#include "remote/client.h"
#include "remote/csrest.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"

namespace {

// The routine numbers go out with each call to select the server operation, so they have to agree
// with the server's numbering.
constexpr int kRoutineNewModel = 3;
constexpr int kRoutineFreeModel = 5;
constexpr int kRoutineGetAttr = 13;
constexpr int kRoutineGetAttrArray = 14;
constexpr int kRoutineErrorText = 15;
constexpr int kRoutineFetchAttrs = 73;
constexpr int kRoutineWriteFile = 10;
// Values in the reply to an update block: status and 14 counts.
constexpr int kUpdateReplyCount = 15;
constexpr int kUpdateCollects = 30;
constexpr int kRowBufferRpc = param_row("QUOR_PAR_BUFFERRPC");
// Element width of an attribute value by its type (char, int, double, string pointer).
constexpr int kValueWidth[] = {1, 4, 8, 8};
// Wire type of a scalar attribute value, and of an array of them.
constexpr int kScalarWire[] = {kRpcChar, kRpcInt, kRpcDouble, kRpcString};
// Text arrays arrive packed in one byte block whose length is not the number of strings, so
// take_array handles them before it reaches the count check that uses this table.
constexpr int kArrayWire[] = {kRpcBytes, kRpcIntArray, kRpcDoubleArray, kRpcBytes};

// An environment without a Master is its own master, so the result can be used without a null
// check.
SolverEnv* master_of(SolverEnv* env) { return env->Master ? env->Master : env; }

// The index is tested against reply_count before the slot arrays are read, so a short reply fails
// here. An empty slot may have a null data pointer; a slot with elements may not.
bool slot_is(const ClientSession* s, int k, int type, std::int64_t count) {
  return k < s->reply_count && s->reply_type[k] == type && s->reply_elems[k] == count &&
         (count == 0 || s->reply_data[k] != nullptr);
}

// Returning the network code matters: client_poll then records the text set here instead of asking
// the server for one.
int mismatch(ClientSession* s) {
  session_message(s, "Unrecognized response from server");
  return QRX_ERROR_NETWORK;
}

// Writes *v only when the slot holds exactly one int; on a mismatch the caller's value stays as it
// was.
int slot_int(ClientSession* s, int k, int* v) {
  if (!slot_is(s, k, kRpcInt, 1)) return mismatch(s);
  *v = *static_cast<const int*>(s->reply_data[k]);
  return 0;
}

int busy(SolverEnv* env) {
  if (!async_remote_busy(env)) return 0;
  errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

// Takes the session for one exchange: 0 with the lock held, or 10017 (not held) while
// a call runs. The test is repeated under the lock, where no call can begin: a call
// that began after the first test owns the session through its wait.
int lock_idle(SolverEnv* env, ClientSession* s) {
  // A null session ends here, so callers may use s without a test of their own once this function
  // returns 0.
  if (!s) return client_not_available(env);
  if (int rc = busy(env); rc != 0) return rc;
  rpc_lock_session(s);
  if (!async_remote_busy(env)) return 0;
  (void)rpc_unlock_session(s);
  // The call may have ended since; the lock is not held either way.
  errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1, "Optimization in progress");
  return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
}

// The session's text for a failure of its own, kept where a message is already recorded.
void keep_session_text(SolverEnv* env, ClientSession* s, int code) {
  if (s->msg[0]) errors_printf(env, code, 0, "%s", s->msg);
}

// Reply slot 1 of an attribute reply into out (scalar).
int take_value(ClientSession* s, const char* name, int type, void* out) {
  int status = 0;
  if (int rc = slot_int(s, 0, &status); rc != 0) return rc;
  if (status != 0) return status;
  // Wire type and width tables are not used for texts: a text is passed on as a pointer, and its
  // length is not known in advance.
  if (type == kAttrStr) {
    // These two names are answered from the session's own fields, whatever text the server sent in
    // slot 1. The caller gets a pointer into the session, not a copy.
    if (strcasecmp(name, "Server") == 0) {
      *static_cast<const char**>(out) = s->server_url;
      return 0;
    }
    if (strcasecmp(name, "JobID") == 0) {
      *static_cast<const char**>(out) = s->job;
      return 0;
    }
    if (1 >= s->reply_count || s->reply_type[1] != kRpcString || !s->reply_data[1]) return mismatch(s);
    // The session holds one kept text at a time, so a pointer handed out by an earlier text read
    // dies here. A caller that needs two texts must copy the first.
    malloc_free(s->env, s->kept_text);
    s->kept_text = s->reply_data[1];
    // Ownership has moved to kept_text. Clearing the slot keeps the same block from being freed a
    // second time with the replies.
    s->reply_data[1] = nullptr;
    *static_cast<const char**>(out) = static_cast<const char*>(s->kept_text);
    return 0;
  }
  if (!slot_is(s, 1, kScalarWire[type], 1)) return mismatch(s);
  // The slot was checked for one element of the matching type, so the width from the table is
  // exactly what is copied: 4 bytes for an int, 8 for a double.
  std::memcpy(out, s->reply_data[1], static_cast<std::size_t>(kValueWidth[type]));
  return 0;
}

// Reply slot 1 of an array reply into count elements of out.
int take_array(ClientSession* s, int type, int count, void* out) {
  int status = 0;
  if (int rc = slot_int(s, 0, &status); rc != 0) return rc;
  if (status != 0) return status;
  if (type == kAttrStr) {
    if (1 >= s->reply_count || s->reply_type[1] != kRpcBytes || (count > 0 && !s->reply_data[1])) return mismatch(s);
    // Unpacking fills out with pointers into the reply block. It runs before the old kept text is
    // released, so a malformed block leaves that text in place.
    if (rpc_unpack_strings(count, static_cast<char*>(s->reply_data[1]), s->reply_elems[1],
                           static_cast<char**>(out)) != 0)
      return mismatch(s);
    // As in take_value, the block behind the new pointers becomes the kept text, which ends the
    // life of texts returned earlier.
    malloc_free(s->env, s->kept_text);
    s->kept_text = s->reply_data[1];
    s->reply_data[1] = nullptr;
    return 0;
  }
  if (!slot_is(s, 1, kArrayWire[type], count)) return mismatch(s);
  // The cast to size_t comes before the multiplication, so a large count is not multiplied in int.
  // 300000000 doubles need 2400000000 bytes, more than a 32-bit int holds.
  if (count > 0) std::memcpy(out, s->reply_data[1], static_cast<std::size_t>(count) * kValueWidth[type]);
  return 0;
}

}  // namespace

// The session hangs on the master environment, so all environments under one master share it,
// along with its lock, reply slots and kept text. The result is null when the master has no
// positive RemoteRole.
ClientSession* client_session(SolverEnv* env) noexcept {
  SolverEnv* master = master_of(env);
  return master->RemoteRole > 0 ? static_cast<ClientSession*>(master->Remote) : nullptr;
}

// In an environment below a master, RemoteRole holds the server's id for it, stored by
// client_new_model. Until that is set, and for the master itself, the id is the session's
// remote_env, or 0 without a session.
int client_env_id(SolverEnv* env) noexcept {
  ClientSession* s = client_session(env);
  if (env != master_of(env) && env->RemoteRole > 0) return env->RemoteRole;
  return s ? s->remote_env : 0;
}

// Turns a failed call's code into a recorded message by asking the server for its text. It takes
// the session lock itself, so callers release theirs first. It returns nothing, and the caller
// still reports its own code.
void client_poll(SolverEnv* env, int code) noexcept {
  if (code == 0 || code == QRX_ERROR_OUT_OF_MEMORY) return;
  ClientSession* s = client_session(env);
  if (!s) return;
  // After a network failure the session already has its own text, and another exchange on the same
  // connection is not attempted.
  if (code == QRX_ERROR_NETWORK) {
    keep_session_text(env, s, code);
    return;
  }
  // The text request needs the session to itself, so a running optimization is waited out, with a
  // test every 1000 microseconds.
  if (async_remote_busy(env)) {
    log_printf(env, "Optimization still in progress - waiting\n");
    while (async_remote_busy(env)) misc_sleep_us(1000.0);
  }
  rpc_lock_session(s);
  // Cleared so that a text kept after a failure below comes from this exchange and not from an
  // earlier one.
  s->msg[0] = '\0';
  const int id = client_env_id(env);
  RpcArgList a;
  a.add(kRpcInt, 1, &id);
  int rc = rpc_send_call(s, kRpcHttp, kRoutineErrorText, nullptr, &a);
  if (rc != 0) {
    keep_session_text(env, s, code);
  } else if ((rc = rpc_await_reply(s, kRpcHttp, 1, -1)) != 0) {
    keep_session_text(env, s, rc);
  } else if (s->reply_count == 1 && s->reply_type[0] == kRpcString && s->reply_data[0]) {
    // The server's text is passed as an argument and not as the format, so percent signs in it are
    // printed as they are.
    errors_printf(env, code, 1, "%s", static_cast<const char*>(s->reply_data[0]));
  }
  (void)rpc_unlock_session(s);
}

// Packs the names, sends all model data as one argument list and stores the ids the server
// returns. Names are packed before the lock is taken, so the session is not held during that work,
// and both blocks must be freed on every path after it.
int client_new_model(SolverModel* model, const char* name, int numvars, int numconstrs, int objsense,
                     double objcon, const double* obj, const char* sense, const double* rhs,
                     const std::int64_t* vbeg, const int* vlen, const int* vind, const double* vval,
                     const double* lb, const double* ub, const char* vtype, int numqnz, const int* qrow,
                     const int* qcol, const double* qval, const char* const* varnames,
                     const char* const* constrnames) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  // A model made from the server's own data already lives there.
  if (client_adopting()) return 0;
  if (int rc = busy(env); rc != 0) return rc;
  // The length of vind and vval is taken as the end of the last column, so no earlier column may
  // reach beyond it. With vbeg {0, 2, 5} and vlen {2, 3, 1} it is 5 + 1 = 6.
  const std::int64_t nnz = vbeg && vlen && numvars > 0 ? vbeg[numvars - 1] + vlen[numvars - 1] : 0;
  std::int64_t vsize = 0, csize = 0;
  char* vblock = nullptr;
  char* cblock = nullptr;
  int rc = varnames ? rpc_pack_strings(env, numvars, varnames, &vsize, &vblock) : 0;
  if (rc == 0 && constrnames) rc = rpc_pack_strings(env, numconstrs, constrnames, &csize, &cblock);
  if (rc != 0) {
    // The variable names may already be packed when packing the constraint names fails.
    malloc_free(env, vblock);
    return rc;
  }
  // The call is made under the master's id even when the model has its own environment, whose
  // server id only arrives with the reply.
  const int e = client_env_id(master_of(env));
  if ((rc = lock_idle(env, s)) != 0) {
    malloc_free(env, vblock);
    malloc_free(env, cblock);
    return rc;
  }
  RpcArgList a;
  a.add(kRpcInt, 1, &e);
  if (name)
    a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  else
    a.add(kRpcString, 0, nullptr);
  a.add(kRpcInt, 1, &numvars);
  a.add(kRpcInt, 1, &numconstrs);
  a.add(kRpcInt, 1, &objsense);
  a.add(kRpcDouble, 1, &objcon);
  // An absent array still takes its place in the list with zero elements, so the arguments after
  // it keep their positions.
  a.add(kRpcDoubleArray, obj ? numvars : 0, obj);
  a.add(kRpcBytes, sense ? numconstrs : 0, sense);
  a.add(kRpcDoubleArray, rhs ? numconstrs : 0, rhs);
  a.add(kRpcSizeArray, vbeg ? numvars : 0, vbeg);
  a.add(kRpcIntArray, vlen ? numvars : 0, vlen);
  a.add(kRpcIntArray, vind ? nnz : 0, vind);
  a.add(kRpcDoubleArray, vval ? nnz : 0, vval);
  a.add(kRpcDoubleArray, lb ? numvars : 0, lb);
  a.add(kRpcDoubleArray, ub ? numvars : 0, ub);
  a.add(kRpcBytes, vtype ? numvars : 0, vtype);
  a.add(kRpcInt, 1, &numqnz);
  a.add(kRpcIntArray, qrow ? numqnz : 0, qrow);
  a.add(kRpcIntArray, qcol ? numqnz : 0, qcol);
  a.add(kRpcDoubleArray, qval ? numqnz : 0, qval);
  a.add(kRpcBytes, vsize, vblock);
  a.add(kRpcBytes, csize, cblock);
  rc = rpc_call_expect(s, kRoutineNewModel, nullptr, 3, &a);
  int status = 0, id = 0, envid = 0;
  if (rc == 0) rc = slot_int(s, 0, &status);
  if (rc == 0) rc = slot_int(s, 1, &id);
  if (rc == 0) rc = slot_int(s, 2, &envid);
  if (rc == 0) rc = status;
  // A positive id is required because client_free_model takes zero or less to mean that there is
  // no model on the server.
  if (rc == 0 && id <= 0) rc = mismatch(s);
  if (rc == 0) {
    model->RemoteId = id;
    // From here on client_env_id returns this id for the model's environment, so later error texts
    // are asked for under it. The master keeps its RemoteRole, which client_session tests.
    if (env != master_of(env)) env->RemoteRole = envid;
  }
  (void)rpc_unlock_session(s);
  malloc_free(env, vblock);
  malloc_free(env, cblock);
  client_poll(env, rc);
  return rc;
}

// Sends pending changes as one update block and waits for a single reply to it. Cached attribute
// values are dropped first, even if it turns out that there is nothing to send.
int client_send_pending_changes(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  if (int rc = busy(env); rc != 0) return rc;
  attrcache_free(model);
  if (!updblock_needed(model)) return 0;
  ClientSession* s = client_session(env);
  if (int rc = lock_idle(env, s); rc != 0) return rc;
  // The session batches by its own environment's setting.
  int& buffer = param_int<kRowBufferRpc>(master_of(env));
  // buffer refers to the live parameter, so a setting of -1 is replaced by 1 only for this write.
  // No path returns between here and the line that restores it.
  const int kept = buffer;
  if (buffer == -1) buffer = 1;
  const UpdateSink sink{env, s, kRpcInt, &model->RemoteId};
  int rc = updblock_write(model, sink);
  // The server holds the warm start now; the local copy never solves.
  if (rc == 0) model_free_warm_start(env, &model->Warm);
  if (rc == 0) rc = rpc_await_reply(s, kRpcHttp, kUpdateReplyCount, kUpdateCollects);
  int status = 0;
  if (rc == 0) rc = slot_int(s, 0, &status);
  // The counts are only checked to be single ints; their values are not used. The server's status
  // is looked at once the whole reply has proved well formed.
  for (int k = 1; rc == 0 && k < kUpdateReplyCount; ++k) {
    int v = 0;
    rc = slot_int(s, k, &v);
  }
  if (rc == 0) rc = status;
  buffer = kept;
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}

// Does nothing without a session or a server id. If this model is being optimized, it is
// terminated and waited for; if another one is, the function warns and returns with RemoteId still
// set.
void client_free_model(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (!s || model->RemoteId <= 0) return;
  if (async_remote_running(env, model)) {
    log_printf(env, "Optimization still in progress - waiting\n");
    (void)client_terminate(model);
    while (async_remote_running(env, model)) misc_sleep_us(1000.0);
  } else if (async_remote_busy(env)) {
    log_printf(env, "Warning: tried to free model while optimization in progress\n");
    return;
  }
  rpc_lock_session(s);
  // Texts handed out by attribute reads end here, including those read from other models on the
  // same session.
  malloc_free(s->env, s->kept_text);
  s->kept_text = nullptr;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  const int rc = rpc_call_expect(s, kRoutineFreeModel, nullptr, 0, &a);
  (void)rpc_unlock_session(s);
  // Cleared even if the call failed, so a second call returns at the top and the id is not used
  // again.
  model->RemoteId = 0;
  client_poll(env, rc);
}

// out must have room for one value of the given type. For a text it receives a pointer that the
// session owns, valid until the next text read or model free.
int client_get_attr(SolverModel* model, const char* name, int type, void* out) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (int rc = lock_idle(env, s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  int rc = rpc_call_expect(s, kRoutineGetAttr, nullptr, 2, &a);
  if (rc == 0) rc = take_value(s, name, type, out);
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}

// out needs room for len values, or len pointers for texts. Without a list, an empty array is sent
// in its place; start and len are sent in both cases.
int client_get_attr_array(SolverModel* model, const char* name, int type, int start, int len, const int* list,
                          void* out) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (int rc = lock_idle(env, s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcInt, 1, &start);
  a.add(kRpcInt, 1, &len);
  a.add(kRpcIntArray, list ? len : 0, list);
  int rc = rpc_call_expect(s, kRoutineGetAttrArray, nullptr, 2, &a);
  if (rc == 0) rc = take_array(s, type, len, out);
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}

// Sends one request for count attributes, then reads one reply for each in the order of idx,
// storing every result in the model's cache. The lock is held throughout, as the replies belong to
// one exchange.
int client_fetch_attrs(SolverModel* model, int count, const int* idx) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (int rc = lock_idle(env, s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcInt, 1, &count);
  a.add(kRpcIntArray, count, idx);
  int rc = rpc_send_call(s, kRpcHttp, kRoutineFetchAttrs, nullptr, &a);
  for (int k = 0; rc == 0 && k < count; ++k) {
    if ((rc = rpc_await_reply(s, kRpcHttp, 2, -1)) != 0) break;
    int status = 0;
    if ((rc = slot_int(s, 0, &status)) != 0) break;
    // A status for one attribute is cached as that attribute's result and does not end the fetch.
    // If the second of three has a nonzero status, the third is still read and stored.
    if (status != 0) {
      rc = attrcache_store(model, idx[k], status, nullptr);
      continue;
    }
    int n = 0;
    std::int64_t bytes = 0;
    attrcache_value_size(model, idx[k], &n, &bytes);
    // With no room to fill there is nothing to cache; the loop moves on to the next reply.
    if (bytes == 0) continue;
    void* block = malloc_calloc(env, 1, static_cast<std::size_t>(bytes));
    if (!block) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
      break;
    }
    const ModelAttr* row = attributes_row(model, idx[k]);
    if (row->Kind == kKindModel) {
      rc = take_value(s, row->Name, row->Type, block);
      // A text is kept by the session; the cache holds its own copy.
      if (rc == 0 && row->Type == kAttrStr) {
        const char* text = *static_cast<const char**>(block);
        // Only the pointer holder is freed; the text it pointed to belongs to the session and can
        // still be read.
        malloc_free(env, block);
        const std::size_t len = std::strlen(text) + 1;
        // Pointer and text share one block, so a single free releases both. With 8-byte pointers,
        // "abc" takes 8 + 4 = 12 bytes and the text starts at offset 8.
        block = malloc_alloc(env, sizeof(char*) + len);
        if (!block) {
          rc = QRX_ERROR_OUT_OF_MEMORY;
          break;
        }
        char* copy = static_cast<char*>(block) + sizeof(char*);
        std::memcpy(copy, text, len);
        *static_cast<char**>(block) = copy;
      }
    } else {
      rc = take_array(s, row->Type, n, block);
      // Texts point into the session's reply, which the next read frees: the cache
      // keeps its own copy.
      if (rc == 0 && row->Type == kAttrStr) {
        void* owned = attrcache_own_strings(env, n, static_cast<char* const*>(block));
        malloc_free(env, block);
        block = owned;
        if (!block) {
          rc = QRX_ERROR_OUT_OF_MEMORY;
          break;
        }
      }
    }
    // On success the block goes to the cache and is not freed here; after a failed read it is
    // still ours to free.
    if (rc == 0) rc = attrcache_store(model, idx[k], 0, block);
    else malloc_free(env, block);
  }
  // Replies left unread on a failure would answer the session's next call.
  if (rc != 0) {
    session_drop_body(s);
    session_clear_replies(s);
  }
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}

// The name is used twice: it goes to the server with the request, and it names the target of the
// streamed content. Two results are checked, one before the stream and one after it.
int client_write_file(SolverModel* model, const char* name) noexcept {
  SolverEnv* env = model->Env;
  ClientSession* s = client_session(env);
  if (int rc = lock_idle(env, s); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &model->RemoteId);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  int rc = rpc_call_status(s, kRoutineWriteFile, nullptr, &a);
  // The server streams the file it wrote; then its result.
  if (rc == 0) rc = csrest_stream_log(s, name);
  // The lock stays held from the request to this last reply, so no other call can read the stream
  // or the final status.
  if (rc == 0) rc = rpc_await_reply(s, kRpcHttp, 1, -1);
  if (rc == 0) {
    int status = 0;
    rc = slot_int(s, 0, &status);
    if (rc == 0) rc = status;
  }
  (void)rpc_unlock_session(s);
  client_poll(env, rc);
  return rc;
}
