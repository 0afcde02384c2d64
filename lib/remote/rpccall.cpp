// Routine calls and batches. Every failed call leaves the send buffer empty, so the
// session stays usable for the next one. A batch is detached from the session while it
// is sent, so the batch call itself is never offered to the batch.
#include "remote/rpccall.h"

#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "remote/cscurl.h"
#include "remote/csrest.h"
#include "remote/rpc.h"
#include "remote/session.h"
#include "remote/socket.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"

namespace {

// Compile-time row of the parameter that batching() reads for the session's environment; a value
// above 0 switches batching on.
constexpr int kRowBufferRpc = param_row("QUOR_PAR_BUFFERRPC");
// Labels stay below this many characters.
constexpr int kLabelMax = 512;

// Batch classes: batchable, wants a reply, send the waiting batch first, send right after.
constexpr int kBatchable = 1, kWantsReply = 2, kFlushBefore = 4, kFlushAfter = 8;

// Sorts a routine into the flags that rpc_batch_call acts on; 0 means it must travel on its own.
// With routines 16, 16, 65 the two 16s wait, and 65 joins them and sends all three at once.
// Routine 7 first pushes out what is waiting and then starts a new batch, while 8 closes the batch
// it joins.
int batch_class(int routine) {
  if (routine == 7) return kBatchable | kFlushBefore;
  if (routine == 8) return kBatchable | kFlushAfter;
  if (routine == kRoutineParam) return kBatchable | kWantsReply;
  if (routine == kRoutineEndSetup) return kBatchable | kWantsReply | kFlushAfter;
  if (routine >= 100 && routine <= 149) return kBatchable;
  return 0;
}

}  // namespace

// A scalar type and its array type share one pool, such as 1 and 7 for integers. The type stored
// beside the value count tells them apart again when the batch is unpacked.
int rpc_batch_pool(int type) noexcept {
  switch (type) {
    case 0: case 3: case 6: return 0;
    case 1: case 7: return 1;
    case 2: case 8: return 2;
    case 4: case 10: return 3;
    case 5: case 11: return 4;
    default: return -1;
  }
}

// cap, used and cursor count entries of the pool's width, not bytes, so each offset into data has
// to be multiplied by kRpcBatchPoolWidth.
struct BatchPool {
  std::int64_t cap, used, cursor;
  unsigned char* data;
};

// Calls stored as columns: one entry per call in routines and nargs, one per argument in types and
// elems, and the values packed end to end in the pools. Nothing stores where a call's arguments
// begin, so reading works only from front to back. The cursors serve the receive batch; a send
// batch only appends.
struct RpcBatch {
  // In a send batch, 1 once a queued call wants a reply; rpc_flush_batch then waits for a status
  // instead of just sending.
  int flag;
  std::int64_t ncalls, call_cap, call_cursor;
  int* routines;
  int* nargs;
  std::int64_t nargs_total, arg_cap, arg_cursor;
  int* types;
  std::int64_t* elems;
  BatchPool pools[kRpcBatchPools];
};

