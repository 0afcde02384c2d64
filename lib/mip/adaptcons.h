#pragma once
// Adaptive rows: rows of the relaxation whose coefficients depend on column bounds and
// are rewritten in each relaxation from the bounds of the node being solved.
//   kind 0, big-M rows a y + r z <= u between a binary z and a column y: the big-M
//     coefficient is recomputed from y's node bound;
//   kind 1, the linearisation rows of a bilinear constraint (bilinear.h): recomputed from
//     the node bounds of its two product columns.
// The MIP state owns one AdaptiveRowSet; each relaxation owns an AdaptiveRowState that
// knows which items its LP model still has to recompute. A rewritten row holds only
// under the node's bounds (its local flag): no global deduction may be drawn through it.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct MipState;
struct Relaxation;

inline constexpr int kAdaptBigM = 0;
inline constexpr int kAdaptBilinear = 1;

struct AdaptiveItem {
  int kind;
  int row;       // kind 0 the relaxation row; kind 1 the first linearisation row
  // kind 0
  int z;         // binary column
  int y;         // bounded column
  int side;      // value of z at which the tight bound applies
  char sense;    // '<' upper bound on y, '>' lower bound
  double h;      // tight bound
  double glb;    // y's global bounds when the item was made
  double gub;
  double r;      // z's coefficient and the right-hand side as found at the root
  double u;
  double s;      // |a|
  double sign;   // -1 for a row stored as '>': its '<' form is written back negated
  // kind 1
  int k;         // bilinear constraint
  double a;      // linear-part coefficients of the first and second product column
  double b;
};

struct AdaptiveRowSet {
  int ncols;
  int count;
  int cap;
  int map_size;
  int* row_map;               // item owning each relaxation row, -1 none
  AdaptiveItem* items;
  std::int64_t* col_start;    // ncols + 1; NULL until built
  int* col_items;             // per column, the items its bounds change
};

struct AdaptiveRowState {
  int count;
  int* local;                 // per item: its rows hold only under the node's bounds
  int* changed;               // per item: its rows differ from the model's
  int* pending;               // stack of items to recompute
  int npending;
  char* queued;               // per item: on the stack
  double* lb;                 // bound snapshots per column
  double* ub;
  // Changes of one refresh.
  int ncoef, coef_cap;
  int* coef_row;
  int* coef_col;
  double* coef_val;
  int nrhs, rhs_cap;
  int* rhs_row;
  double* rhs_val;
};

// An empty set over ncols columns in *slot. 0 or 10001.
[[nodiscard]] int adaptcons_create_set(SolverEnv* env, AdaptiveRowSet** slot, int ncols);
// Frees the set and clears the slot; NULL accepted.
void adaptcons_free_set(SolverEnv* env, AdaptiveRowSet** slot);
// One kind-1 item per bilinear constraint of the state's model (its rows must have been
// added), the column index rebuilt. 0 or 10001 (the set then as built so far).
[[nodiscard]] int bilinear_register_adaptive_rows(SolverEnv* env, MipState* s, double* work);
// Big-M items of the relaxation's rows at the end of the root (QUOR_PAR_ADAPTCONS level;
// 0 does nothing), the relaxation's state updated; a set left without items is freed.
// 0 or 10001.
[[nodiscard]] int adaptcons_finish_root(SolverEnv* env, Relaxation* rel, MipState* s, double* work);

// A state for the set (nothing when the set is missing or empty): every item pending,
// snapshots from lb, ub. 0 or 10001.
[[nodiscard]] int adaptcons_create_state(SolverEnv* env, AdaptiveRowState** slot, const AdaptiveRowSet* set,
                                         const double* lb, const double* ub);
void adaptcons_free_state(SolverEnv* env, AdaptiveRowState** slot);
// Pushes the items of every column whose node bound moved from its snapshot by more than
// 1e-10, and updates the snapshots.
void adaptcons_mark_node_bounds(AdaptiveRowState* st, const AdaptiveRowSet* set, const double* lb, const double* ub,
                                double* work);
// The same for a list of bound changes ('<' upper, '>' lower, '=' both).
void adaptcons_mark_changed_bounds(AdaptiveRowState* st, const AdaptiveRowSet* set, int count, const int* cols,
                                   const char* senses, const double* vals, double* work);
// Recomputes the pending items from the node bounds lb, ub (glb, gub: the global domain;
// mlb, mub: the model's bounds) and applies the changes to lp in one coefficient call and
// one right-hand-side call. *changed = 1 when coefficients were changed. 0 or the error
// of either change (10001 when a queue cannot grow).
[[nodiscard]] int adaptcons_refresh(SolverEnv* env, const AdaptiveRowSet* set, AdaptiveRowState* st, SolverModel* lp,
                                    const SolverModel* model, const double* glb, const double* gub, const double* lb,
                                    const double* ub, int* changed, double* work);
// The refresh of a relaxation about to be solved with the given node bounds: creates its
// state on first use. Nothing without a set. 0 or an error code.
[[nodiscard]] int adaptcons_refresh_relaxation(Relaxation* rel, const double* lb, const double* ub, double* work);

// Queries; 0 (or NULL) for a NULL set and for rows no item owns.
int adaptcons_count(const AdaptiveRowSet* set);
int adaptcons_contains(const AdaptiveRowSet* set, int row);
// Nonzero when row i (of rows relaxation rows) holds an adaptive row of the set; the
// state (may be NULL) is not needed for that.
int adaptcons_row_of(const AdaptiveRowSet* set, const AdaptiveRowState* st, int rows, int i);
int adaptcons_row_local_flag(const AdaptiveRowSet* set, const AdaptiveRowState* st, int row);
int adaptcons_row_changed_flag(const AdaptiveRowSet* set, const AdaptiveRowState* st, int row);
const std::int64_t* adaptcons_column_starts(const AdaptiveRowSet* set);
// 1 when some item of the relaxation's state holds only under the node's bounds: no
// proof, conflict row or global bound may then be drawn from the relaxation.
int adaptcons_any_local(const AdaptiveRowSet* set, const AdaptiveRowState* st);
