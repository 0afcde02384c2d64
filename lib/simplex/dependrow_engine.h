#pragma once
// The elimination engine shared by the modes of the dependent-line factorization: the
// start basis of the simplex (dependrow_basis.h) and the two presolve modes of
// dependrow_lu (presolve/dependrow.h), which reach the engine from above.
//
// The active submatrix is held twice linked (row lists and column lists of LuEntry).
// Line counts move only down: from the initial count through the count buckets to 0
// (emptied or dropped as dependent) or -1 (pivoted). Deleted entries (column -1) stay
// linked until their line is next scanned; they pass through the garbage list to the
// free list, and an entry is reused only after a garbage collection has compacted
// every dirty row and column, so no list ever links a recycled entry. Entries come
// from chained blocks of the tracked allocator, all released by the destructor.
#include <cstdint>

#include "runtime/malloc.h"

struct SimplexWork;
struct SolverEnv;
struct WorkMeter;

struct LuEntry {
  double value;
  int row;
  int col;  // -1: deleted
  LuEntry* next_row;
  LuEntry* next_col;  // also the chain of the free and garbage lists
};

struct LuBlock {
  LuBlock* next;
  std::int64_t count;
};

// The matrix a mode hands to the engine, column-wise.
struct LuInput {
  int m = 0, n = 0;
  const std::int64_t* col_start = nullptr;  // n + 1
  const int* row_index = nullptr;
  const double* value = nullptr;
};

// How the sparse phase ended.
enum class LuEnd { Normal, Discarded, DenseTail, Ordered };

// The start-basis strategies of the request.
inline constexpr int kStrategyMarkowitz = 0;
inline constexpr int kStrategyAutomatic = -1;

struct LuEngine;

// What the presolve modes need of presolve while the engine runs: their poll every
// hundred steps, filled at environment start.
struct DepRowPresolveOps {
  // The progress log, the limit check, the pass limit (sets *end_normal) and the early
  // abandon (-1000, removal counters zeroed) on the working model lu.pw. 0 or a stop code.
  int (*poll)(LuEngine& lu, bool* end_normal);
};
extern DepRowPresolveOps dependrow_presolve_ops;

struct LuEngine {
  explicit LuEngine(SolverEnv* e) : env(e) {}
  ~LuEngine();
  LuEngine(const LuEngine&) = delete;
  LuEngine& operator=(const LuEngine&) = delete;

  // Settings, fixed by the mode before init.
  SolverEnv* env;
  int mode = 1;
  double tdep = 1e-6, tzero = 1e-13, u = 0.01;
  double fill_cap = -1, growth_cap = -1;  // F1, F2; negative: none
  bool drop_rows = false, drop_cols = false;
  bool automatic = false;  // PreDepRow -1 in the presolve modes
  double feas_tol = 1e-6;
  double* work = nullptr;
  double weight = 1;
  WorkMeter* meter = nullptr;
  void* pw = nullptr;             // presolve modes: the working model, for their poll
  const double* meter_work = nullptr;  // presolve modes: the work counter the meter reads
  SimplexWork* sw = nullptr;      // start-basis mode
  int* strategy = nullptr;        // start-basis mode: the request's field
  bool abandon_armed = false;
  double abandon_budget = 0;      // work above which an armed call gives up
  double work_at_start = 0;
  double vtime_limit = 1e100;

  // The matrix.
  int m = 0, n = 0;
  EnvBuffer<LuEntry*> rhead, chead;
  EnvBuffer<int> rcount, ccount;
  EnvBuffer<unsigned char> dirty;  // bit 1 row i, bit 2 column i
  EnvBuffer<int> cbucket, rbucket;  // head line per count - 1; -1 empty
  EnvBuffer<int> clink, rlink;      // (previous, next) per line, circular; -1 outside
  EnvBuffer<LuEntry*> scatter;
  EnvBuffer<double> rvals, cvals;  // carried values (may be empty)
  bool has_rvals = false, has_cvals = false;

  // The entry pool.
  LuBlock* blocks = nullptr;
  LuEntry* free_head = nullptr;
  // The newest block's entries never handed out: taken after free_head's list, so a
  // block costs memory only as far as it is used.
  LuEntry* fresh_next = nullptr;
  LuEntry* fresh_end = nullptr;
  LuEntry* garbage_head = nullptr;
  std::int64_t free_count = 0, garbage_count = 0;
  std::int64_t first_block = 0, allocated_since = 0;

  // Counters.
  int dropped_cols = 0, dropped_rows = 0, pivots = 0;
  std::int64_t live = 0;
  std::int64_t step = 0;
  double fill_avg = 20;
  bool limit_stop = false;  // start-basis mode: a limit status was stored
  bool searched = false;  // a Markowitz search ran (for the tests)
  std::int64_t fills = 0;  // entries created by elimination (for the tests)

  // Builds the lists, the pool and the buckets. 0 or 10001.
  [[nodiscard]] int init(const LuInput& in);
  // Runs main-loop steps until the sparse phase ends. *end says how; the result is 0,
  // 10001 or a stop code (the call then ends at once).
  [[nodiscard]] int run(LuEnd* end);

  LuEntry* take_entry() {
    LuEntry* e = free_head;
    if (e) free_head = e->next_col;
    else e = fresh_next++;
    --free_count;
    return e;
  }

  void charge(double units) const {
    if (work) *work += units * weight;
  }
  int rows_left() const { return m - dropped_rows - pivots; }
  int cols_left() const { return n - dropped_cols - pivots; }

  // Bucket operations.
  void col_bucket_append(int j);
  void col_bucket_remove(int j);
  void row_bucket_append(int i);
  void row_bucket_remove(int i);
  // Lazy unlinking of deleted entries.
  void compact_column(int j, bool to_free);
  void compact_row(int i);
  [[nodiscard]] int add_entry_block(std::int64_t count);
  // Take every live entry of a line out of the crossing lines (counts lowered, lines
  // re-bucketed or dropped); the line's list is emptied.
  void unlink_column(int c);
  void unlink_row(int r);
  void drop_column(int c);
  void drop_row(int r);

 private:
  [[nodiscard]] int poll(bool* end_normal);
  [[nodiscard]] int singleton_phase();
  void first_pass_rule(LuEnd* end, bool* ended);
  // Finds the pivot (*r, *c) or drops a dependent line (*dropped); *none when neither.
  void search(int* r, int* c, bool* dropped);
  [[nodiscard]] int eliminate(int r, int c, bool* discarded);
  void pivot_singleton_column(int c, LuEntry* e);
  void pivot_singleton_row(int r, LuEntry* e);
  void mark_row_dependent(int r, double largest);
  void line_lowered_row(int i);
  void line_lowered_col(int j);
};

// The start-basis mode's own phases (dependrow_basis.cpp).
// Polling of the start-basis mode: user callback, limit check, virtual time limit,
// progress line. *stopped when the status was set (the call returns 0, no basis).
[[nodiscard]] int dependrow_basis_poll(LuEngine& lu, bool* stopped);
// The ordered phase (dependrow_ordered.cpp): the nucleus left after the singleton phase
// is factorized left-looking in a minimum-degree order of its processed lines; the
// pivoted lines get count -1. 0, 10001, 10025 (pattern or L storage past two billion
// entries) or the callback's stop code; *stopped as for dependrow_basis_poll.
[[nodiscard]] int dependrow_ordered_phase(LuEngine& lu, bool* stopped);
