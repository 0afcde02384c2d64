#pragma once
// Reduced-cost fixing. After a relaxation solve the reduced cost d_j proves that moving
// column j one unit away from the bound where it sits raises the objective by at least
// |d_j|; with the gap g = cutoff - f (f the relaxation objective) a column whose move
// costs more than g is fixed, and any column is kept within g / |d_j| of its bound. At
// a node the changes go to the node's bounds; at the root they go to the global domain
// and are recorded as cutoff-dependent bounds for later, better cutoffs.
//
// Duals are the row duals y a node's result holds for the minimisation relaxation
// (the user's Pi is -y): d = c + A'y, so a binding '<' row has y >= 0, a '>' row
// y <= 0, and the dual bound is const - b'y + sum d_j x_j at the bounds where the
// columns sit.
// The worker's meter of the improved reduced costs at nodes, and its statistics slots
// for their calls and successful calls.
inline constexpr int kMipMeterImprovedRc = 14;
inline constexpr int kRcStatImproveCalls = 198;
inline constexpr int kRcStatImproveSuccess = 199;

struct CliqueTable;
struct RcScratch;
struct SolverEnv;
struct MipNode;
struct MipState;
struct Relaxation;
struct WorkerContext;

// Node fixing: tightens the node's own bound arrays (its head stays as it is, so *slot
// does not change; the children copy the arrays). *cut_off = 1 when
// some change excludes the current LP solution by more than IntFeasTol; *count = the
// changes. 0 or 10001.
[[nodiscard]] int rc_node_fixing(MipNode** slot, WorkerContext* worker, Relaxation* rel, int* cut_off, int* count,
                                 double* work);
// Root fixing after an optimal root LP: records cutoff bounds on the global domain and
// applies those the current cutoff makes valid. *count = records made or improved.
// 0 or 10001.
[[nodiscard]] int rc_root_fixing(MipNode* node, Relaxation* rel, int* count, double* work);

// The relaxation's rows in the caller's terms, row-wise, with the duals as above.
struct RcRows {
  int n, m;
  int* start;            // m + 1
  int* ind;
  double* val;
  char* sense;
  double* rhs;
};

// Improved reduced costs d' (over columns) from shifting single row duals, up to
// QUOR_PAR_PIPUSH passes (-1: one; 0: none, d' all 0). An integer column proved to
// cost more than max(g, 1e-6) off its bound is held there for the rows that follow,
// and another pass runs only after such a fixing. d' is 0 where nothing better than d
// was proved; mark[j] = 1 where a value came from a row (mark may be NULL). x, lb, ub,
// d over columns; y over rows; f the objective at x; g the gap. 0 or 10001.
[[nodiscard]] int rc_improve_reduced_costs(MipState* state, const RcRows* rows, const double* x, const double* lb,
                                           const double* ub, const double* d, const double* y, double objcon,
                                           double f, double g, double* out, int* mark, double* work,
                                           RcScratch* scratch = nullptr);
// Interval [lo, hi] of dual shifts t of row i keeping every reduced cost d + t a_i on the
// side its column needs (at lower >= 0, at upper <= 0, fixed free) and the row's dual
// sign ('<' y + t >= 0, '>' y + t <= 0); the columns that block each end (-1 none).
void rc_dual_step_range(const double* lb, const double* ub, const double* x, const double* d, const double* y,
                        int i, const RcRows* rows, double* lo, double* hi, int* block_lo, int* block_hi,
                        double* work);
// d_j += t a_ij over row i, y_i += t.
void rc_apply_dual_step(double* d, double* y, int i, const RcRows* rows, double* work, double t);
// Dual-bound rows at the root: with the gap g, a '<' row i with y_i > 1e-4 gives
// a.x >= rhs - g / (y_i - 1e-6) (a '>' row with y_i < -1e-4 the mirror), rounded for
// an integral slack or an integral cut, and each such row tightens the global domain
// once (no propagation). Returns the bounds tightened.
int rc_dual_bound_rows(MipState* state, const RcRows* rows, const double* y, double g, double* work);
// The rows of the relaxation model as above. 0 or 10001.
[[nodiscard]] int rc_build_rows(Relaxation* rel, RcRows* out);
void rc_free_rows(MipState* state, RcRows* rows);

// Buffers the improved reduced costs reuse from node to node (one set per worker, grown
// as needed, NULL until first used): rows and work arrays are not allocated per node.
void rc_scratch_free(SolverEnv* env, RcScratch** slot);

// Lifted reduced costs through one clique table: the literal of column col (side 1 its
// complement x_col = 0, side 0 x_col = 1) costs amount whenever it is forced true, so
// every other member k of its cliques that would force it when moved off its bound
// gains amount in e (an uncomplemented member at its lower bound e_k += amount, a
// complemented one at its upper bound e_k -= amount). stamp[k] == col marks members
// already credited for col, each once.
void rc_clique_lift_reduced_costs(double amount, const CliqueTable* table, const double* x, const double* lb,
                                  const double* ub, double* e, int* stamp, int col, int side, double* work);