namespace {

// Grows a block of width-byte entries to hold need of them. 0 or 10001.
int grow(SolverEnv* env, void** block, std::int64_t* cap, std::int64_t need, std::size_t width) {
  if (need <= *cap) return 0;
  // Doubles the capacity, or jumps straight to need when doubling falls short: capacity 4 with
  // need 5 gives 8, with need 20 gives 20.
  std::int64_t n = *cap * 2 > need ? *cap * 2 : need;
  // Checked before the multiplication below, so that the byte size cannot overflow. On failure the
  // old block and capacity stay valid.
  if (n > INT64_MAX / static_cast<std::int64_t>(width)) return QRX_ERROR_OUT_OF_MEMORY;
  void* p = malloc_realloc(env, *block, static_cast<std::size_t>(n) * width);
  if (!p) return QRX_ERROR_OUT_OF_MEMORY;
  *block = p;
  *cap = n;
  return 0;
}

// Two parallel arrays of one capacity.
int grow_pair(SolverEnv* env, void** a, void** b, std::int64_t* cap, std::int64_t need, std::size_t wa,
              std::size_t wb) {
  // Each array grows against its own copy of the capacity, and the shared one is raised only after
  // both succeed. If the second fails, the first is merely larger than recorded, so no later
  // append can overrun the shorter array.
  std::int64_t ca = *cap, cb = *cap;
  if (int rc = grow(env, a, &ca, need, wa); rc != 0) return rc;
  if (int rc = grow(env, b, &cb, need, wb); rc != 0) return rc;
  *cap = ca;
  return 0;
}

// Forgets the contents but keeps the blocks and capacities, so the next batch reuses the memory.
// With ncalls and call_cursor both 0, drained() holds.
void batch_reset(RpcBatch* b) {
  b->flag = 0;
  b->ncalls = b->call_cursor = 0;
  b->nargs_total = b->arg_cursor = 0;
  for (auto& p : b->pools) p.used = p.cursor = 0;
}

int append_call(SolverEnv* env, RpcBatch* b, int routine, int nargs) {
  if (int rc = grow_pair(env, reinterpret_cast<void**>(&b->routines), reinterpret_cast<void**>(&b->nargs),
                         &b->call_cap, b->ncalls + 1, sizeof(int), sizeof(int));
      rc != 0)
    return rc;
  b->routines[b->ncalls] = routine;
  b->nargs[b->ncalls] = nargs;
  ++b->ncalls;
  return 0;
}

int append_arg(SolverEnv* env, RpcBatch* b, int type, std::int64_t count, const void* data) {
  const int p = rpc_batch_pool(type);
  if (p < 0 || count < 0) return QRX_ERROR_INVALID_ARGUMENT;
  if (int rc = grow_pair(env, reinterpret_cast<void**>(&b->types), reinterpret_cast<void**>(&b->elems),
                         &b->arg_cap, b->nargs_total + 1, sizeof(int), sizeof(std::int64_t));
      rc != 0)
    return rc;
  BatchPool& pool = b->pools[p];
  // Keeps the pool's total at or below INT64_MAX / 8 entries. As the widest entry is 8 bytes, the
  // byte offsets and sizes computed below cannot overflow.
  if (count > (INT64_MAX / 8) - pool.used) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = grow(env, reinterpret_cast<void**>(&pool.data), &pool.cap, pool.used + count,
                    static_cast<std::size_t>(kRpcBatchPoolWidth[p]));
      rc != 0)
    return rc;
  // An empty argument may have a NULL data pointer, so it skips the copy. With 3 integers already
  // in pool 1, two more go to byte offset 12 and take 8 bytes, leaving used at 5.
  if (count > 0) std::memcpy(pool.data + pool.used * kRpcBatchPoolWidth[p], data, static_cast<std::size_t>(count * kRpcBatchPoolWidth[p]));
  pool.used += count;
  b->types[b->nargs_total] = type;
  b->elems[b->nargs_total] = count;
  ++b->nargs_total;
  return 0;
}

// Routine-id rule of every send: -1 repeats the last routine, any other becomes it.
int routine_id(ClientSession* s, int routine) {
  if (routine == -1) return s->last_routine;
  s->last_routine = routine;
  return routine;
}

struct CallArrays {
  int n = 0;
  int types[kRpcMaxArgs];
  std::int64_t counts[kRpcMaxArgs];
  const void* data[kRpcMaxArgs];
};

// There is no bound check here: the list's Count must not exceed kRpcMaxArgs. An argument without
// data is passed on with count 0, whatever count it claims.
void to_arrays(const RpcArgList* args, CallArrays* a) {
  a->n = args ? args->Count : 0;
  for (int k = 0; k < a->n; ++k) {
    a->types[k] = args->Args[k].Type;
    a->data[k] = args->Args[k].Data;
    a->counts[k] = a->data[k] ? args->Args[k].Count : 0;
  }
}

