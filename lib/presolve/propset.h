#pragma once
// The bound-propagation engine: a box of bounds over the columns of a model and the
// slacks of its rows, the minimum and maximum activity of every row over that box,
// and propagation that tightens the box until nothing changes or it is proven empty.
//
// Index spaces: columns 0 .. n-1; rows numbered model rows (0 .. m0-1), cut-pool rows
// (m0 .. L-1), general quadratic rows (L .. L+Q1-1), single-term quadratic rows
// (.. R-1). Position j < n is column j, position n + r the slack of row r. Row-stack
// ids: r asks for the upper side of row r, ~r for its lower side, R + k for SOS k.
// A linear row reads a·x + s = rhs; rows of sense '<' (and '>', which the model keeps
// negated) have s >= 0, every other model row s = 0; cut rows are '<' rows.
//
// The engine reads the search it serves through a PropsetLinks record (cutoff, best
// bound, cut pool, cliques, implied bounds, reduced-cost row); without one it is a
// free-standing engine with no cut rows, implications or objective limits.
// One thread at a time per engine; only the links' row cache (shared) locks itself.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct IntStack;
struct PropsetRowCache;

// The solver's infinity: slack upper bounds, absent limits and link values.
inline constexpr double kPropHuge = 1e100;

// One cut-pool row: sum val[k] x[ind[k]] <= rhs.
struct PropsetCut {
  const int* ind;
  const double* val;
  int len;
  double rhs;
};

// An implied bound: binary column `binary` at `value` implies col <= bound (sense '<')
// or col >= bound ('>').
struct ImpliedBound {
  int binary;
  int value;
  int col;
  char sense;
  double bound;
};

// What the engine reads of its search; every array borrowed. Literal slots: 2j for x_j
// at 1, 2j + 1 for x_j at 0 (its complement true). Clique members: j for x_j, ~j for
// its complement. Null arrays mean the part is absent.
struct PropsetLinks {
  const void* search;                       // argument of the two queries
  double (*cutoff)(const void* search);     // 1e100 when none
  double (*best_bound)(const void* search); // kind-2 bound; -1e100 when none
  double obj_step;                          // -1e100: the objective has no nonzero
  const char* var_types;                    // columns then model-row slacks; null: model types, 'C' slacks
  int has_lazy_rows;                        // lazy rows live outside the model rows

  // Cut pool: `pool_rows` rows in pool order and a column-wise index (n + 1 starts).
  int pool_version;
  int pool_rows;
  const PropsetCut* cuts;
  const int* cut_col_start;
  const int* cut_col_row;                   // pool row numbers
  const double* cut_col_val;

  // Cliques: per literal slot the cliques holding it (2n + 1 starts), per clique its members.
  const int* clique_lit_start;
  const int* clique_lit_list;
  const int* clique_start;
  const int* clique_member;

  // Implied bounds with two indexes: by premise slot (2n + 1 starts) and by conclusion
  // slot 2·col + (sense == '>') (2n + 1 starts).
  const ImpliedBound* implied;
  const int* imp_premise_start;
  const int* imp_premise;
  const int* imp_concl_start;
  const int* imp_concl;

  // Reduced-cost row over columns then linear-row slacks; rc_constant -1e100 when none.
  double rc_constant;
  const double* rc_coefs;
  int rc_version;                           // pool version it was made under
  const int* rc_list;                       // binaries with |coef| > 1e-4, by decreasing |coef|
  int rc_list_len;

  // The sorted row copy of the last engine made over these links, reused (with its
  // work charged again) while the model's matrix, bounds and types are those it was
  // made from. Null: every engine sorts its own. Locked inside: engines of several
  // threads may share it.
  PropsetRowCache* row_cache;
};

// A row-copy cache for PropsetLinks::row_cache. 0 or 10001.
[[nodiscard]] int propset_row_cache_create(SolverEnv* env, PropsetRowCache** out);
// Frees the cache; *slot becomes null. Null accepted.
void propset_row_cache_free(SolverEnv* env, PropsetRowCache** slot);

struct PropagationSet {
  const PropsetLinks* links;   // null: free-standing
  int keep_changes;            // nonzero: changes stay on the stacks until commit or undo
  int level;                   // 0 derive nothing, 1 slack bounds only, 2 full propagation
  int include_cuts;
  double relative_tolerance;   // share of a column's range below which a change is small
  int submip_level;
  int continue_after_infeasible;
  int dive_budget;
  int caller_value;
  double int_margin;           // IntFeasTol
  double feas_tol;             // FeasibilityTol: fixing of tiny ranges
  int pool_version;
  int num_cols, num_model_rows, num_linear_rows, num_quad_rows, num_single_term_rows, num_sos;
  int objective_on;            // objective propagation
  SolverModel* model;
  const char* var_types;       // null: model types and continuous slacks
  const double* objective;     // null unless objective propagation is on
  std::int64_t capacity_positions, capacity_rows;

  // Position arrays
  double* lb;
  double* ub;
  double* base_lb;
  double* base_ub;
  int* change_stack[2];        // [0] lower bounds, [1] upper bounds
  int* stack_slot[2];          // -1 when absent
  int stack_len[2];

  // Row arrays
  double* min_act;             // finite part of the minimum activity, minus rhs
  double* max_act;
  int* min_inf;
  int* max_inf;
  double* max_range;           // widest term range (never below the current one)

