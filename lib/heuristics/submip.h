#pragma once
// Sub-MIPs: the environment of a sub-model (quiet, one thread, its own seed, node,
// work and objective limits), the copy of the searched model with the columns a box
// fixes substituted out, and the solve of a neighbourhood box that most heuristics end
// with: a point evaluation, an LP over the continuous rest, or the copy solved as a
// MIP, whatever it finds submitted to the search under the heuristic's source id.
// Every copy and array made here is freed on every path.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct CutList;

// Owners of a sub-model and of an index map taken from an environment: both freed on
// every path out of the heuristic that made them.
struct SubmipModelOwner {
  SolverModel* model = nullptr;
  ~SubmipModelOwner();
};
struct SubmipMapOwner {
  SolverEnv* env;
  int* map = nullptr;
  ~SubmipMapOwner();
};

// Wall-clock seconds since the timer started; 0 without a started timer.
double submip_elapsed(const WorkTimer* t);

// Seed offset of every sub-MIP environment.
inline constexpr int kSubmipSeedOffset = 19760722;

// Sub-MIP outcomes written to callers (the API's Status codes).
inline constexpr int kSubmipNothing = 0;
inline constexpr int kSubmipOptimal = 2;      // also: a point was evaluated
inline constexpr int kSubmipInfeasible = 3;
inline constexpr int kSubmipCutoff = 6;       // the box cannot beat the incumbent
inline constexpr int kSubmipNodeLimit = 8;    // also: too large a box for an LP
inline constexpr int kSubmipTimeLimit = 9;    // an LP stopped by a limit

// Turns sub, the environment of a new sub-model, into a sub-MIP environment of parent:
// parameters reset, IntegralityFocus kept, Seed + 19760722, silent, one thread, the
// node limit, Cutoff lowered to cutoff, level 1 (2 when nested or under a sub-MIP),
// the wall-clock limits kept and the work limit lowered to *work + budget.
void submip_setup_env(SolverEnv* sub, SolverEnv* parent, int nested, const double* work, double node_limit,
                      double budget, double cutoff);

// Copies src for the box lb, ub: the columns the box fixes (range <= 1e-10) are
// substituted out into ObjCon and the right-hand sides, except members of an SOS the
// box does not settle, which stay with every member of that SOS; the quadratic
// objective and constraints follow the substitution; rows outside row_mask (0 leaves a
// row out) are skipped; the cuts (may be null) come after the rows; a row whose
// slack_ub (may be null) is below 1e-10 becomes '='. types: one per column. On success
// *out is the new model and *colmap (n entries, -1 for a substituted column) is the
// caller's to free with malloc_free on env; both are null when the box admits no
// solution (crossing bounds, an emptied row violated). 0, 10001 or a model-building
// error (nothing left allocated).
[[nodiscard]] int submip_copy_model(SolverEnv* env, SolverModel* src, const char* types, const double* slack_ub,
                                    const CutList* cuts, const int* row_mask, SolverModel** out, int** colmap,
                                    const double* lb, const double* ub, double* work);

// The root relaxation's size count before the root loop has recorded one.
inline constexpr int kSubmipNoCount = 2000000000;

// The automatic cut mode: 1 (the state's cuts go into the copy) while the root
// relaxation's latest size count is unknown or at most 1.2 times its first plus 10;
// past that growth the cuts cost more than they help, so they go in only on every
// fifth (root cycle + solved nodes).
int submip_auto_cut_mode(int first_count, int latest_count, int root_cycle, double solved_nodes);

// Steps a root sub-MIP may repeat on new cuts: max(5, floor(100 Heuristics)).
int submip_step_limit(double heuristics);

// Solves the neighbourhood box lb, ub of the node's state (cut mode 1 with the state's
// cuts, 0 without, -1 automatic) and submits what it finds under source. Outs (each
// may be null): the best objective submitted (1e100 none), the status (kSubmip* or the
// sub-MIP's own Status), the sub-MIP node count (-1 when nothing was solved) and its
// bound. A node with its callback mark set has the copy poll the user's callback; a
// nonzero answer there stops the copy and gives 10011. 0, 10001 or 10011; any other
// error ends the call with 0.
[[nodiscard]] int submip_solve(int source, MipNode* node, WorkerContext* worker, const double* lb, const double* ub,
                               int cut_mode, int nested, double* best, double budget, int* status,
                               double* node_count, double* bound, WorkTimer* work);

// Evaluates point x (one value per column): submits it when it beats the incumbent and
// satisfies the model within FeasibilityTol and IntFeasTol; otherwise (without SOS)
// rounds its integer columns and solves the continuous rest as an LP. *best as above.
[[nodiscard]] int submip_evaluate_point(int source, MipNode* node, WorkerContext* worker, int nested,
                                        const double* x, double* best, WorkTimer* work);

// Solves the node's relaxation over the box on a private child of node (from the
// node's basis while fewer than 3/4 of the columns are fixed) and submits an integral
// optimal point. *status (may be null): 2 optimal, 3 infeasible or cut off, 9 a limit,
// 0 otherwise. 0, 10001 or 10011.
[[nodiscard]] int submip_solve_as_lp(int source, MipNode* node, WorkerContext* worker, const double* lb,
                                     const double* ub, int nested, double* best, int* status, double budget,
                                     WorkTimer* work);
