#pragma once
// Branching: the choice of what a node is branched on, and its children.
//
// Before a column is branched: a row pair of set-partitioning rows may replace a
// lopsided binary (branch_row_pair_choice), and one dual step on the column's tableau
// row bounds both children's objectives; a side whose bound passes the cutoff puts the
// other side's bound into the node. Mode 0 first offers the ordered groups.
//
// The choice is, by VarBranch (-1: decided at the root, 0 or 1): staged filters (0 and
// 1, branch_staged_filter) leaving the violated SOS constraint or the most fractional
// column that does well by pseudocosts, binaries first, and, where the user set 0 or 1,
// by dual estimates and the range of relaxation values seen; 0 first strong-branches
// the candidates whose pseudocosts are not reliable when the user asks for it
// (strongbranch_node.h); the most fractional candidate (2); full strong branching (3,
// strongbranch_node.h; the most fractional candidate where it cannot run).
struct MipNode;
struct MipState;
struct SolverModel;
struct WorkerContext;

// Kinds of a branching choice.
inline constexpr int kBranchNone = -1;
inline constexpr int kBranchColumn = 0;
inline constexpr int kBranchSos1 = 1;
inline constexpr int kBranchSos2 = 2;
inline constexpr int kBranchGroup = 3;  // an ordered group (a branch set of the set-up)

// Whether a node's branching strong-branches: full strong branching under mode 3;
// reliability strong branching under mode 0 when VarBranch 0 was asked for, and under
// the automatic choice once a cutoff exists (without one no side can fail but by
// infeasibility, and the strong-branched pseudocosts steer the search away from the
// dives that find the first solution).
bool branch_strong_branching_due(const MipState* state);

// Whether the root's cuts left the root bound where the first relaxation put it while
// an incumbent exists. The relaxation's optimum then sits on a flat face (a big-M
// model whose objective is a capped sum, say): branching seldom moves the node bound,
// the pseudocosts stay near zero everywhere, and the duals of the binding rows tell the
// candidates apart. Never in a sub-MIP.
bool branch_flat_root(const MipState* state);

// Chooses for a node of status 2: *kind and *index (a column or an SOS). The node's
// candidate order is left as it was. Reads only data no other worker writes during a
// round. 0 or 10001.
[[nodiscard]] int branch_select_variable(MipNode* node, WorkerContext* worker, int* index, int* kind, double* work);
// With create set: creates the children of a node that needs branching into
// children[0..1] (a slot stays NULL when its child is not made; *count is the number
// made, packed to the front). A node that is not fractional is branched on its
// widest-open binary or narrowest general integer, or an unsatisfied SOS; with nothing
// open it is either submitted (status 1 kept, the caller installs it) or gets one
// plain copy child (status 10). 0 or an error code (children made before the error
// stay in the slots).
//
// With create 0 (probe only, for the root's branching tries) no child is made: the
// two sides of a few candidates of a fractional node are solved on the worker's
// relaxation, their gains enter the pseudocosts, and a side that is infeasible or
// cut off puts the other side's bound into the node's head (*slot may move). A node
// whose both sides fail becomes infeasible. The relaxation's bounds are no longer the
// node's afterwards. *count stays 0.
[[nodiscard]] int branch_node(MipNode** slot, WorkerContext* worker, MipNode** children, int* count, int create,
                              double* work);
// The search meter a tree node's branching runs in: its work counts in the search's
// total, which heuristic and cut budgets are shares of.
inline constexpr int kMipMeterBranch = 12;

// Dual estimates of branching column j at distances f (down) and g (up) on the
// relaxation rel (the node's solved one): rates start at 1e-6; with duals (not ignored
// and the node's result holds them for rel's rows) the objective coefficient adds to
// the side it opposes and each row with slack at most 1e-3 adds its price (-Pi of the
// row taken as '<', at least 1e-5; an equation also prices the other side); without
// duals each row prices 1 / its activity gap over the node's bounds. *scratch caches
// those gaps (NULL at first; the caller frees it with malloc_free). 0 or 10001.
[[nodiscard]] int branch_dual_estimate(const MipNode* node, SolverModel* rel, int ignore_duals, int j,
                                       double** scratch, double* down, double* up, double* work, double f, double g);