  // Objective and reduced-cost row
  double rc_constant;
  const double* rc_coefs;
  const int* rc_list;
  int rc_list_len;
  double objective_constant;
  double cutoff;
  double lower_limit;
  double rc_min, rc_max, obj_min, obj_max;
  int rc_min_inf, rc_max_inf, obj_min_inf, obj_max_inf;

  int infeasible;
  int fixed_count;
  IntStack* row_stack;
  IntStack* changed_rows;      // null unless asked for

  // Owned model copies made at creation.
  std::int64_t* srow_start;    // model rows: non-binaries by decreasing |a|·width, then binaries
  std::int64_t* srow_split;    //   by decreasing |a|
  int* srow_col;
  double* srow_val;
  double* srow_key;            // |a|·(model width) of each entry
  int* quad_index;             // engine quadratic row -> model quadratic row
  int* qcol_start;             // per column: quadratic rows holding it (n + 1 starts)
  int* qcol_row;
  int* sos_col_start;          // per column: SOS constraints holding it (n + 1 starts)
  int* sos_col_list;
  char* dual_blocked;          // per column: an SOS member, quadratic diagonal or quadratic row
  int* qscratch_int;           // quadratic-row bound routine: list, changed columns (2 n + 2)
  double* qscratch_dbl;        //   four work arrays and the new bounds (6 n + 6)
};

// Creates an engine over model with box lb, ub (n + m0 entries, copied) and loads it.
// links may be null. Returns 0 with *out set, or 10001 (nothing left allocated).
[[nodiscard]] int propset_create(SolverEnv* env, const PropsetLinks* links, SolverModel* model, const double* lb,
                                 const double* ub, int keep_changes, int level, int include_cuts,
                                 int objective_propagation, int track_changed_rows, int caller_value,
                                 PropagationSet** out, double* work);
// Turns objective propagation on for an engine created without it, under the
// conditions of creation (DualReductions, no quadratic parts, an objective); no dual
// tightening follows. Returns whether it is on.
bool propset_enable_objective(SolverEnv* env, PropagationSet* e, double* work);
// Frees the engine; *slot becomes null. Null accepted.
void propset_free(SolverEnv* env, PropagationSet** slot);
// Brings the engine level with its links (cut pool, cutoff, reduced-cost row) and
// propagates. 0 or 10001 (the engine is not to be used further then).
[[nodiscard]] int propset_sync(SolverEnv* env, PropagationSet* e, int dual_tighten, double* work);
// Replaces the box by lb, ub (n + m0 entries) and synchronises. 0 or 10001.
[[nodiscard]] int propset_load_bounds(SolverEnv* env, PropagationSet* e, const double* lb, const double* ub,
                                      int dual_tighten, double* work);
// Makes target (same model and shape) equal to source, committed.
void propset_copy_from(PropagationSet* target, const PropagationSet* source, double* work);
void propset_set_tolerance(PropagationSet* e, double relative_tolerance);
const double* propset_lower_bounds(const PropagationSet* e);
const double* propset_upper_bounds(const PropagationSet* e);
int propset_change_count(const PropagationSet* e);
int propset_is_infeasible(const PropagationSet* e);

// ---- Changes ----

// One bound change at position p ('<' upper, '>' lower) at the given level and
// implication depth, with every follow-up. 1 when it proves the box empty, else 0.
int propset_apply_bound(PropagationSet* e, int p, char sense, int level, int depth, double* work, double v);
// A caller's change at level 2 (no propagation); returns the infeasible flag.
int propset_change_bound(PropagationSet* e, int p, char sense, double* work, double v);
// Change, then propagate; returns the infeasible flag.
int propset_tighten(PropagationSet* e, int p, char sense, double* work, double v);
// Runs the queued rows; commits on success unless keep_changes; returns the flag.
int propset_propagate(PropagationSet* e, double* work);
void propset_commit(PropagationSet* e);
// Restores the committed box and clears the infeasible flag.
void propset_undo(PropagationSet* e, double* work);
// Recomputes row r from scratch with slack reset to [0, 1e100]; track puts a linear
// row on changed_rows.
void propset_refresh_row(PropagationSet* e, int r, int track, double* work);
// Brings copies a and b of source (made by propset_copy_from, with changed_rows)
// level with it at the cost of the changes since.
void propset_snapshot(PropagationSet* source, PropagationSet* a, PropagationSet* b, double* work);

// ---- Propagation loop ----

// Empties the row stack, deriving and applying bounds; the outcome is in the engine.
void propset_run_queue(PropagationSet* e, double* work);

// ---- Objective side ----

// Minimum of scale·(objective + constant) over the box; -1e100 when unbounded. With
// types, semi-continuous and semi-integer columns may sit at zero.
double propset_objective_min_activity(const SolverModel* model, const double* lb, const double* ub,
                                      const char* types, double scale);
// Cutoff propagation on the objective; returns the infeasible flag.
int propset_cutoff_tighten(PropagationSet* e, double* work);
// Best-bound propagation on the objective; returns the infeasible flag.
int propset_bound_tighten(PropagationSet* e, double* work);
// Fixes unit-range binaries of the reduced-cost list against the cutoff and best bound.
void propset_reduced_cost_fix(PropagationSet* e, double* work);
// Dual tightening of every column (col -1), or only its propagation and commit.
void propset_dual_tighten(PropagationSet* e, int col, double* work);
double propset_objective_lower(const PropagationSet* e);
double propset_objective_upper(const PropagationSet* e);
