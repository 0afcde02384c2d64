#pragma once
// Rounding heuristics and the fix-and-propagate completion.
//
// round_fix_and_complete applies an ordered list of fixings to a fresh engine over a
// node's box, propagating after each and backing off to the opposite branch when one
// proves infeasible, until enough columns are fixed; the rest is solved as a sub-MIP.
// Five list builders feed it from the node's relaxation. round_lp_solution and
// round_and_repair round the relaxation point directly, on a trial point (columns,
// linear slacks, quadratic slacks) kept current move by move.
struct SolverEnv;
struct MipNode;
struct MipState;
struct WorkerContext;
struct WorkTimer;
struct PropagationSet;
struct ImproveModel;
struct ModelData;

// Completion outcome written to callers: the fixings proved the box infeasible.
inline constexpr int kCompleteInfeasible = 3;

// The number of fixed columns at which fixing stops: n columns, F fixed already,
// fraction b, minimum f: max(f, min(floor(F + b (n - F)), max(F + 5, n - 10))).
double round_completion_target(int n, int F, double b, double f);

// Fills lb and ub (n + m entries) with node's column bounds and the rows' slack bounds
// of the search's global domain (without one: the slack ranges of the rows' senses).
void round_node_box(const MipNode* node, const MipState* s, double* lb, double* ub);

// Applies fixings (cols, senses or null for all '=', vals; K entries, reordered in place
// when one fails) to an engine over the node's box and solves the rest (see the file
// comment). T: position from which reaching the target ends a sweep; b, f as for the
// target (f -1: the sub-MIP runs even without a fixing); W: work budget of the whole
// call; keep_prefix: apply more of the incumbent-satisfied prefix and keep it. Outs
// (may be null): best objective submitted, status (3 infeasible fixings, else the
// sub-MIP's), extra (the sub-MIP's node count, -1 when none). 0, 10001 or 10011.
[[nodiscard]] int round_fix_and_complete(int source, MipNode* node, WorkerContext* worker, int K, int* cols,
                                         char* senses, double* vals, int T, double b, double W, double f,
                                         int keep_prefix, double* best, int* status, double* extra,
                                         WorkTimer* work);

// Moves integer column j of engine e toward x through a unit window (fixed at x, or
// at the window's other end when x is infeasible). Returns the infeasible result of
// the last change.
int round_narrow_to_value(PropagationSet* e, int j, double* work, double x);
// Fixes column j at x as far as the engine allows; returns its infeasible flag.
int round_fix_to_value(PropagationSet* e, int j, double* work, double x);

// The list builders (source ids 8, 9, 12, 12, 14, 38). Each reads the node's optimal
// relaxation, builds its fixing list and runs round_fix_and_complete. 0, 10001, 10011.
[[nodiscard]] int round_fix_lp_point(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                     double fraction, double budget);
[[nodiscard]] int round_fix_continuous_by_reduced_cost(MipNode* node, WorkerContext* worker, double* best,
                                                       WorkTimer* work, double fraction);
[[nodiscard]] int round_fix_integral_first(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                           double fraction);
[[nodiscard]] int round_fix_at_global_bounds(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work);
[[nodiscard]] int round_fix_by_branching_scores(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                                double fraction);
// Source 38: bounds each column to the range of fractional relaxation values the search
// has seen for it (widened to the incumbent), narrowest ranges first, and completes.
[[nodiscard]] int round_fix_to_root_range(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work);

// What one call of round_fix_by_objective_submip did, for tests: the fixings and
// equations made (-1 when a gate ended the call) and whether the copy was solved.
struct RoundObjTrace {
  int changed;
  int solved;
};
// Source 30: fixes every column with a reduced cost above 1e-6 at the node bound nearer
// its relaxation value and turns every inequality with a dual above 1e-6 into an
// equation, on a copy of the relaxation's LP model; the copy is solved as a sub-MIP
// when presolve leaves it under a quarter of the model's nonzeros. 0 or the error of a
// model call.
struct Relaxation;
[[nodiscard]] int round_fix_by_objective_submip(MipNode* node, WorkerContext* worker, Relaxation* rel, double* best,
                                                WorkTimer* work, double budget, RoundObjTrace* trace = nullptr);

// Rows broken during the repair by round_lp_solution, highest level first (equal levels:
// lower row first); rows m.. are the quadratic rows.
struct RoundHeap {
  int* row;              // heap entries
  char* in;              // per row: 1 while in the heap
  const int* level;      // per row (linear then quadratic)
  int count;
};
void round_heap_push(RoundHeap* h, int r);
int round_heap_pop(RoundHeap* h);

// A trial point of the rounding heuristics: the column values, then the linear slacks
// (stored row form), then the quadratic slacks, with the running objective.
struct RoundPoint {
  const ImproveModel* im;
  const double* glb;     // global domain: moves stay inside, up to feastol
  const double* gub;
  const char* types;     // 'C' continuous
  const int* locked;     // per column, positive: may not move; null: none
  double feastol;
  double inttol;
  double* p;             // n + m + nq entries
  double obj;
  // Repair levels (MipState's): with them the rounding tests only the rows that may not
  // be repaired, and the repair moves columns by their directions. Null: every row is
  // tested and nothing repaired.
  const int* row_level = nullptr;
  const int* col_dir = nullptr;
  RoundHeap* heap = nullptr;  // during the repair: rows that moves break join it
};

// Moves column j by step, keeping slacks and objective current.
void round_move_column(RoundPoint* rp, int j, double step, double* work);
// Rounds step away from zero for a non-continuous column (by IntFeasTol), clips it to
// the global bounds and moves when it is above 1e-10 in magnitude.
void round_move_toward(RoundPoint* rp, int j, double step, double* work);
// Chooses between up and down for column j (see round.cpp) and moves; *ok 1 when a
// nonzero move was made.
void round_choose_direction(RoundPoint* rp, int j, double up, double down, int* ok, double* work);

// The rounding of round_lp_solution on a trial point: the fractional columns frac[0 ..
// nfrac-1] in order, then the SOS constraints. *ok 1 when a point came out.
void round_lp_point(RoundPoint* rp, const int* frac, int nfrac, int* ok, double* work);
// The repair of round_lp_solution on a rounded point with levels (rp->row_level set):
// rows of a level below kRepairLevelNone that the point violates are repaired from the
// highest level down by moving the columns of the row's level in their direction; rows
// the moves break join the queue. *ok 1 when every row was repaired with the objective
// staying below cutoff. 0 or 10001.
[[nodiscard]] int round_repair_levels(RoundPoint* rp, const ModelData* d, double cutoff, int* ok, double* work);
// The rounding of round_and_repair: each listed column to its nearest integer, then the
// feasibility test of rows and SOS. *feasible 1 when the point satisfies the model.
[[nodiscard]] int round_nearest_point(RoundPoint* rp, const int* frac, int nfrac, int* feasible, double* work);

// Source 6: rounds the node's relaxation point row-safely and submits it below the
// cutoff; with the repair flag and the state's repair levels, rows that may be repaired
// are left to the repair after the rounding.
// Source 7: rounds to the nearest integers and submits a feasible point; with the
// repair flag, a point that breaks rows or SOS is first repaired by the improvement's
// one-variable moves within budget, kept below the cutoff. 0, 10001 or 10011.
[[nodiscard]] int round_lp_solution(MipNode* node, WorkerContext* worker, double* best, int repair, WorkTimer* work);
[[nodiscard]] int round_and_repair(MipNode* node, WorkerContext* worker, int repair, double* best, WorkTimer* work,
                                   double budget);