// Split estimates of SOS k at the node's values: its nonzero range split at the
// middle, members before the middle summing into *left, from it (after it for type 2)
// into *right; each nonzero member adds its pseudocost side at 0.5 times |x| (pcost)
// or its two dual estimates (dual), plus 1e-5.
void branch_sos_pcost_estimates(const MipNode* node, const WorkerContext* worker, int k, double* left,
                                double* right, double* work);
[[nodiscard]] int branch_sos_dual_estimates(const MipNode* node, SolverModel* rel, int ignore_duals, int k,
                                            double** scratch, double* left, double* right, double* work);
// Row i of the state's model (sense '=' when its slack is fixed at 0 in the global
// domain; type 0), or for i >= rows the cut at i - rows of the pool's active list.
// cols and vals (when not NULL) hold the row's entries: room for every column. Each
// output may be NULL. 0, or 10006 for i out of range.
[[nodiscard]] int branch_get_row(MipState* s, int i, int* len, int* cols, double* vals, double* rhs, char* sense,
                                 int* type);
// The staged filters of modes 0 and 1 at levels 2, 1, 0 while two candidates remain:
// pseudocost scores (a side never observed at the mean gain of the observed columns;
// under reliability strong branching, rescored with dual estimates where thin
// pseudocosts separate only one side), dual estimates (with the worker's relaxation of
// the node; VarBranch set by the user), binaries first (with QUOR_PAR_NODEPRE), and the
// range of relaxation values seen against the global width (VarBranch set by the
// user). cols[0..*ncols) and sos[0..*nsos) shrink in place, order kept. 0 or 10001.
[[nodiscard]] int branch_staged_filter(MipNode* node, WorkerContext* worker, int mode, int* cols, int* ncols,
                                       int* sos, int* nsos, double* work);

// Row-pair branching for binary c whose up side costs far more than its down side (by
// the main pseudocost table at its value, or the third table at 0.5): r1 the
// set-partitioning row of c (binaries, coefficients 1, right-hand side 1, an equation
// or tight at the node's point) with the most fractional columns, at least 6; r2 the
// partitioning row (an equation unless r1 is one) that shares at least two of r1's
// fractional columns, whose values there sum at least 0.1 away from 0 and 1, with the
// best product of their summed down and largest up estimates. Needs the state's row
// classes to hold a partitioning row and a second partitioning or pair row. *r1, *r2
// are -1 when no pair is found. 0 or 10001.
[[nodiscard]] int branch_row_pair_choice(MipNode* node, WorkerContext* worker, int c, int* r1, int* r2, double* work);
// The two children of a row pair: the first fixes to 0 r1's columns outside r2, the
// second those r1 shares with r2 (columns with upper bound 0 are left alone); each
// child's estimate adds, for the node's candidates it forces to 0, their down estimate
// beyond their cheaper side. *count children made. 0 or an error code.
[[nodiscard]] int branch_row_pair_children(MipNode* node, int r1, int r2, MipNode** children, int* count,
                                           double* work);
// Ordered groups (the set-up's branch sets, found by tree_detect_columns): the group
// whose nonzero range at the node's point, split at its middle (rounded up), has the
// largest positive product of side sums, a nonzero member adding max(its down
// pseudocost estimate, 1e-5) and a zero one 3e-6. *group -1 when none.
void branch_group_choice(MipNode* node, WorkerContext* worker, int* group, double* work);
// The two children of group k: members before the split fixed to 0, then those from it.
[[nodiscard]] int branch_group_children(MipNode* node, int k, MipNode** children, int* count, double* work);
// Lower bounds of the objectives of column j's children x <= f and x >= f + 1 from one
// dual step on j's row of the optimal tableau (1e100: the side is infeasible), when the
// worker's relaxation holds the node's own optimal solve; both -1e100 otherwise.
void branch_tableau_child_bounds(const MipNode* node, WorkerContext* worker, int j, double f, double obj[2],
                                 double* work);
