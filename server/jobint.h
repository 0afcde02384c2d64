#pragma once
// Inside the job process: the job record shared by the call loop (job.cpp), the routine
// table (jobroutines.cpp), the job routines with their reader thread and progress
// messages (jobrun.cpp) and the update-block installer (jobblock.cpp).
//
// Threads: the call loop runs every routine. While a job routine runs, the reader
// thread alone reads the call socket and the solve's callbacks write messages; every
// write to the call socket holds send_mutex, and the reader's requests reach the
// callbacks through the atomics and the request mutex below. Reading and writing use
// two sessions on the one connection, so neither thread touches the other's buffers
// or compression stream.
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "runtime/envremote.h"
#include "quorix_c.h"
#include "server/job.h"

struct SolverEnv;
struct SolverModel;
struct ClientSession;
struct ThreadRecord;

// One call as it arrived, arguments in host order (strings keep their NUL; payloads
// are tracked blocks with one spare byte, NULL when empty).
struct JobCall {
  SolverEnv* env = nullptr;
  int routine = 0;
  int n = 0;
  int type[kRpcMaxArgs] = {};
  std::int64_t count[kRpcMaxArgs] = {};
  std::int64_t bytes[kRpcMaxArgs] = {};
  void* data[kRpcMaxArgs] = {};
  JobCall() = default;
  JobCall(const JobCall&) = delete;
  JobCall& operator=(const JobCall&) = delete;
  ~JobCall() { clear(); }
  void clear() noexcept;
  // Moves the arguments of o into this call (o is left empty).
  void take(JobCall& o) noexcept;
};

// A model of the client and the id the client knows it by.
struct JobModel {
  int id;
  SolverModel* model;
};

// Kinds of the environments a client names by id.
enum class JobEnvKind : int {
  Fixed,        // the master or a model's own environment: env is it for the entry's life
  Concurrent,   // slot index of model owner's concurrent environments
  MultiObj,     // slot index of model owner's multi-objective environments
  Tune,         // slot index of the tuning environments of environment id parent
};

// An environment the client names by id. A derived environment (concurrent,
// multi-objective, tuning) is looked up through its slot at each use: the library frees
// those on a reset, an IIS or a conversion, and the id must then find nothing rather
// than a freed environment.
struct JobEnv {
  int id;
  SolverEnv* env;   // Fixed only
  int owner;        // client id of the model whose free ends it, 0 for none
  JobEnvKind kind;
  int index;        // derived: slot index
  int parent;       // Tune: id of the environment that holds the slot
};

// Routine ids the job handles itself.
inline constexpr int kJobEnvFree = 2;
inline constexpr int kJobTerminate = 30;
inline constexpr int kJobLiveParam = 31;
inline constexpr int kJobStopOneObj = 62;
inline constexpr int kJobLazy = 64;
inline constexpr int kJobAnswer = 76;
inline constexpr int kJobProceed = 77;
inline constexpr int kJobBatch = 67;
inline constexpr int kJobUpdateBegin = 7;
inline constexpr int kJobUpdateEnd = 8;
// Remote id of the master environment.
inline constexpr int kJobMasterEnvId = 1;
// Longest parameter value text relayed during a job.
inline constexpr int kJobParamText = 513;

struct Job {
  JobOptions opt;
  SolverEnv* env = nullptr;            // the worker-side master environment
  ClientSession* in = nullptr;         // reads calls (owns the call connection)
  ClientSession* out = nullptr;        // writes replies (borrows the connection)
  pthread_mutex_t* send_mutex = nullptr;
  WorkerLink link{};                   // log forwarding over the message socket
  void* msg_conn = nullptr;            // SocketConn of the message socket, owned by in
  bool ended = false;                  // routine 2 arrived: the session is over
  std::atomic<bool> broken{false};     // the call stream can no longer be read or written

  JobModel* models = nullptr;
  int nmodels = 0, model_cap = 0, next_model = 1;
  JobEnv* envs = nullptr;
  int nenvs = 0, env_cap = 0, next_env = kJobMasterEnvId + 1;

  // Batch in progress: replies of its calls are suppressed when it answers as one.
  bool quiet = false;
  int batch_status = 0;

  // The job routine in progress and the reader thread's requests for it.
  SolverModel* running = nullptr;
  ThreadRecord* reader = nullptr;
  std::atomic<int> reader_stop{0};
  int reader_wake = -1;                     // eventfd: the routine ended, the reader stops at once
  std::atomic<int> reader_failed{0};
  std::atomic<int> terminate{0};
  std::atomic<int> proceed{0};
  std::atomic<int> stop_obj{-1};
  pthread_mutex_t* req_mutex = nullptr;     // guards the parameter, lazy and held calls
  pthread_mutex_t* cb_mutex = nullptr;      // one progress message at a time, in order
  char live_name[kJobParamText] = {};
  char live_value[kJobParamText] = {};
  bool live_pending = false;
  JobCall lazy;                             // routine 64 for the waiting solution callback
  std::atomic<int> lazy_ready{0};
  // A solution message waits for its routine 64: a terminate that comes meanwhile is
  // applied after the rows, so the cuts it follows are not lost. Set and read under
  // req_mutex.
  bool lazy_waiting = false;
  JobCall held;                             // another call that came during the job
  bool has_held = false;
  double job_start = 0.0;                   // wall clock at the job routine's start
  double last_poll_msg = 0.0;               // when the last polling message left