bool batching(const ClientSession* s) { return param_int<kRowBufferRpc>(s->env) > 0; }

// A missing batch counts as drained, which sends rpc_await_reply to the transport.
bool drained(const RpcBatch* b) { return !b || b->call_cursor >= b->ncalls; }

// Moves the next reply of the receive batch into the reply slots.
int next_batched_reply(ClientSession* s, RpcBatch* b) {
  session_clear_replies(s);
  s->last_routine = -1;
  s->reply_count = -1;
  if (b->call_cursor >= b->ncalls) return 0;
  const int routine = b->routines[b->call_cursor];
  const int n = b->nargs[b->call_cursor];
  // The call, argument and pool cursors advance together and are never rewound while the batch
  // lasts. For two calls with one integer each, the first takes entry 0 of pool 1 and the second
  // entry 1.
  ++b->call_cursor;
  s->last_routine = routine;
  s->reply_count = n;
  if (n < 0 || n > kReplySlots) {
    session_message(s, "Batched reply with %d arguments", n);
    return QRX_ERROR_NETWORK;
  }
  for (int k = 0; k < n; ++k) {
    if (b->arg_cursor >= b->nargs_total) {
      session_message(s, "Batched reply is short of arguments");
      return QRX_ERROR_DATA_NOT_AVAILABLE;
    }
    const int type = b->types[b->arg_cursor];
    const std::int64_t count = b->elems[b->arg_cursor];
    ++b->arg_cursor;
    const int p = rpc_batch_pool(type);
    if (p < 0) return QRX_ERROR_INVALID_ARGUMENT;
    BatchPool& pool = b->pools[p];
    // The count comes from the received data, so it is held against what is left in the pool.
    // Subtracting the cursor from used, rather than adding count to the cursor, keeps a huge count
    // from overflowing.
    if (count < 0 || count > pool.used - pool.cursor) {
      session_message(s, "Batched reply is short of values");
      return QRX_ERROR_DATA_NOT_AVAILABLE;
    }
    s->reply_type[k] = type;
    s->reply_elems[k] = count;
    if (count == 0) continue;
    const std::size_t bytes = static_cast<std::size_t>(count * kRpcBatchPoolWidth[p]);
    // The extra byte is set to zero after the copy, so that a byte block can be read as a C
    // string. The slot owns the block until session_clear_replies frees it.
    void* block = malloc_alloc(s->env, bytes + 1);
    if (!block) return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(block, pool.data + pool.cursor * kRpcBatchPoolWidth[p], bytes);
    static_cast<unsigned char*>(block)[bytes] = 0;
    s->reply_data[k] = block;
    pool.cursor += count;
  }
  return 0;
}

