#pragma once
// The compute-server client as the model store and the solve reach it: a model whose
// remote id is above 0 lives on the server and every operation on it becomes routine
// calls on its environment's session. Each operation returns 0 or an error code and
// ends with the error-text fetch (client_poll) unless it says otherwise. This build
// keeps a full local copy of every remote model beside its server-side counterpart
// (changes are applied to both), so model data reads stay local; results and every
// attribute read come from the server.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ClientSession;
struct CallbackState;

// The session a model of env talks through (its master's), NULL for a local env.
ClientSession* client_session(SolverEnv* env) noexcept;
// Remote id of env on the server (a model environment has its own).
int client_env_id(SolverEnv* env) noexcept;
// Error-text fetch after an operation that ended with code: routine 15 asks the
// server for its message (10022 keeps the session's own text; 0 and 10001 nothing).
void client_poll(SolverEnv* env, int code) noexcept;

// Routine 3: makes the model on the server from the arrays of a creation call; sets
// the model's remote id and the remote id of its environment.
int client_new_model(SolverModel* model, const char* name, int numvars, int numconstrs, int objsense,
                     double objcon, const double* obj, const char* sense, const double* rhs,
                     const std::int64_t* vbeg, const int* vlen, const int* vind, const double* vval,
                     const double* lb, const double* ub, const char* vtype, int numqnz, const int* qrow,
                     const int* qcol, const double* qval, const char* const* varnames,
                     const char* const* constrnames) noexcept;
// Routines 7, the sub-records and 8 for the model's queued changes and warm start,
// then the block's reply of 15 values. Drops the attribute cache. The queued record
// stays for the local update, which follows.
int client_send_pending_changes(SolverModel* model) noexcept;
// Routine 5 (nothing on the server while another model's call runs: only a warning).
void client_free_model(SolverModel* model) noexcept;

// Routine 13 / 14: one scalar attribute, or elements of an array attribute (the whole
// array with start 0 and len its size), copied into out (strings stay valid until the
// next text read of the session).
int client_get_attr(SolverModel* model, const char* name, int type, void* out) noexcept;
int client_get_attr_array(SolverModel* model, const char* name, int type, int start, int len, const int* list,
                          void* out) noexcept;
// Routine 73: the attributes of rows idx[0 .. count) in one call, each result stored
// in the cache.
int client_fetch_attrs(SolverModel* model, int count, const int* idx) noexcept;

// Routine 10: the server writes the model's file name and streams it into the local
// file of that name (the caller has checked the type and that the file can be made).
int client_write_file(SolverModel* model, const char* name) noexcept;

// The attribute cache of a remote model (attrcache.cpp).
int attrcache_get(SolverModel* model, const char* name, int type, int start, int len, const int* list,
                  void* out) noexcept;
int attrcache_store(SolverModel* model, int row, int result, void* block) noexcept;
// One tracked block holding n string pointers followed by copies of the strings (null
// stays null); nullptr when memory runs out.
void* attrcache_own_strings(SolverEnv* env, int n, char* const* p);
void attrcache_value_size(SolverModel* model, int row, int* count, std::int64_t* bytes) noexcept;
void attrcache_free(SolverModel* model) noexcept;

// Server jobs (routines 9, 11, 4, 12, 6 with kind 3, 33, 39), each waited for; while
// one runs every other call on the session answers 10017.
int client_optimize(SolverModel* model) noexcept;
int client_compute_iis(SolverModel* model) noexcept;
int client_reset_model(SolverModel* model, int clearall) noexcept;
// The relaxation objective goes to *feasobj when given.
int client_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen, double* feasobj) noexcept;
// The presolved model as a derived remote model; *out NULL on failure or when the
// server made none.
int client_presolve_model(SolverModel* model, SolverModel** out) noexcept;
// Tuning on the server: one model (into its tuning copy), or count models.
int client_tune_model(SolverModel* model, SolverModel* copy) noexcept;
int client_tune_models(SolverEnv* env, int count, SolverModel* const* models, SolverModel* copy) noexcept;

// Requests to the model's job: relayed by its wait while it runs (terminate 30,
// proceed 77, stop one objective 62), sent at once otherwise.
int client_terminate(SolverModel* model) noexcept;
int client_cbproceed(SolverModel* model) noexcept;
int client_cbstoponemultiobj(SolverModel* model, int objnum) noexcept;
// A lazy constraint from a MIPSOL callback of a remote job, kept for routine 64.
int client_cblazy(SolverModel* model, int len, const int* ind, const double* val, char sense, double rhs) noexcept;

// Values in the reply that hands out a derived model: status, model id, environment
// id and eight counts; the kind of routine 6 that asks for the presolved model.
inline constexpr int kDerivedReplyCount = 11;
inline constexpr int kDerivedPresolved = 3;
// Takes the current reply of routine 6 (the caller holds the session): the new model
// with its local copy (routine 46) in *out; 0 with *out NULL when the server made none.
int client_adopt_derived(SolverModel* model, ClientSession* s, SolverModel** out) noexcept;
// Replaces the local copy of a model the server changed itself (a feasibility
// relaxation) by the server's data (routine 46); the caller holds the session.
int client_refresh_copy(SolverModel* model, ClientSession* s) noexcept;
// 1 while a model is built from the server's data (no routine 3 for it).
int client_adopting() noexcept;
// Waits for the model's asynchronous optimize on the server; its result.
int client_sync(SolverModel* model) noexcept;
// 1 while the model's asynchronous call on the server runs.
int client_running(SolverModel* model) noexcept;
// Attribute reads during that call: the mirror's counts, "Status" 14, the progress of
// the server's messages, 10017 for anything else; 10004 for unknown names and types.
int client_async_get_attr(SolverModel* model, const char* name, int type, void* out) noexcept;
// Callback queries answered from the job's progress messages. 0 or 10011.
int client_cbget(SolverModel* model, int where, int what, void* out) noexcept;