  // The update block being gathered (routine 7 seen, 8 not yet): the sub-records in
  // the form the block installer reads.
  int block_model = 0;                      // client id of its model, 0 when none is open
  unsigned char* block = nullptr;
  std::int64_t block_len = 0, block_cap = 0;
  int block_error = 0;                      // first failure while gathering
};

// ---- job.cpp ----
// Reads one call (header, arguments, closing zeros). poll: 9999 when nothing waits.
// 0, 10001 or 10022 (the stream is then broken).
[[nodiscard]] int job_read_call(Job& j, JobCall& c, int poll) noexcept;
// Writes one reply under the send mutex. 0 or 10022.
[[nodiscard]] int job_reply(Job& j, int routine, const RpcArgList& a) noexcept;
// A reply of one integer.
int job_reply_int(Job& j, int routine, int value) noexcept;
// A counted "JOB,..." text on the message socket (nothing without one).
void job_notice(Job& j, const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
// Runs one call and writes its replies. 0, or 10022 when the stream broke.
int job_dispatch(Job& j, JobCall& c) noexcept;
// Lookup by client id; NULL when unknown.
SolverModel* job_model(Job& j, int id) noexcept;
SolverEnv* job_env(Job& j, int id) noexcept;
// Registers a model (and its own environment); its id, or 0 when memory ran out.
int job_add_model(Job& j, SolverModel* model, int* env_id) noexcept;
// Registers a derived environment by its slot (the same slot keeps its id); its id, or
// 0 when memory ran out. owner: the model whose free ends it (0: the session).
int job_add_derived_env(Job& j, JobEnvKind kind, int owner, int parent, int index) noexcept;
// The owner recorded for a registered environment id (0 when none or unknown).
int job_env_owner(Job& j, int id) noexcept;
// Forgets a model and the environments registered under it, and frees it.
void job_free_model(Job& j, int id) noexcept;
// The id of a model's own environment (0 when unknown).
int job_env_id(Job& j, SolverEnv* env) noexcept;

// Applies the job's own settings to env: Threads at most the cap (0, all cores, is
// above it), and the job's id as JobID. 0 or the setter's code.
int job_apply_limits(Job& j, SolverEnv* env) noexcept;

// ---- jobroutines.cpp ----
// The routine table: runs c and writes its replies. 0 or 10022.
int job_run_routine(Job& j, JobCall& c) noexcept;
// Sets a parameter as the job allows it (file names into the job directory, Threads
// capped, server-only and secret settings acknowledged unchanged). 0 or the setter's code.
int job_set_param(Job& j, SolverEnv* env, const char* name, const char* value) noexcept;

// ---- jobmodels.cpp: 3, 5, 6, 10, 46, 59 ----
int jobmodels_new(Job& j, JobCall& c) noexcept;
int jobmodels_free(Job& j, JobCall& c) noexcept;
int jobmodels_derived(Job& j, JobCall& c) noexcept;
int jobmodels_write_file(Job& j, JobCall& c) noexcept;
int jobmodels_copy(Job& j, JobCall& c) noexcept;
int jobmodels_genconstr(Job& j, JobCall& c) noexcept;

// ---- jobqueries.cpp: 13, 14, 18-25, 32, 56, 69, 70, 73 ----
int jobqueries_attr(Job& j, JobCall& c) noexcept;
int jobqueries_attr_array(Job& j, JobCall& c) noexcept;
int jobqueries_fetch_attrs(Job& j, JobCall& c) noexcept;
int jobqueries_coeff(Job& j, JobCall& c) noexcept;
int jobqueries_matrix(Job& j, JobCall& c, bool rows) noexcept;
int jobqueries_sos(Job& j, JobCall& c) noexcept;
int jobqueries_q(Job& j, JobCall& c) noexcept;
int jobqueries_qconstr(Job& j, JobCall& c) noexcept;
int jobqueries_by_name(Job& j, JobCall& c, int (*fn)(QRXmodel*, const char*, int*)) noexcept;
int jobqueries_available(Job& j, JobCall& c) noexcept;
int jobqueries_pwlobj(Job& j, JobCall& c) noexcept;
int jobqueries_json(Job& j, JobCall& c) noexcept;

// ---- jobdist.cpp: 43-45, 47-55 ----
// The distributed-MIP transfers on a model of the client. 0 or 10022.
int jobdist_run(Job& j, JobCall& c) noexcept;

// ---- jobrun.cpp ----
// The job routines (4, 6 kind 3, 9, 11, 12, 33, 39): the routine runs with progress
// messages and the reader thread; then the final reply and what follows it.
int job_run_job(Job& j, JobCall& c) noexcept;

// ---- jobblock.cpp ----
// Routine 7 opens a block, each sub-record (100-149) is gathered, and routine 8
// installs them with one update and answers with the status and 14 counts. 0 or 10022.
int job_block_begin(Job& j, JobCall& c) noexcept;
int job_block_add(Job& j, JobCall& c) noexcept;
int job_block_end(Job& j, JobCall& c) noexcept;
// Drops a block left open.
void job_block_drop(Job& j) noexcept;
// The reply that hands out a derived model (registered here): status, model id, its
// environment id and eight counts; made is freed when it cannot be registered.
int job_reply_derived(Job& j, int routine, int status, SolverModel* made) noexcept;
// The counts of a model as a derived-model reply gives them (eight values).
void job_model_counts(SolverModel* m, int* v) noexcept;
// The reply to an update block: status and the model's 14 counts.
int job_reply_counts(Job& j, int routine, int status, SolverModel* model) noexcept;