// Unpacks the batch reply held in the reply slots into the receive batch.
int load_batch_reply(ClientSession* s) {
  if (!s->recv_batch && !(s->recv_batch = rpc_batch_new(s))) return QRX_ERROR_OUT_OF_MEMORY;
  RpcBatch* b = s->recv_batch;
  batch_reset(b);
  // A slot passes when its count is not negative, data is present for a nonzero count, and its
  // type's pool has the wanted width. Only the width is compared, not the exact type, and an empty
  // slot must match it too.
  auto slot_ok = [&](int k, int width) {
    return s->reply_elems[k] >= 0 && (s->reply_elems[k] == 0 || s->reply_data[k]) &&
           (rpc_batch_pool(s->reply_type[k]) < 0 ? width == 0 : kRpcBatchPoolWidth[rpc_batch_pool(s->reply_type[k])] == width);
  };
  // The slots follow the order in which rpc_flush_batch adds its arguments: flag, routines,
  // argument counts, types, element counts, then the five pools. A reply to 3 calls with 5
  // arguments in all has 3 elements in slots 1 and 2 and 5 in slots 3 and 4.
  const std::int64_t ncalls = s->reply_elems[1], nargs = s->reply_elems[3];
  bool ok = s->reply_elems[0] == 1 && slot_ok(0, 4) && slot_ok(1, 4) && slot_ok(2, 4) && s->reply_elems[2] == ncalls &&
            slot_ok(3, 4) && slot_ok(4, 8) && s->reply_elems[4] == nargs;
  for (int k = 5; ok && k < 10; ++k) ok = slot_ok(k, kRpcBatchPoolWidth[k - 5]);
  int rc = 0;
  if (!ok) {
    session_message(s, "Unrecognized batch reply");
    rc = QRX_ERROR_NETWORK;
  }
  if (rc == 0) {
    b->flag = *static_cast<const int*>(s->reply_data[0]);
    rc = grow_pair(s->env, reinterpret_cast<void**>(&b->routines), reinterpret_cast<void**>(&b->nargs), &b->call_cap,
                   ncalls, sizeof(int), sizeof(int));
  }
  if (rc == 0)
    rc = grow_pair(s->env, reinterpret_cast<void**>(&b->types), reinterpret_cast<void**>(&b->elems), &b->arg_cap,
                   nargs, sizeof(int), sizeof(std::int64_t));
  if (rc == 0) {
    if (ncalls > 0) {
      std::memcpy(b->routines, s->reply_data[1], static_cast<std::size_t>(ncalls) * sizeof(int));
      std::memcpy(b->nargs, s->reply_data[2], static_cast<std::size_t>(ncalls) * sizeof(int));
    }
    if (nargs > 0) {
      std::memcpy(b->types, s->reply_data[3], static_cast<std::size_t>(nargs) * sizeof(int));
      std::memcpy(b->elems, s->reply_data[4], static_cast<std::size_t>(nargs) * sizeof(std::int64_t));
    }
    b->ncalls = ncalls;
    b->nargs_total = nargs;
  }
  for (int p = 0; rc == 0 && p < kRpcBatchPools; ++p) {
    BatchPool& pool = b->pools[p];
    const std::int64_t n = s->reply_elems[5 + p];
    rc = grow(s->env, reinterpret_cast<void**>(&pool.data), &pool.cap, n, static_cast<std::size_t>(kRpcBatchPoolWidth[p]));
    if (rc == 0 && n > 0) std::memcpy(pool.data, s->reply_data[5 + p], static_cast<std::size_t>(n * kRpcBatchPoolWidth[p]));
    pool.used = n;
  }
  // A partly filled batch must not be handed out. Emptying it makes drained() true, and also wipes
  // the used count that the loop above sets even when grow fails.
  if (rc != 0) batch_reset(b);
  session_clear_replies(s);
  return rc;
}

// Reads one reply from the socket connection into the slots.
int await_stream(ClientSession* s, int expected) {
  const bool poll = expected == kRpcPoll;
  int routine = 0, nargs = 0;
  if (int rc = rpc_read_socket_header(s, &routine, &nargs, poll ? 1 : 0); rc != 0) return rc;
  s->last_routine = routine;
  s->reply_count = nargs;
  if (nargs > kReplySlots) {
    session_message(s, "Reply with %d arguments", nargs);
    return QRX_ERROR_NETWORK;
  }
  // A batch has its own fixed shape of ten arguments, whatever count the caller expects for the
  // replies inside it. A negative expected count, kRpcPoll included, switches the check off for
  // other routines.
  const int want = routine == kRoutineBatch ? 10 : expected;
  if (want >= 0 && want != nargs) {
    session_message(s, "Unrecognized response, args mismatch");
    return QRX_ERROR_NETWORK;
  }
  for (int k = 0; k < nargs; ++k) {
    int type = 0;
    std::int64_t count = 0, length = 0;
    void* payload = nullptr;
    if (int rc = rpc_read_socket_argument(s, &type, &count, &length, &payload, 0); rc != 0) return rc;
    if (payload) rpc_swap_payload(type, payload, length);
    s->reply_type[k] = type;
    s->reply_elems[k] = count;
    // The slot now owns the payload. If a later argument fails, those already stored stay in their
    // slots until the next session_clear_replies.
    s->reply_data[k] = payload;
  }
  return 0;
}

