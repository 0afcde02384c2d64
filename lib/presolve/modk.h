#pragma once
// Mod-k reductions of the main presolve: the integral equations (integer columns,
// integral coefficients) reduced modulo k by a Gaussian elimination. A row that reads
// 0 = r (r not 0) proves the model infeasible; with k = 2 a column of range 1 pinned to
// a parity is fixed, and two binaries pinned to equal or opposite values become one.
#include "presolve/prepwork.h"
#include "runtime/malloc.h"

struct SolverModel;

// One row of a system modulo k, with the combination of source rows behind it.
struct ModKRow {
  explicit ModKRow(SolverEnv* e)
      : col(EnvAllocator<int>(e)), coef(EnvAllocator<int>(e)), comb(EnvAllocator<int>(e)), mult(EnvAllocator<int>(e)) {}
  EnvVector<int> col;   // ascending
  EnvVector<int> coef;  // residues 1 .. k-1
  EnvVector<int> comb;  // source rows
  EnvVector<int> mult;  // multipliers 1 .. k-1
  int residue = 0;
  double slack = 0;
  bool deleted = false;
};

// Work units a row addition charges: per entry of the added row s, per entry of the
// target row t, and per member of either combination list.
struct ModKAddCharge {
  double s_entry;
  double t_entry;
  double list_member;
};
// The charge of the mod-k system (the presolve step and the mod-k separator).
inline constexpr ModKAddCharge kModKAddCharge{49.0, 23.0, 13.0};

// t += a s (mod k), t at index t_index: entries whose coefficient becomes 0 leave, the
// new columns of t join their column lists (col_rows) and counts, the other counts of
// cancelled columns drop; residue and slack add up; the combination lists merge with
// multipliers (mult_t + a mult_s) mod k, t's members first, then s's new ones. mark
// holds one int per source row, all 0 (left so). Throws std::bad_alloc.
void modk_add_to_row(int k, int t_index, ModKRow* t, const ModKRow& s, int a, EnvVector<int>* col_rows, int* count,
                     int* mark, const ModKAddCharge& charge, double* work);

// Mod-k reductions; no_state 1 without a MIP state (the elimination then stops at the
// first pivot row of more than 50 columns). 0, 3 (infeasible), 10001 (the working
// model unchanged) or the error of a fixing or substitution.
[[nodiscard]] int modk_presolve(SolverEnv* env, PresolveWork* w, int no_state, int kind, WorkMeter* meter);
