#pragma once
// Rank-revealing sparse LU: Gaussian elimination that only learns which lines of a
// matrix are independent. Three uses, by mode:
//   1 dependent rows: the working model's equality rows; a row emptied or dropped is a
//     combination of others and its carried right-hand side says whether it goes,
//     proves infeasibility or stays;
//   2 dependent free columns (with DualReductions): a free continuous column that is a
//     combination of others is fixed at 0, or its carried cost proves unboundedness;
//   0 start basis: the rows of the simplex work against the request's candidates; the
//     pivoted candidates and the slacks of the rows not pivoted form a nonsingular
//     basis (dependrow_start_basis, which this entry calls).
#include "simplex/dependrow_basis.h"
#include "presolve/prepwork.h"

struct SolverEnv;
struct WorkMeter;

enum DepRowMode : int {
  kDepRowStartBasis = 0,
  kDepRowRows = 1,
  kDepRowFreeColumns = 2,
};

// The give-up result of a presolve call that is not worth its budget ahead of a large
// barrier solve; the removal counters of the working model are zeroed.
inline constexpr int kDepRowAbandoned = -1000;

// w: the working model (modes 1 and 2, else null); request: the start-basis request
// (mode 0, else null); meter: the calling pass's meter or null (its limit ends the
// factorization normally); work: the deterministic work counter, charged units x weight.
// Returns 0; 3 (mode 1: a dependent equality row is inconsistent; w->bad_row set);
// 5 (mode 2: a dependent free column has a cost; w->bad_col set); kDepRowAbandoned;
// 10001; 10025 (mode 0: the ordered phase would pass two billion entries); or the stop
// code of the presolve progress log or limit check (modes 1, 2), of a column fix, or of
// the user callback (mode 0). Mode 0 stores limit statuses (9, 11, 16) in the simplex
// work's Status and returns 0 without a basis.
[[nodiscard]] int dependrow_lu(PresolveWork* w, CrossoverBasisRequest* request, SolverEnv* env, WorkMeter* meter,
                               int mode, double* work, double weight);

struct LuEngine;
// The presolve modes' poll of the engine (its DepRowPresolveOps entry): the progress
// log, the limit check, the pass limit and the early abandon. 0 or a stop code.
int dependrow_presolve_poll(LuEngine& lu, bool* end_normal);