// One collect over HTTP with the checks of a wait.
int await_http(ClientSession* s, int expected, int attempts) {
  // A poll overrides attempts; otherwise a negative attempts selects the default mode.
  const int mode = expected == kRpcPoll ? kCollectNoBlock : (attempts < 0 ? kCollectDefault : attempts);
  long status = 0;
  for (int collects = 0; collects < 3; ++collects) {
    if (int rc = csrest_collect(s, &status, mode); rc != 0) return rc;
    if (status >= 200 && status <= 299) break;
  }
  if (status < 200 || status > 299) return 0;
  if (status == 204) {
    cscurl_client_log(s->env, kClientLogError, "Timeout while waiting for response for routine %d, expecting %d args but got %d",
                      s->last_routine, expected, s->reply_count);
    session_message(s, "Timeout while waiting for response");
    return QRX_ERROR_NETWORK;
  }
  // last_routine is read after the collect, because only the answer tells whether a batch arrived,
  // which has ten arguments instead of the expected number.
  const int want = s->last_routine == kRoutineBatch ? 10 : expected;
  if (want >= 0 && want != s->reply_count) {
    cscurl_client_log(s->env, kClientLogError, "Unrecognized response (%ld) for routine %d, expecting %d args but got %d",
                      status, s->last_routine, want, s->reply_count);
    session_message(s, "Unrecognized response, args mismatch");
    return QRX_ERROR_NETWORK;
  }
  return 0;
}

}  // namespace

RpcBatch* rpc_batch_new(ClientSession* s) noexcept {
  // A zeroed record is a valid empty batch: with every capacity at 0, the first append allocates
  // its arrays.
  return static_cast<RpcBatch*>(malloc_calloc(s->env, 1, sizeof(RpcBatch)));
}

void rpc_batch_free(ClientSession* s, RpcBatch** bp) noexcept {
  RpcBatch* b = *bp;
  // session_release calls this for both batches, whether or not they were ever made.
  if (!b) return;
  *bp = nullptr;
  malloc_free(s->env, b->routines);
  malloc_free(s->env, b->nargs);
  malloc_free(s->env, b->types);
  malloc_free(s->env, b->elems);
  for (auto& p : b->pools) malloc_free(s->env, p.data);
  malloc_free(s->env, b);
}

void rpc_batch_label(const RpcBatch* b, char* label, int cap) noexcept {
  label[0] = '\0';
  int len = 0;
  for (std::int64_t k = 0; b && k < b->ncalls;) {
    std::int64_t run = 1;
    while (k + run < b->ncalls && b->routines[k + run] == b->routines[k]) ++run;
    char piece[48];
    // Runs of the same routine are folded, so 16, 16, 65 becomes "2x16,65".
    const int n = run > 1 ? std::snprintf(piece, sizeof piece, "%s%lldx%d", len ? "," : "", static_cast<long long>(run),
                                          b->routines[k])
                          : std::snprintf(piece, sizeof piece, "%s%d", len ? "," : "", b->routines[k]);
    // A piece that does not fit with its NUL is dropped whole and ends the label, so no routine
    // number is cut in half.
    if (len + n >= kLabelMax || len + n >= cap) break;
    std::memcpy(label + len, piece, static_cast<std::size_t>(n) + 1);
    len += n;
    k += run;
  }
}

