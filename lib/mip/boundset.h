#pragma once
// The global domain of a MIP state: a propagation engine over the state's model whose
// bound arrays (columns, then one slack per row) the domain exposes; bounds that hold
// once the cutoff falls below a threshold; and the implied-bound list (a binary at 0
// or at 1 forces a column to a bound). It is infeasible when some model bound has
// lb > ub or propagation proves the box empty.
#include <cstdint>

struct SolverEnv;
struct MipState;
struct MipNode;
struct PropagationSet;
struct PropsetLinks;
struct DomainLinkStore;

// No cutoff record, no pair record.
inline constexpr double kNoCutoffRecord = -1e100;

// Binary y at side s forces x <= v ('<') or x >= v ('>'); binary -1: deleted.
struct ImpliedBoundEntry {
  int binary;
  int col;
  int side;
  char sense;
  double bound;
  int next_by_binary;    // chain of (binary, side), -1 at the end
  int next_by_col;       // chain of (col, sense)
};

// Flags of the implied-bound list.
inline constexpr int kImpliedDirty = 1;   // added to since the last cleaning
inline constexpr int kImpliedClosed = 2;  // near its limit: only violated ones are taken

struct GlobalDomain {
  int n;                 // columns
  int m;                 // rows
  double* lb;            // n + m entries (the engine's arrays)
  double* ub;
  int infeasible;
  int fixed;             // columns with equal model bounds at creation
  PropagationSet* engine;
  PropsetLinks* links;   // what the engine reads of the state
  DomainLinkStore* store;  // the domain's own copies the links point into
  MipState* owner;

  // Bounds valid once the cutoff is below the variable's threshold.
  double* cut_threshold; // n + m; kNoCutoffRecord when none
  double* cut_value;
  char* cut_sense;       // '<' upper bound, '>' lower bound
  // Pair records: x - lb <= (cutoff - base) / slope ('<') or ub - x <= ... ('>').
  double* pair_base;     // n; kNoCutoffRecord when none
  double* pair_slope;
  char* pair_sense;

  // Implied-bound list.
  int imp_count;
  int imp_capacity;
  int imp_limit;
  ImpliedBoundEntry* imp;
  int* head_by_binary[2];  // per variable and side
  int* head_by_col[2];     // per variable: [0] sense '>', [1] sense '<'
  int imp_flags;
  int imp_stamp;           // raised whenever an entry is added, dropped or moved
  // The LP point implications are tested at when the list is full (columns first);
  // NULL when the search has none to offer.
  const double* point;
};

// The domain of the state's model bounds, propagated. 0 or 10001 (no domain left).
[[nodiscard]] int boundset_create_domain(MipState* state, double* work);
void boundset_free_domain(SolverEnv* env, GlobalDomain** slot);
// 1 when the domain is proven empty.
int boundset_is_infeasible(const GlobalDomain* domain);

// ---- Bounds ----

// Lowers the upper bound ('<') or raises the lower bound ('>') of variable j to v when
// that improves it by more than 1e-6; no propagation. Returns 1 when the domain is empty.
int boundset_tighten_bound(MipState* state, int j, char sense, double* work, double v);
// The same, then propagation.
int boundset_tighten_and_propagate(MipState* state, int j, char sense, double* work, double v);
// Propagates the recorded changes; 1 when the domain is proven empty.
int boundset_propagate(MipState* state, double* work);
// Brings the engine level with the state (cut rows included). 0 or 10001.
[[nodiscard]] int boundset_propagate_all(SolverEnv* env, GlobalDomain* domain, double* work);
// Copies what changed of the cut pool's indexed active rows, the clique table and the
// implied-bound list into the domain's own arrays, which the engine links point into;
// the engine takes new cut rows at its next sync. 0 or 10001 (links as they were).
[[nodiscard]] int boundset_refresh_links(MipState* state);
// After an optimal root relaxation: the reduced-cost row of the engine, a lower bound
// on the objective over the domain, from the relaxation's row duals y (rows held as
// a.x + s = rhs; y >= 0 where s may grow): objective = objcon - y.rhs + (c + A'y).x +
// y.s for every x, so its minimum over the box bounds every point in it. The
// coefficients are recomputed from the engine's own rows and the constant is lowered
// by a margin, so an inexact dual costs strength, never soundness. Nothing without
// DualReductions, QUOR_PAR_RCFIX or a relaxation over the engine's rows. Then syncs
// the engine. 0 or 10001.
[[nodiscard]] int boundset_save_root_reduced_costs(MipNode* node, double* work);

// ---- Cutoff-dependent bounds ----

// Once the cutoff is below t, j's bound (sense, v) holds. Kept only when t exceeds the
// stored threshold; *improved counts a clear rise.
void boundset_record_cutoff_bound(MipState* state, int j, char sense, int* improved, double t, double v);
// x_j - lb_j <= (cutoff - b)/d ('<') or ub_j - x_j <= (cutoff - b)/d ('>'). A slope at
// most 2e-6 is refused (it would say nothing sound).
void boundset_record_cutoff_bound_pair(MipState* state, int j, char sense, int* improved, double b, double d);
// Applies the records the current cutoff has made valid; with dual set, also dual
// tightening. Cut rows whose threshold exceeds the cutoff become equations. Always 0.
int boundset_apply_cutoff_bounds(MipState* state, int dual, double* work);
// The cutoff below which a child x_j <= w ('<') or x_j >= w ('>') is infeasible by a
// record; -1e100 when none says so.
double boundset_branch_cutoff_threshold(const GlobalDomain* domain, int j, char sense, double w);

// ---- Implied bounds ----

// Adds "y at side s forces x sense v". 0 or 10001 (not stored is not an error).
[[nodiscard]] int boundset_add_implied_bound(MipState* state, int y, int s, int x, char sense, double v);
// Drops duplicates (keeping the tighter) and entries useless at the global bounds;
// sets or clears the closed bit. 0 or 10001.
[[nodiscard]] int boundset_clean_implied_bounds(MipState* state);
bool boundset_implied_list_closed(const MipState* state);
// Drops entries whose binary and implied column are both fixed.
void boundset_drop_fixed_implied_bounds(MipState* state);
// Fixes binaries whose triggering value contradicts an implication at the global
// bounds, then propagates. Returns 1 when the domain is proven empty, else 0.
int boundset_fix_binaries_by_implications(MipState* state, double* work);
// Per variable, the entry giving the best lower (best_lo) and upper (best_up) bound at
// point p, -1 when the global bound is best. Entries with a slack as binary count only
// with include. 0 or 10001.
[[nodiscard]] int boundset_best_implied_bounds(const MipState* state, const double* p, int* best_lo, int* best_up,
                                               int include);
// Entry k as x <= constant + coef y (or >=); returns its side (binary -1 for k < 0).
int boundset_get_implied_bound(const MipState* state, int k, int* binary, double* coef, double* constant);

// Variable-upper-bound binaries: implications "y = 0 forces x <= 0" (side 0, '<', v ~ 0).
// Collect: at LP point q, for x and y both at 0, out[x] = y when unset (and y not
// excluded: excl[y] == -1).
void boundset_collect_vub_binaries(const MipState* state, const double* q, const int* excl, int* out, int limit,
                                   int* count);
// Pick: the y of smallest value[y] for each x; out_val[x] its value.
void boundset_pick_vub_binaries(const MipState* state, const double* value, int* out, double* out_val, int limit,
                                int* count);
// Map: the last y found for each x (-1 none).
void boundset_map_vub_binaries(const MipState* state, int* out, int n);
