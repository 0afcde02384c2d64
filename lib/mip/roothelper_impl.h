#pragma once
// The records of the helper threads (roothelper.h), shared by the helper modules and
// their tests. Fields marked "helper" are written only by the helper's thread while it
// runs (the thread marks itself as that helper's for the duration of its solve, which
// is how the recording hooks find the record); the atomics are the words both threads touch; everything else belongs to the
// thread that owns the MIP state.
#include <atomic>

#include "mip/tree.h"
#include "runtime/timer.h"

struct MipState;
struct PoolTask;
struct SolverEnv;
struct SolverModel;

// A busy wait spins this many polls before it sleeps between polls.
inline constexpr long kWaitSpinPolls = 200000;
inline constexpr long kWaitSleepNanos = 1000000;
// Queue sizes fixed at start: solutions and proven bounds.
inline constexpr int kSolutionQueue = 100;
inline constexpr int kBoundHistory = 10000;
// Source codes of merged solutions: this plus the helper search's own source.
inline constexpr int kRootHelperSourceBase = 1000;

struct HelperSolution {
  double* x;      // the copy's columns (owned until taken)
  double obj;     // minimisation terms
  double stamp;
  int source;
};
struct QueuedBound {
  int col;        // j: lower bound of column j; ~j: its upper bound
  double value;
  double stamp;
};
struct QueuedCut {
  int* ind;       // owned until taken
  double* val;
  int len;
  char sense;
  int type;
  int rank;
  double rhs;
  double stamp;
};
struct QueuedBoundValue {
  double value;
  double stamp;
  int scenario;   // -1: the whole model
};

struct RootHelperRecord {
  MipState* parent;
  SolverEnv* env;        // the parent's environment: queues and vectors are its memory
  SolverModel* copy;     // the private copy (owned); the model of the helper's search
  int mode;              // 1 to 8
  int batch_first;       // slot count when the batch started
  int batch_end;
  int index;             // slot index
  int bounds_valid;      // 0 when the copy's bounds were fixed: its bounds are not the model's
  int ncols;             // the copy's columns and rows
  int nrows;
  WorkTimer timer;       // the helper's work count (helper)
  double start_work;     // the caller's work at the start
  PoolTask* task;        // NULL once joined

  // Modes 1 to 6: what the helper's root starts from (made on the main thread).
  int* root_basis;       // the parent root's basis, columns then rows (owned; NULL none)
  int root_basis_rows;
  double iter_ref;       // the parent's root relaxation iterations, -1 when unknown
  CutSettings cut_levels;  // the parent's resolved cut-family levels

  // Modes 7 and 8 (made on the main thread before the start).
  double* start;         // the parent's incumbent, the copy's default start (owned; NULL none)
  int* scen_order;       // mode 8: the scenarios in the order this helper takes them (owned)
  int scen_count;
  double** scen_start;   // mode 8: per scenario its own start vector or NULL (owned)
  int scen_total;        // scenarios of the parent (entries of scen_start)
  int scen_first;        // indicator column of scenario 0
  int scen_helpers;      // mode 8: the batch's mode-8 helpers
  int scen_rank;         // mode 8: this helper's place among them
  int current_scenario;  // mode 8: the scenario being solved, -1 none (helper)

  // Helper-only bookkeeping.
  double last_work;      // highest work stamp given or published so far
  double best_queued;    // best objective queued so far
  int dropped;           // a solution was not queued: bound changes and cuts stop

  // Queues: the helper fills up to the queued count, the main thread takes below it.
  HelperSolution sol[kSolutionQueue];
  std::atomic<int> sol_queued;
  int sol_taken;
  QueuedBound* bnd;
  int bnd_cap;
  std::atomic<int> bnd_queued;
  int bnd_taken;
  QueuedCut* cut;
  int cut_cap;
  std::atomic<int> cut_queued;
  int cut_taken;
  QueuedBoundValue* hist;
  std::atomic<int> hist_queued;
  int hist_taken;

  std::atomic<double> progress;  // the work count the helper published last
  std::atomic<int> started;
  std::atomic<int> done;
  int result;                    // the helper's error code, written before done
};

struct CutPool;
// Adds to copy (a copy of model) the lazy rows that pool holds out of model, as rows
// of lazy level 3, so that the copy's search respects every one of them. 0, 10001 or
// the building interface's error.
[[nodiscard]] int roothelper_add_lazy_rows(SolverModel* copy, const SolverModel* model, const CutPool* pool);

// Test hook: called on the helper's thread once its root has taken the parent's
// root basis and cut levels (state: the helper's own search).
extern void (*roothelper_test_on_adopt)(const MipState* state, const RootHelperRecord* h);

// Test hook of the starts: called with the step about to allocate (0 record, 1 and 2
// queues, 3 copy, 4 task; the feasibility helper 10 record, 11 copy, 12 task); a
// nonzero answer refuses that allocation.
extern int (*roothelper_test_start_fault)(int step);
// Test hook: called on the main thread for each helper started (its mode; 100 for the
// feasibility helper, 200 for the presolve helper).
extern void (*roothelper_test_on_start)(int mode);
inline constexpr int kFeasHelperStartMark = 100;
// Test hook: called on the main thread for each result merged (0 solution, 1 bound
// change, 2 cut, 3 proven bound).
extern void (*roothelper_test_on_merge)(int kind);
inline constexpr int kPresolveHelperStartMark = 200;
// Test hook: called on the main thread with each helper solution (the state's
// columns) about to be merged.
extern void (*roothelper_test_on_solution)(const MipState* state, const double* x);