int rpc_batch_call(ClientSession* s, int transport, int routine, const RpcArgList* args, int* taken) noexcept {
  *taken = 0;
  const int cls = batch_class(routine);
  if (cls == 0) return 0;
  if (!s->send_batch && !(s->send_batch = rpc_batch_new(s))) return QRX_ERROR_OUT_OF_MEMORY;
  // The waiting calls go out before this one is added. rpc_flush_batch puts the same batch back
  // emptied, so send_batch is still set afterwards.
  if (cls & kFlushBefore) {
    if (int rc = rpc_flush_batch(s, transport); rc != 0) return rc;
  }
  RpcBatch* b = s->send_batch;
  const int n = args ? args->Count : 0;
  // Every type is checked before append_call, so an argument that no pool can hold is refused
  // before the batch has an entry for the call.
  for (int k = 0; k < n; ++k)
    if (rpc_batch_pool(args->Args[k].Type) < 0) {
      session_message(s, "Argument of type %d cannot be batched", args->Args[k].Type);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  // Only HTTP can return the status in the same exchange, so over the stream a batch leaves flag
  // at 0 and is sent without waiting.
  if (transport == kRpcHttp && (cls & kWantsReply)) b->flag = 1;
  int rc = append_call(s->env, b, routine, n);
  for (int k = 0; rc == 0 && k < n; ++k) {
    const RpcArg& a = args->Args[k];
    const std::int64_t count = a.Data ? a.Count : 0;
    // Pool 0 is counted in bytes, so its count goes through rpc_payload_size; the other pools keep
    // the element count.
    rc = append_arg(s->env, b, a.Type, rpc_batch_pool(a.Type) == 0 ? rpc_payload_size(a.Type, count) : count, a.Data);
  }
  if (rc != 0) return rc;
  *taken = 1;
  if (cls & kFlushAfter) return rpc_flush_batch(s, transport);
  return 0;
}

int rpc_flush_batch(ClientSession* s, int transport) noexcept {
  RpcBatch* b = s->send_batch;
  if (!b || b->ncalls == 0) return 0;
  // The send functions below call rpc_flush_batch themselves. With the batch detached they find
  // nothing to flush; left in place, it would be sent again from inside its own sending.
  s->send_batch = nullptr;
  char label[kLabelMax];
  rpc_batch_label(b, label, sizeof label);
  RpcArgList a;
  a.add(kRpcInt, 1, &b->flag);
  a.add(kRpcIntArray, b->ncalls, b->routines);
  a.add(kRpcIntArray, b->ncalls, b->nargs);
  a.add(kRpcIntArray, b->nargs_total, b->types);
  a.add(kRpcLongArray, b->nargs_total, b->elems);
  a.add(kRpcBytes, b->pools[0].used, b->pools[0].data);
  a.add(kRpcIntArray, b->pools[1].used, b->pools[1].data);
  a.add(kRpcDoubleArray, b->pools[2].used, b->pools[2].data);
  a.add(kRpcLongArray, b->pools[3].used, b->pools[3].data);
  a.add(kRpcSizeArray, b->pools[4].used, b->pools[4].data);
  const int rc = b->flag == 0 ? rpc_send_call(s, transport, kRoutineBatch, label, &a)
                              : rpc_call_status(s, kRoutineBatch, label, &a);
  // Put back and emptied whether or not the sending worked: failed calls are not sent again, and
  // the blocks are kept for the next batch.
  s->send_batch = b;
  batch_reset(b);
  return rc;
}

void rpc_clear_replies(ClientSession* s) noexcept { session_clear_replies(s); }

void rpc_lock_session(ClientSession* s) noexcept {
  if (s->mutex) mutex_lock(s->mutex);
  s->lock_held = 1;
}

int rpc_unlock_session(ClientSession* s) noexcept {
  session_clear_replies(s);
  if (s->lock_held && s->mutex) {
    // Cleared while the mutex is still held. After the unlock another thread may lock the session
    // and set it to 1, and a late store here would erase that.
    s->lock_held = 0;
    return mutex_unlock(s->mutex);
  }
  return 0;
}

int rpc_send_call(ClientSession* s, int transport, int routine, const char* label, const RpcArgList* args) noexcept {
  if (routine >= 0 && batching(s)) {
    int taken = 0;
    const int rc = rpc_batch_call(s, transport, routine, args, &taken);
    if (taken || rc != 0) return rc;
  }
  // A call that the batch did not take must not overtake those waiting in it, so they are sent
  // first and the server sees the calls in order.
  int rc = rpc_flush_batch(s, transport);
  if (rc == 0) {
    const int id = routine_id(s, routine);
    if (transport == kRpcHttp) {
      CallArrays a;
      to_arrays(args, &a);
      long status = 0;
      rc = csrest_send_async(s, id, label, a.n, a.types, a.counts, a.data, nullptr, &status);
    } else {
      RpcArgList none;
      rc = rpc_put_call(s, id, args ? args : &none);
      if (rc == 0) rc = rpc_flush_buffer(s);
    }
  }
  // Drops whatever part of a call was already encoded, which would otherwise go out in front of
  // the next one.
  if (rc != 0) s->send_fill = 0;
  return rc;
}

int rpc_call_expect(ClientSession* s, int routine, const char* label, int expected, const RpcArgList* args) noexcept {
  int rc = rpc_flush_batch(s, kRpcHttp);
  long status = 0;
  if (rc == 0) {
    // Done after the flush, because a batch sent with flag 1 leaves its own status reply in the
    // slots.
    session_clear_replies(s);
    const int id = routine_id(s, routine);
    CallArrays a;
    to_arrays(args, &a);
    rc = csrest_send_call(s, id, label, a.n, a.types, a.counts, a.data, nullptr, &status);
    // 204 means that the call went through but its reply was not ready; the reply is then
    // collected once instead of sending the call again.
    if (rc == 0 && status == 204) {
      cscurl_client_log(s->env, kClientLogVerbose, "Timeout in receiving response (cmd=%d), retrying...", id);
      rc = csrest_collect(s, &status, kCollectDefault);
    }
    if (rc == 0 && expected >= 0 && expected != s->reply_count) {
      cscurl_client_log(s->env, kClientLogError, "Unrecognized response (%ld) for routine %d, expecting %d args but got %d",
                        status, id, expected, s->reply_count < 0 ? 0 : s->reply_count);
      session_message(s, "Unrecognized response (%ld)", status);
      rc = QRX_ERROR_NETWORK;
    }
  }
  if (rc != 0) s->send_fill = 0;
  return rc;
}

int rpc_call_status(ClientSession* s, int routine, const char* label, const RpcArgList* args) noexcept {
  if (routine >= 0 && batching(s)) {
    int taken = 0;
    const int rc = rpc_batch_call(s, kRpcHttp, routine, args, &taken);
    // A 0 for a call that stays in the batch only says that it was queued. The server's status for
    // it comes from whichever later call flushes the batch.
    if (taken || rc != 0) return rc;
  }
  if (int rc = rpc_call_expect(s, routine, label, 1, args); rc != 0) return rc;
  if (s->reply_type[0] != kRpcInt || s->reply_elems[0] != 1 || !s->reply_data[0]) {
    session_message(s, "Unrecognized response (200)");
    return QRX_ERROR_NETWORK;
  }
  return *static_cast<const int*>(s->reply_data[0]);
}

int rpc_await_reply(ClientSession* s, int transport, int expected, int attempts) noexcept {
  // The awaited call may itself still be waiting in the send batch, and its reply could then never
  // arrive.
  if (int rc = rpc_flush_batch(s, transport); rc != 0) return rc;
  // Each round produces one reply. If that is a batch, it is unpacked and the next round hands out
  // its first reply; a batch without calls leads to another read from the transport.
  for (;;) {
    session_clear_replies(s);
    s->last_routine = -1;
    s->reply_count = -1;
    int rc = 0;
    if (!drained(s->recv_batch))
      rc = next_batched_reply(s, s->recv_batch);
    else if (transport == kRpcHttp)
      rc = await_http(s, expected, attempts);
    else
      rc = await_stream(s, expected);
    if (rc != 0) return rc;
    if (s->last_routine != kRoutineBatch) return 0;
    if ((rc = load_batch_reply(s)) != 0) return rc;
  }
}
