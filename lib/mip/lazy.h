#pragma once
// Lazy constraints and user cuts of a model's rows: per-row flags (0 ordinary, 1..3 a
// lazy constraint of that urgency, -1 a user cut), their hand-over to a MIP search at
// set-up (lazy rows held out of the working model in the cut pool's lazy list, user
// cuts crushed into the pool), and the check that takes held-out rows into the LP.
#include "runtime/malloc.h"

struct SolverEnv;
struct SolverModel;
struct MipState;
struct MipNode;
struct CutRecord;
struct Relaxation;
struct WorkTimer;

// out[i] = flag of row first + i, or of row list[i] when list is given; zeros when the
// model keeps no flags.
void lazy_get_lazy_flags(const SolverModel* model, int first, int count, const int* list, int* out);
// Frees the flag array when every row's flag is 0.
void lazy_free_lazy_flags(SolverModel* model);
// True when some row has a flag of at least 1 and presolve kept it.
bool lazy_model_has_lazy_rows(const SolverModel* model);
// Lazy rows taken out of a working model before its search is set up (the deletion
// drops every solve state of the model, so it comes first).
struct LazyHeld {
  explicit LazyHeld(SolverEnv* env)
      : start(EnvAllocator<long long>(env)), ind(EnvAllocator<int>(env)), level(EnvAllocator<int>(env)),
        val(EnvAllocator<double>(env)), rhs(EnvAllocator<double>(env)), sense(EnvAllocator<char>(env)) {}
  EnvVector<long long> start;  // count + 1 once filled
  EnvVector<int> ind, level;
  EnvVector<double> val, rhs;
  EnvVector<char> sense;
  int count() const { return static_cast<int>(level.size()); }
};
// Before set-up: the rows of original's presolved model whose original rows have a lazy
// flag of at least 1 leave that model into held (nothing when the search runs on the
// original model itself). 0 or an error code.
[[nodiscard]] int lazy_extract_rows(SolverModel* original, LazyHeld* held);
// Set-up: the held rows go to the pool's lazy list, user-cut rows of the original model
// enter the pool as user cuts. 0 or an error code.
[[nodiscard]] int lazy_crush_user_cuts(MipState* state, SolverModel* original, const LazyHeld* held,
                                       double* work);
// Copies a held-out row into the direct list (it enters the LP at the next flush);
// nothing while the state's lazy gate is negative. 0 or 10001.
[[nodiscard]] int lazy_activate_lazy_row(MipState* state, CutRecord* row);
// Checks x against the held-out rows: violated level-3 rows (and level-2 rows when
// separating is 0) enter at once, else the most violated one. *taken (may be NULL) = 1
// when some row was chosen. 0 or 10001.
[[nodiscard]] int lazy_check_solution(MipState* state, const double* x, int separating, int* taken);
// At a node: brings the relaxation level with the pool's lazy rows (the direct list
// flushed, missing rows added) and, while the node's integral point violates a held-out
// row, takes it in and solves again. 0 or an error code.
[[nodiscard]] int lazy_enforce_at_node(MipNode* node, Relaxation* rel, WorkTimer* timer);
// At a node's finish on the merging thread of a parallel search: a held-out row the
// node's integral point violates is taken in, and the direct list is flushed into the
// pool's active rows. 0 or an error code.
[[nodiscard]] int lazy_finish_node(MipNode* node, double* work);
// True when x (in the state's columns) violates a held-out lazy row or a lazy
// constraint of the direct list of the state's own pool by more than tol.
bool lazy_point_violated(const MipState* state, const double* x, double tol);
// The incumbent check: *violated = x (in the state's columns) violates a lazy row of the
// state's pool by more than tol; the violated held-out rows are then taken in. 0 or 10001.
[[nodiscard]] int lazy_screen_candidate(MipState* state, const double* x, double tol, bool* violated);
// A lazy row the callback gave the first state (row in root's columns) also goes, crushed
// level by level, to the pool of the state that carries the search after restarts, so
// that its nodes' relaxations can take it in. Nothing without a nested state or when a
// level cannot express the row. 0 or an error code.
[[nodiscard]] int lazy_pass_to_search_level(MipState* root, const CutRecord* row, double* work);
