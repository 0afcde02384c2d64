#pragma once
// Routine calls of the distributed MIP and of remote tuning on a worker's or tuning
// model: node, cut, pseudocost and status transfers, and the tuning results. The
// client carries the values unchanged in the order of the rows; their meaning belongs
// to the distributed optimizers and the tuning tool, which read and give them. Each
// call is refused with 10017 while a call runs on the session, checks every reply
// slot it copies (10022 on a mismatch), and fetches no error text from the server,
// except the tuning rows (36, 37), which do.
#include <cstdint>

struct SolverModel;
struct SolverEnv;

// A block of bytes the client allocated (tracked) and handed over; the caller frees it
// with malloc_free on the model's environment.
struct ClientBlock {
  void* data = nullptr;
  std::int64_t bytes = 0;
};

// Cuts of a worker: count, row starts (count + 1), indices, coefficients, senses,
// right-hand sides, and two further per-cut integer arrays; every array is a block of
// its own for the caller.
struct ClientCuts {
  int count = 0;
  int* beg = nullptr;
  int* ind = nullptr;
  double* val = nullptr;
  char* sense = nullptr;
  double* rhs = nullptr;
  int* extra0 = nullptr;
  int* extra1 = nullptr;
};

// Routine 43: up to most nodes of the worker, packed; the bound of the first.
int client_fetch_nodes(SolverModel* model, int most, int* taken, ClientBlock* nodes, double* first_bound) noexcept;
// Routine 44: packed nodes for the worker.
int client_add_nodes(SolverModel* model, const void* nodes, int bytes) noexcept;
// Routine 45: the worker drops its nodes.
int client_discard_nodes(SolverModel* model) noexcept;
// Routine 47: the worker's cuts (the caller frees every array of out).
int client_fetch_cuts(SolverModel* model, ClientCuts* out) noexcept;
// Routine 48: the worker's status; ints[3], values[11] (six, three, two 8-byte values
// in order) and work[22], each copied only when given.
int client_get_worker_status(SolverModel* model, int* ints, double* values, double* work) noexcept;
// Routine 49: three values and 22 work values for the worker.
int client_set_worker_status(SolverModel* model, const double* three, const double* work) noexcept;
// Routine 50: pseudocost records of the worker: two ints, two values, 2 columns ints
// and 2 columns doubles (the worker's search columns, which a presolved search has
// fewer of than the model's variables; a reply of another length is refused), each
// copied only when given.
int client_get_pseudocosts(SolverModel* model, int columns, int* two_ints, double* two_values, int* counts,
                           double* costs) noexcept;
// Routine 51: the same records for the worker, over columns search columns.
int client_set_pseudocosts(SolverModel* model, int columns, const int* two_ints, const double* two_values,
                           const int* counts, const double* costs) noexcept;
// Routine 52: cuts for the worker (beg holds count + 1 starts).
int client_store_cuts(SolverModel* model, const ClientCuts& cuts) noexcept;
// Routine 53: a solution (nv values) for the worker.
int client_offer_solution(SolverModel* model, const double* x) noexcept;
// Routine 54: the worker's open nodes whose bound is below bound.
int client_count_nodes_below(SolverModel* model, double bound, int* count) noexcept;
// Routine 55: the worker's active nodes, one packed block each (nodes[0 .. *n), which
// the caller frees, each block and the array).
int client_fetch_active_nodes(SolverModel* model, int* n, ClientBlock** nodes) noexcept;

// The server URL (the address of the job) that more than one of the n environments'
// sessions reached: the last such environment's, compared with the earlier ones; NULL
// when every session has a server of its own (environments without one are skipped).
// Jobs that one cluster manager placed on different nodes have different addresses.
const char* client_duplicate_server_name(int n, SolverEnv* const* envs) noexcept;

// Routine 36: the values of every parameter (params, count nparams) and of the tuned
// ones (tuned, at most cap) of tuning result i; *ntuned their count.
int client_get_tune_result(SolverModel* model, int i, double* params, int nparams, double* tuned, int cap,
                           int* ntuned) noexcept;
// Routine 37: the number of tuning results and the log of result i (a block for the
// caller; none when the server's text is empty).
int client_get_tune_log(SolverModel* model, int i, int* results, ClientBlock* text) noexcept;
// Routine 42: the trial measurements (at most cap) into out; *n their count.
int client_get_tune_trial(SolverModel* model, double* out, int cap, int* n) noexcept;
