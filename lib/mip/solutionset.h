#pragma once
// The solution pool of a MIP state: the solutions found, best first (entry 0 is the
// incumbent), with the pool's pruning value, and the one gate every candidate solution
// passes (solutionset_install_incumbent). Entries hold vectors in the state's space;
// two vectors are the same solution when their integer columns round alike and their
// SOS members are nonzero alike (continuous values elsewhere do not tell solutions
// apart: the better of two such stays). Models with scenarios are not searched here.
struct SolverEnv;
struct SolverModel;
struct MipState;
struct MipNode;
struct WorkTimer;
struct ModelData;

struct PoolEntry {
  double nodes;          // explored count when the entry was made
  double obj;            // minimisation terms; 1e100 marks an empty entry
  double sig;            // solutionset_presolved_signature of x (0 without x)
  double* x;             // state-space vector or NULL
  int source;
  int tag;               // 33: the values or objective moved between levels
  double* ox;            // the same point in the user's columns (root pool of a presolved search) or NULL
};

// A list of tried-solution signatures (sideeffect.h); it stops growing at the model's
// column count.
struct TriedSignatures {
  int count, cap;
  double* v;
};

struct SolutionPool {
  int count;
  int cap;
  int limit;             // most entries kept: PoolSolutions (3 in a nested state without pool search)
  int insertions;        // solutions ever inserted
  PoolEntry* entries;
  double best_objective; // entry threshold: Cutoff at creation, lowered to each new best
  double cutoff;         // pruning value: Cutoff at creation, only lowered
  double first_node;     // explored count at the first insertion; 1e100 while none
  int has_vector;
  // The state's signatures of candidates already sent to a repair (0 heuristic, 1
  // quadratic); nodes' own lists join them when their findings are applied.
  TriedSignatures tried[2];
};

// Creates state's pool. 0 or 10001.
[[nodiscard]] int solutionset_create_pool(MipState* state);
void solutionset_free_pool(SolverEnv* env, SolutionPool** slot);
// Results of solutionset_install_incumbent.
inline constexpr int kInstallAccepted = 1;
inline constexpr int kInstallRefused = 0;
inline constexpr int kInstallLazyOrRepaired = -1;
inline constexpr int kInstallDuplicate = -2;
// A node's point of a nested level that, postsolved, fails the first state's rows
// (only with a node given; other candidates read kInstallRefused).
inline constexpr int kInstallRefusedAtRoot = -3;

// A number that tells most different solutions apart: the rounded integer values and
// the nonzero SOS members, each weighted by 1 / (j + 2); 1e-100 instead of 0.
double solutionset_presolved_signature(const MipState* state, const double* x);
// True when a and b are the same solution of state (see above). work (may be NULL)
// grows by 4 per column examined.
bool solutionset_same_presolved(const MipState* state, const double* a, const double* b, double* work);
// The largest violation of state's rows by x with its integer columns rounded to the
// nearest integer ('=' rows both ways, the others as held, '<'). With count and list
// (n entries) given, also lists once each column the rounding moved (by more than
// 1e-13) that lies strictly inside [lb, ub] and meets a row the rounding breaks by
// more than QUOR_PAR_TRICKLETOL while x itself holds it. 0 or 10001.
[[nodiscard]] int solutionset_rounding_violation(const MipState* state, const double* x, const double* lb,
                                                 const double* ub, int* count, int* list, double* violation);
// The list of solutionset_rounding_violation alone: the branching candidates of an
// integral relaxation point under IntegralityFocus. 0 or 10001.
[[nodiscard]] int solutionset_rounding_candidates(const MipState* state, const double* x, const double* lb,
                                                  const double* ub, int* count, int* list);
// The value a better solution than objective v must lie below: v - (1 + |v|)1e-10,
// or, when every objective value is a multiple of the state's step g above the
// objective constant, the grid point below v plus a small margin when that is lower;
// capped by Cutoff; 1e100 for v >= 1e100.
double solutionset_cutoff_for_objective(const MipState* state, double v);
// The pruning value implied by PoolGap and PoolGapAbs around the incumbent; 1e100
// when neither is set or there is no incumbent.
double solutionset_pool_gap_limit(const MipState* state);
// Inserts a solution of objective v (state space vector, copied; may be NULL) in
// objective order after entries of equal objective, keeping at most the pool's limit.
// A same solution already kept at most (1 + |v|)1e-10 worse wins (nothing inserted);
// worse same solutions go. A new best lowers the pool's threshold and trims the pool
// to the pool-gap limit (never below one entry); any insertion lowers the cutoff and
// prunes the open nodes. 0 or 10001 (the pool as it was).
[[nodiscard]] int solutionset_pool_insert(MipState* state, const double* x, const double* orig_x, int orig_len,
                                          int source, int flag, WorkTimer* work, double v);
// The gate of every candidate solution x (state's space). Refuses a same solution of
// the pool that is not worse by more than the tolerance (-2), a candidate within 0.001
// of the incumbent in every column that violates the model more than it (-2, for
// sources other than 0 without force), and (unless force) one that violates the rows
// or integrality by more than 10 times the tolerances or does not beat the cutoff (0).
// An improving candidate goes to the user callback (MIPSOL) before it counts; an
// accepted one then goes into the pool (which lowers the cutoff and prunes), and the
// log shows it ("*" through the node's flag, else an "H" line). *result (when given):
// kInstall*. 0, an error code, or the callback's nonzero result (nothing inserted).
[[nodiscard]] int solutionset_install_incumbent(MipState* state, MipNode* node, const double* x, int force,
                                                int source, int try_improve, int flag, int report_scenarios,
                                                int* result, WorkTimer* work);

// Offers x (one value per column of model) to model's kept search as a found solution:
// crushed into the search's columns, checked and installed or pooled as any submitted
// solution (objective evaluated there); a remote model's server does so (routine 53).
// 0 (also without a search), or an error code.
[[nodiscard]] int solutionset_submit_solution(SolverModel* model, const double* x);

// The "Xn" attribute: columns first .. first + len - 1 (or list[0 .. len-1]; all
// columns when len < 0) of solution SolutionNumber. Solution 0 is the model's result
// vector X when it has one; otherwise the model's MIP pool answers while it has one,
// else the saved-solution list. 0 or 10005 (no such solution).
int solutionset_get_pool_values(SolverModel* model, int first, int len, const int* list, double* out);
// The "PoolObjVal" of solution SolutionNumber from the model's MIP pool, in the model's
// sense. *held 0 (nothing written) when the model has no MIP pool. 0 or 10005.
int solutionset_get_pool_objective(const SolverModel* model, double* value, int* held);

// True when some SOS of d has nonzero members of x (beyond tol) that its type does not
// allow: more than one for type 1, more than two or two apart for type 2. work (may be
// null) counts the members read.
bool violates_sos(const ModelData* d, const double* x, double tol, double* work);
