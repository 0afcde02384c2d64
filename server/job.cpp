// The job process's call loop: the worker-side environment and its two sessions on
// the call socket, reading calls, writing replies, the tables of models and
// environments the client names by id, and batches (routine 67). Every call record is
// untrusted: headers are checked against their type's payload size before anything is
// received or allocated (rpc_read_header), and a record that breaks the stream ends
// the job after an error reply.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "remote/socket.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "server/jobint.h"

namespace {

constexpr int kRowJobId = param_row("JobID");
// Routines a batch may carry: the classes that a client batches.
bool batchable(int routine) {
  return routine == kJobUpdateBegin || routine == kJobUpdateEnd || routine == 16 || routine == 65 ||
         (routine >= 100 && routine <= 149);
}

bool is_job_routine(const JobCall& c) {
  switch (c.routine) {
    case 4: case 9: case 11: case 12: case 33: case 39: return true;
    case 6: {
      // Routine 6 runs as a job for the presolved model only.
      int kind = -1;
      if (c.n == 2 && c.type[1] == kRpcInt && c.count[1] == 1) std::memcpy(&kind, c.data[1], sizeof kind);
      return kind == 3;
    }
    default: return false;
  }
}

template <class T>
bool grow(SolverEnv* env, T** items, int* cap, int need) {
  if (need <= *cap) return true;
  const int next = *cap < 8 ? 8 : *cap * 2;
  const int to = next < need ? need : next;
  void* p = malloc_realloc(env, *items, static_cast<std::size_t>(to) * sizeof(T));
  if (!p) return false;
  *items = static_cast<T*>(p);
  *cap = to;
  return true;
}

// Waits until the call socket has bytes or has closed: true for a clean end of the
// stream (the peer closed between calls).
bool peer_closed(Job& j) {
  const int fd = j.in->sock->fd;
  for (;;) {
    pollfd pf{fd, POLLIN, 0};
    const int r = poll(&pf, 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    char b;
    const ssize_t n = recv(fd, &b, 1, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    return n <= 0;
  }
}

// ---- batches ----

// Values in the reply of a call that a client awaits inside a batch without the reply
// flag (0: it awaits none): routine 8 answers with its status and 14 counts.
int batched_reply_count(int routine) {
  switch (routine) {
    case kJobUpdateEnd: return 15;
    case 16: case 65: return 1;
    default: return 0;
  }
}

// A batch is refused whole, before any of its calls runs, and answered as the client
// awaits it: with the reply flag by one routine 67; without it by the replies of its
// calls that await one, each with the status first.
int refuse_batch(Job& j, const JobCall& b, const char* why) {
  constexpr int code = QRX_ERROR_INVALID_ARGUMENT;
  errors_printf(j.env, code, 1, "Malformed batch: %s", why);
  int flag = -1;
  if (b.n >= 1 && b.type[0] == kRpcInt && b.count[0] == 1) std::memcpy(&flag, b.data[0], sizeof flag);
  if (flag == 1) return job_reply_int(j, kJobBatch, code);
  // Without a readable list of calls nothing is awaited that could be answered.
  if (flag != 0 || b.n < 3 || b.type[1] != kRpcIntArray || b.type[2] != kRpcIntArray || b.count[1] != b.count[2])
    return 0;
  const auto* routines = static_cast<const int*>(b.data[1]);
  for (std::int64_t k = 0; k < b.count[1]; ++k) {
    const int n = batched_reply_count(routines[k]);
    if (n == 0) continue;
    static const int zero = 0;
    RpcArgList a;
    a.add(kRpcInt, 1, &code);
    for (int v = 1; v < n; ++v) a.add(kRpcInt, 1, &zero);
    if (int rc = job_reply(j, routines[k], a); rc != 0) return rc;
  }
  return 0;
}

int run_batch(Job& j, JobCall& b) {
  // Flag, routine ids, argument counts, types, element counts, then the five pools.
  static constexpr int kWire[10] = {kRpcInt, kRpcIntArray, kRpcIntArray, kRpcIntArray, kRpcLongArray,
                                    kRpcBytes, kRpcIntArray, kRpcDoubleArray, kRpcLongArray, kRpcLongArray};
  if (b.n != 10) return refuse_batch(j, b, "argument count");
  for (int k = 0; k < 10; ++k)
    if (b.type[k] != kWire[k] && !(k == 9 && b.type[k] == kRpcSizeArray)) return refuse_batch(j, b, "argument type");
  if (b.count[0] != 1) return refuse_batch(j, b, "flag");
  int flag = 0;
  std::memcpy(&flag, b.data[0], sizeof flag);
  const std::int64_t ncalls = b.count[1];
  if (b.count[2] != ncalls || b.count[4] != b.count[3]) return refuse_batch(j, b, "counts");
  const auto* routines = static_cast<const int*>(b.data[1]);
  const auto* nargs = static_cast<const int*>(b.data[2]);
  const auto* types = static_cast<const int*>(b.data[3]);
  const auto* counts = static_cast<const std::int64_t*>(b.data[4]);
  const std::int64_t total = b.count[3];
  const unsigned char* pool[5];
  std::int64_t left[5];
  for (int p = 0; p < 5; ++p) {
    pool[p] = static_cast<const unsigned char*>(b.data[5 + p]);
    left[p] = b.count[5 + p];
  }
  // Every call is checked against the arrays before any of them runs.
  std::int64_t used = 0;
  for (std::int64_t k = 0; k < ncalls; ++k) {
    if (!batchable(routines[k])) {
      char why[64];
      std::snprintf(why, sizeof why, "routine %d cannot be batched", routines[k]);
      return refuse_batch(j, b, why);
    }
    if (nargs[k] < 0 || nargs[k] > kRpcMaxArgs || used + nargs[k] > total) return refuse_batch(j, b, "argument counts");
    for (int a = 0; a < nargs[k]; ++a) {
      const int t = types[used + a];
      const int p = rpc_batch_pool(t);
      const std::int64_t n = counts[used + a];
      if (p < 0 || n < 0 || rpc_argument_count_invalid(t, n) || n > left[p]) return refuse_batch(j, b, "argument");
      left[p] -= n;
    }
    used += nargs[k];
  }
  if (used != total) return refuse_batch(j, b, "argument counts");
  const bool quiet = flag == 1;
  j.quiet = quiet;
  j.batch_status = 0;
  std::int64_t at = 0;
  std::int64_t pos[5] = {};
  int rc = 0;
  for (std::int64_t k = 0; rc == 0 && k < ncalls && !j.broken; ++k) {
    JobCall c;
    c.env = j.env;
    c.routine = routines[k];
    c.n = nargs[k];
    for (int a = 0; a < c.n; ++a, ++at) {
      const int p = rpc_batch_pool(types[at]);
      const std::int64_t n = counts[at];
      // Scalars of the size class arrive as the 64-bit class, as on the wire.
      c.type[a] = types[at] == kRpcSize ? kRpcLong : types[at] == kRpcSizeArray ? kRpcLongArray : types[at];
      c.count[a] = n;
      const std::int64_t bytes = n * kRpcBatchPoolWidth[p];
      c.bytes[a] = bytes;
      if (bytes > 0) {
        c.data[a] = malloc_alloc(j.env, static_cast<std::size_t>(bytes) + 1);
        if (!c.data[a]) {
          rc = QRX_ERROR_OUT_OF_MEMORY;
          break;
        }
        std::memcpy(c.data[a], pool[p] + pos[p] * kRpcBatchPoolWidth[p], static_cast<std::size_t>(bytes));
        static_cast<char*>(c.data[a])[bytes] = '\0';
      }
      pos[p] += n;
    }
    if (rc != 0) break;
    rc = job_dispatch(j, c);
  }
  j.quiet = false;
  if (rc == QRX_ERROR_OUT_OF_MEMORY && !j.broken) {
    if (j.batch_status == 0) j.batch_status = rc;
    rc = 0;
  }
  if (rc != 0 || j.broken) return rc != 0 ? rc : QRX_ERROR_NETWORK;
  return quiet ? job_reply_int(j, kJobBatch, j.batch_status) : 0;
}

void release(Job& j) {
  job_block_drop(j);
  while (j.nmodels > 0) job_free_model(j, j.models[j.nmodels - 1].id);
  if (j.env) {
    j.env->Worker = nullptr;
    malloc_free(j.env, j.models);
    malloc_free(j.env, j.envs);
    j.lazy.clear();
    j.held.clear();
  }
  if (j.out) j.out->sock = nullptr;  // borrowed from the reading session
  session_release(&j.out);
  session_release(&j.in);
  if (j.send_mutex) mutex_destroy(j.env, j.send_mutex);
  if (j.req_mutex) mutex_destroy(j.env, j.req_mutex);
  if (j.cb_mutex) mutex_destroy(j.env, j.cb_mutex);
  if (j.env) QRXfreeenv(j.env);
  j.env = nullptr;
}

bool is_directory(const char* path) {
  struct stat st {};
  return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int setup(Job& j) {
  if (QRXemptyenv(&j.env) != 0 || !j.env) return QRX_ERROR_OUT_OF_MEMORY;
  // A worker-side environment: its log goes to the client, never to a console or file.
  j.env->RemoteRole = -1;
  if (int rc = QRXstartenv(j.env); rc != 0) return rc;
  if (int rc = job_apply_limits(j, j.env); rc != 0) return rc;
  if (int rc = mutex_create(j.env, &j.send_mutex); rc != 0) return rc;
  if (int rc = mutex_create(j.env, &j.req_mutex); rc != 0) return rc;
  if (int rc = mutex_create(j.env, &j.cb_mutex); rc != 0) return rc;
  if (int rc = session_create(j.env, &j.in); rc != 0) return rc;
  if (int rc = session_create(j.env, &j.out); rc != 0) return rc;
  const int call_fd = j.opt.call_fd, msg_fd = j.opt.msg_fd;
  j.opt.call_fd = j.opt.msg_fd = -1;  // the connections own them from here on
  if (int rc = sock_adopt(j.env, call_fd, &j.in->sock); rc != 0) {
    if (msg_fd >= 0) close(msg_fd);
    return rc;
  }
  j.out->sock = j.in->sock;
  if (msg_fd >= 0) {
    if (int rc = sock_adopt(j.env, msg_fd, &j.in->log_conn); rc != 0) return rc;
    j.msg_conn = j.in->log_conn;
    j.link.forwarding = 1;
    j.link.connection = j.msg_conn;
    j.env->Worker = &j.link;
  }
  j.lazy.env = j.held.env = j.env;
  if (!grow(j.env, &j.envs, &j.env_cap, 1)) return QRX_ERROR_OUT_OF_MEMORY;
  j.envs[j.nenvs++] = JobEnv{kJobMasterEnvId, j.env, 0, JobEnvKind::Fixed, 0, 0};
  return 0;
}

}  // namespace

void JobCall::clear() noexcept {
  for (int k = 0; k < n; ++k) {
    malloc_free(env, data[k]);
    data[k] = nullptr;
  }
  n = 0;
  routine = 0;
}

void JobCall::take(JobCall& o) noexcept {
  clear();
  env = o.env;
  routine = o.routine;
  n = o.n;
  for (int k = 0; k < n; ++k) {
    type[k] = o.type[k];
    count[k] = o.count[k];
    bytes[k] = o.bytes[k];
    data[k] = o.data[k];
    o.data[k] = nullptr;
  }
  o.n = 0;
}

namespace {

// First block of a payload; it doubles as bytes arrive, so a record that announces more
// than it brings never costs more than twice what came.
constexpr std::int64_t kFirstPiece = std::int64_t{1} << 20;
// Most a deflated payload may inflate to per byte received: zlib's own limit is about
// 1032, so a larger claim is no honest stream.
constexpr std::int64_t kMostInflation = 1032;

// One argument record from the call socket: type (inflated), count, payload (host
// order not yet applied). 0, 10001 or 10022.
int read_argument(Job& j, int* type, std::int64_t* count, std::int64_t* length, void** payload) {
  *payload = nullptr;
  *length = 0;
  ClientSession* s = j.in;
  unsigned char head[kRpcHeaderBytes];
  if (sock_recv(s->sock, head, kRpcHeaderBytes, kSockLongestWait) != kRpcHeaderBytes) {
    session_message(s, "Connection closed inside a record header");
    return QRX_ERROR_NETWORK;
  }
  RpcRecordHeader h{};
  if (int rc = rpc_read_header(s, head, 1, &h); rc != 0) return rc;
  *type = h.type;
  *count = h.count;
  if (h.payload == 0) {
    if (h.type >= kRpcDeflated) *type = h.type - kRpcDeflated;
    return 0;
  }
  if (h.type >= kRpcDeflated && rpc_payload_size(h.type - kRpcDeflated, h.count) / kMostInflation > h.payload) {
    session_message(s, "Deflated payload of %lld bytes claims %lld values", static_cast<long long>(h.payload),
                    static_cast<long long>(h.count));
    return QRX_ERROR_NETWORK;
  }
  std::int64_t cap = h.payload < kFirstPiece ? h.payload : kFirstPiece;
  auto* buf = static_cast<unsigned char*>(malloc_alloc(j.env, static_cast<std::size_t>(cap) + 1));
  if (!buf) return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t got = 0;
  while (got < h.payload) {
    if (got == cap) {
      const std::int64_t grown = cap * 2 < h.payload ? cap * 2 : h.payload;
      void* p = malloc_realloc(j.env, buf, static_cast<std::size_t>(grown) + 1);
      if (!p) {
        malloc_free(j.env, buf);
        return QRX_ERROR_OUT_OF_MEMORY;
      }
      buf = static_cast<unsigned char*>(p);
      cap = grown;
    }
    const std::int64_t n = sock_recv(s->sock, buf + got, cap - got, kSockLongestWait);
    got += n;
    if (got < cap) {
      malloc_free(j.env, buf);
      session_message(s, "Connection closed inside a payload of %lld bytes", static_cast<long long>(h.payload));
      return QRX_ERROR_NETWORK;
    }
  }
  buf[h.payload] = '\0';
  void* data = buf;
  std::int64_t size = h.payload;
  if (int rc = rpc_inflate_argument(s, type, h.count, &size, &data, 1); rc != 0) {
    malloc_free(j.env, data);
    return rc;
  }
  *payload = data;
  *length = size;
  return 0;
}

}  // namespace

int job_apply_limits(Job& j, SolverEnv* env) noexcept {
  if (j.opt.threads_cap > 0) {
    int threads = 0;
    if (int rc = QRXgetintparam(env, "Threads", &threads); rc != 0) return rc;
    // A cap above what the parameter takes leaves the value in force.
    if (threads <= 0 || threads > j.opt.threads_cap) (void)QRXsetintparam(env, "Threads", j.opt.threads_cap);
  }
  if (j.opt.job_id)
    if (int rc = misc_replace_string(env, &env->Param[kRowJobId].s, j.opt.job_id); rc != 0) return rc;
  return 0;
}

int job_read_call(Job& j, JobCall& c, int poll_mode) noexcept {
  c.clear();
  c.env = j.env;
  int routine = 0, nargs = 0;
  if (int rc = rpc_read_socket_header(j.in, &routine, &nargs, poll_mode); rc != 0) return rc;
  c.routine = routine;
  if (routine == kRpcNoReply && nargs == 0 && poll_mode) return 0;
  for (int k = 0; k < nargs; ++k) {
    int type = 0;
    std::int64_t count = 0, length = 0;
    void* payload = nullptr;
    if (int rc = read_argument(j, &type, &count, &length, &payload); rc != 0) return rc;
    if (payload) rpc_swap_payload(type, payload, length);
    c.type[k] = type;
    c.count[k] = count;
    c.bytes[k] = length;
    c.data[k] = payload;
    c.n = k + 1;
  }
  return rpc_read_socket_end(j.in);
}

int job_reply(Job& j, int routine, const RpcArgList& a) noexcept {
  if (j.quiet) {
    // Inside a batch answered as one: only a failing status is kept.
    if (a.Count > 0 && a.Args[0].Type == kRpcInt && a.Args[0].Data && j.batch_status == 0)
      std::memcpy(&j.batch_status, a.Args[0].Data, sizeof(int));
    return 0;
  }
  if (j.broken) return QRX_ERROR_NETWORK;
  mutex_lock(j.send_mutex);
  ClientSession* s = j.out;
  const std::uint64_t length = 12;
  const auto id = static_cast<std::uint32_t>(routine);
  const std::uint64_t n = static_cast<std::uint64_t>(a.Count) + kRpcCountBias;
  int rc = rpc_put_u64(s, &length);
  if (rc == 0) rc = rpc_put_u32(s, &id);
  if (rc == 0) rc = rpc_put_u64(s, &n);
  for (int k = 0; rc == 0 && k < a.Count; ++k) rc = rpc_put_argument(s, a.Args[k].Type, a.Args[k].Count, a.Args[k].Data);
  if (rc == 0) rc = rpc_flush_buffer(s);
  if (rc != 0) s->send_fill = 0;
  mutex_unlock(j.send_mutex);
  // Part of the reply may have left in a full buffer: the stream cannot go on.
  if (rc != 0) j.broken = true;
  return rc == 1 ? QRX_ERROR_OUT_OF_MEMORY : rc;
}

int job_reply_int(Job& j, int routine, int value) noexcept {
  RpcArgList a;
  a.add(kRpcInt, 1, &value);
  return job_reply(j, routine, a);
}

void job_notice(Job& j, const char* fmt, ...) noexcept {
  if (!j.msg_conn) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  mutex_lock(j.send_mutex);
  (void)sock_send_counted(static_cast<SocketConn*>(j.msg_conn), text);
  mutex_unlock(j.send_mutex);
}

SolverModel* job_model(Job& j, int id) noexcept {
  for (int k = 0; k < j.nmodels; ++k)
    if (j.models[k].id == id) return j.models[k].model;
  return nullptr;
}

namespace {

const JobEnv* env_entry(const Job& j, int id) {
  for (int k = 0; k < j.nenvs; ++k)
    if (j.envs[k].id == id) return &j.envs[k];
  return nullptr;
}

SolverEnv* slot_at(SolverEnv* const* slots, int count, int index) {
  return slots && index >= 0 && index < count ? slots[index] : nullptr;
}

}  // namespace

SolverEnv* job_env(Job& j, int id) noexcept {
  const JobEnv* e = env_entry(j, id);
  if (!e) return nullptr;
  switch (e->kind) {
    case JobEnvKind::Fixed: return e->env;
    case JobEnvKind::Concurrent: {
      SolverModel* m = job_model(j, e->owner);
      return m ? slot_at(m->ConcurrentEnvs, m->NumConcurrentEnvs, e->index) : nullptr;
    }
    case JobEnvKind::MultiObj: {
      SolverModel* m = job_model(j, e->owner);
      return m ? slot_at(m->MultiObjEnvs, m->NumMultiObjEnvs, e->index) : nullptr;
    }
    case JobEnvKind::Tune: {
      // The parent was registered before (a smaller id), so the walk up ends.
      if (e->parent >= e->id) return nullptr;
      SolverEnv* p = job_env(j, e->parent);
      return p ? slot_at(p->TuneEnvs, p->NumTuneEnvs, e->index) : nullptr;
    }
  }
  return nullptr;
}

int job_env_id(Job& j, SolverEnv* env) noexcept {
  for (int k = 0; k < j.nenvs; ++k)
    if (j.envs[k].kind == JobEnvKind::Fixed && j.envs[k].env == env) return j.envs[k].id;
  return 0;
}

int job_add_env(Job& j, SolverEnv* env, int owner) noexcept {
  if (int id = job_env_id(j, env); id != 0) return id;
  if (!grow(j.env, &j.envs, &j.env_cap, j.nenvs + 1)) return 0;
  const int id = j.next_env++;
  j.envs[j.nenvs++] = JobEnv{id, env, owner, JobEnvKind::Fixed, 0, 0};
  return id;
}

int job_add_derived_env(Job& j, JobEnvKind kind, int owner, int parent, int index) noexcept {
  for (int k = 0; k < j.nenvs; ++k) {
    const JobEnv& e = j.envs[k];
    if (e.kind == kind && e.owner == owner && e.parent == parent && e.index == index) return e.id;
  }
  if (!grow(j.env, &j.envs, &j.env_cap, j.nenvs + 1)) return 0;
  const int id = j.next_env++;
  j.envs[j.nenvs++] = JobEnv{id, nullptr, owner, kind, index, parent};
  return id;
}

int job_env_owner(Job& j, int id) noexcept {
  const JobEnv* e = env_entry(j, id);
  return e ? e->owner : 0;
}

int job_add_model(Job& j, SolverModel* model, int* env_id) noexcept {
  *env_id = 0;
  if (!grow(j.env, &j.models, &j.model_cap, j.nmodels + 1)) return 0;
  const int id = j.next_model;
  const int eid = job_add_env(j, model->Env, id);
  if (eid == 0) return 0;
  ++j.next_model;
  j.models[j.nmodels++] = JobModel{id, model};
  *env_id = eid;
  return id;
}

void job_free_model(Job& j, int id) noexcept {
  for (int k = 0; k < j.nmodels; ++k) {
    if (j.models[k].id != id) continue;
    SolverModel* m = j.models[k].model;
    j.models[k] = j.models[--j.nmodels];
    // The model's own environment and those made under it go with it.
    for (int e = 0; e < j.nenvs;) {
      if (j.envs[e].owner == id)
        j.envs[e] = j.envs[--j.nenvs];
      else
        ++e;
    }
    QRXfreemodel(m);
    return;
  }
}

int job_dispatch(Job& j, JobCall& c) noexcept {
  if (j.block_model != 0) {
    if (c.routine >= 100 && c.routine <= 149) return job_block_add(j, c);
    if (c.routine == kJobUpdateEnd) return job_block_end(j, c);
    // Anything else ends the block unapplied.
    job_block_drop(j);
  }
  if (c.routine == kJobUpdateBegin) return job_block_begin(j, c);
  if (c.routine == kJobBatch) return run_batch(j, c);
  if (is_job_routine(c)) return job_run_job(j, c);
  return job_run_routine(j, c);
}

int job_main(const JobOptions& options) noexcept {
  Job j;
  j.opt = options;
  if (j.opt.call_fd < 0 || !is_directory(j.opt.job_dir)) {
    if (j.opt.call_fd >= 0) close(j.opt.call_fd);
    if (j.opt.msg_fd >= 0) close(j.opt.msg_fd);
    return kJobExitSetup;
  }
  try {
    if (setup(j) != 0) {
      if (j.opt.call_fd >= 0) close(j.opt.call_fd);
      if (j.opt.msg_fd >= 0) close(j.opt.msg_fd);
      release(j);
      return kJobExitSetup;
    }
    job_notice(j, "JOB,ready\n");
    int exit_code = kJobExitDone;
    {
      // The call's arguments are blocks of the environment: they go before it does.
      JobCall c;
      while (!j.broken) {
        if (j.has_held) {
          // A call that came while a job routine ran goes first.
          mutex_lock(j.req_mutex);
          c.take(j.held);
          j.has_held = false;
          mutex_unlock(j.req_mutex);
        } else {
          if (peer_closed(j)) break;
          if (int rc = job_read_call(j, c, 0); rc != 0) {
            // The stream lost its framing: answer what can be answered, then stop.
            if (c.routine > 0) (void)job_reply_int(j, c.routine, QRX_ERROR_NETWORK);
            j.broken = true;
            exit_code = kJobExitBroken;
            break;
          }
        }
        // Routine 30 without argument closes a session that routine 2 ended.
        if (c.routine == kJobTerminate && c.n == 0 && j.ended) break;
        if (job_dispatch(j, c) != 0 && j.broken) exit_code = kJobExitBroken;
      }
    }
    if (j.reader_failed.load() != 0) exit_code = kJobExitBroken;
    release(j);
    return exit_code;
  } catch (...) {
    release(j);
    return kJobExitBroken;
  }
}
