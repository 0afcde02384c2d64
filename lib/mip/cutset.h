#pragma once
// The cut pool of a MIP state. Until the cut loop is built the pool stays empty:
// it holds the counts the solve entry's summary reads.
struct SolverEnv;
struct MipState;

// Cut type codes 0 to 33 (the summary names them).
inline constexpr int kNumCutTypes = 34;

struct CutPool {
  int active;            // cuts on the active list
  int by_type[kNumCutTypes];  // active cuts by type
  // Lazy rows (row k: entries lazy_beg[k] .. lazy_beg[k+1]-1, sense '<', '>' or '=').
  int lazy_count;
  int* lazy_beg;
  int* lazy_ind;
  double* lazy_val;
  char* lazy_sense;
  double* lazy_rhs;
};

// An empty pool. 0 or 10001.
[[nodiscard]] int cutset_create_pool(SolverEnv* env, CutPool** out);
void cutset_free_pool(SolverEnv* env, CutPool** slot);
// counts[k] = active cuts of type k.
void cutset_count_active(const CutPool* pool, int counts[kNumCutTypes]);
