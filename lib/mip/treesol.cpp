// Solutions between the levels of nested searches, and solution submission.
//
// A nested level whose model was presolved from the level above maps through its
// presolve state: crush (oldest record first) on the way down, postsolve (newest
// first) on the way up, so that eliminated columns get their values back. A level
// without a presolve state maps through its column map alone (NULL: it keeps the
// columns above it); values it cannot rebuild come back missing (1e101) and a vector
// that needs them is treated as not complete: this only ever drops a solution.
#include <cmath>
#include <cstring>
#include <utility>

#include "mip/mipops.h"
#include "mip/cutset.h"
#include "mip/solutionset.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr double kMissing = 1e101;
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kTagMoved = 33;

int columns_of(const MipState* s) { return s->model->Data->NumVars; }
int columns_above(const MipState* s) {
  return s->parent ? columns_of(s->parent) : columns_of(s);  // no user-level map yet
}

// Levels from the root down to state into chain; *depth their count. 0 or 10001.
int chain_of(SolverEnv* env, const MipState* s, EnvBuffer<const MipState*>& chain, int* depth) {
  int n = 0;
  for (const MipState* t = s; t; t = t->parent) ++n;
  if (!chain.alloc_zeroed(env, static_cast<std::size_t>(n))) return 10001;
  *depth = n;
  for (int k = n - 1; k >= 0; --k, s = s->parent) chain[static_cast<std::size_t>(k)] = s;
  return 0;
}

// A tracked copy of the first n values of x (room for one more, so that n = 0 still
// gives a block). false when memory ran out.
bool copy_of(SolverEnv* env, const double* x, int n, EnvBuffer<double>& out) {
  if (!out.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return false;
  if (n > 0) std::memcpy(out.data(), x, sizeof(double) * static_cast<std::size_t>(n));
  return true;
}

// A level presolved from the level above (the root's own presolve is the solve's).
bool presolved_level(const MipState* s) { return s->parent && s->presolve; }

// y (level above) -> out (level s): crush through s's presolve, or gather through its
// column map. *partial is set when a value is missing. 0 or an error code.
int crush_level(const MipState* s, const double* y, double* out, int* partial) {
  const int n = columns_of(s);
  *partial = 0;
  if (presolved_level(s)) {
    for (int j = 0; j < n; ++j) out[j] = kMissing;
    int incomplete = 0;
    if (int rc = prepadd_crush_primal(s->model->Env, s->presolve, nullptr, nullptr, y, out, &incomplete, nullptr);
        rc != 0)
      return rc;
    for (int j = 0; j < n && !incomplete; ++j) incomplete = out[j] >= kMissing;
    *partial = incomplete;
    return 0;
  }
  for (int j = 0; j < n; ++j) {
    const int up = s->col_up ? s->col_up[j] : j;
    out[j] = up >= 0 ? y[up] : kMissing;
    if (out[j] >= kMissing) *partial = 1;
  }
  return 0;
}

// x (level s) -> up (the level above, columns_above(s) entries): postsolve through s's
// presolve, or scatter through its column map (others missing). 0 or 10001.
int uncrush_level(const MipState* s, const double* x, double* up) {
  const int m = columns_above(s);
  for (int j = 0; j < m; ++j) up[j] = kMissing;
  if (presolved_level(s)) return lppost_uncrush_primal(s->model->Env, s->presolve, x, up, m);
  for (int j = 0; j < columns_of(s); ++j) {
    const int u = s->col_up ? s->col_up[j] : j;
    if (u >= 0) up[u] = x[j];
  }
  return 0;
}

}  // namespace

int tree_map_column_up(const MipState* state, int j, int* out) {
  for (const MipState* s = state; s && j >= 0; s = s->parent) j = s->col_up ? s->col_up[j] : j;
  *out = j;
  return 0;
}

int tree_uncrush_solution(const MipState* state, const double* x, double* out) {
  const MipState* root = state->root ? state->root : state;
  SolverEnv* env = state->model->Env;
  EnvBuffer<double> cur;
  if (!copy_of(env, x, columns_of(state), cur)) return 10001;
  for (const MipState* s = state; s != root && s; s = s->parent) {
    EnvBuffer<double> up;
    if (!up.alloc_zeroed(env, static_cast<std::size_t>(columns_above(s)) + 1)) return 10001;
    if (int rc = uncrush_level(s, cur.data(), up.data()); rc != 0) return rc;
    cur = std::move(up);
  }
  std::memcpy(out, cur.data(), sizeof(double) * static_cast<std::size_t>(columns_of(root)));
  return 0;
}

int tree_crush_solution(const MipState* state, const double* x, double* root_out, double* out, int* partial,
                        double*) {
  SolverEnv* env = state->model->Env;
  EnvBuffer<const MipState*> chain;
  int depth = 0;
  if (int rc = chain_of(env, state, chain, &depth); rc != 0) return rc;
  // The root level's own crush (from the user's model) is the identity here.
  int n = columns_of(chain[0]);
  EnvBuffer<double> cur;
  if (!copy_of(env, x, n, cur)) return 10001;
  if (root_out) std::memcpy(root_out, cur.data(), sizeof(double) * static_cast<std::size_t>(n));
  int part = 0;
  for (int k = 1; k < depth; ++k) {
    const MipState* level = chain[static_cast<std::size_t>(k)];
    EnvBuffer<double> next;
    if (!next.alloc_zeroed(env, static_cast<std::size_t>(columns_of(level)) + 1)) return 10001;
    int level_partial = 0;
    if (int rc = crush_level(level, cur.data(), next.data(), &level_partial); rc != 0) return rc;
    part |= level_partial;
    cur = std::move(next);
    n = columns_of(level);
  }
  std::memcpy(out, cur.data(), sizeof(double) * static_cast<std::size_t>(n));
  if (partial) *partial = part;
  return 0;
}

void tree_clip_solution(const MipState* state, double* x, const double* lb, const double* ub, int* changes) {
  const int n = columns_of(state);
  int count = 0;
  for (int j = 0; j < n; ++j) {
    const bool continuous = !state->col_types || state->col_types[j] == 'C';
    const double tol = continuous ? 1e-6 : 1e-5;
    double v = x[j];
    if (v >= kMissing) {
      x[j] = (lb[j] <= 0 && ub[j] >= 0) ? 0.0 : (ub[j] < 0 ? ub[j] : lb[j]);
      ++count;
      continue;
    }
    if (v < lb[j] - tol) v = lb[j], ++count;
    else if (v > ub[j] + tol) v = ub[j], ++count;
    if (!continuous && v - std::floor(v + tol) >= tol) v = std::floor(v + 0.5), ++count;
    x[j] = v;
  }
  if (changes) *changes = count;
}

double tree_max_lazy_violation(const MipState* state, const double* x) {
  return state->cuts ? cutset_list_max_violation(&state->cuts->lazy, x) : 0.0;
}

int tree_submit_solution(SolverModel* user, MipState* state, const double* x, int pool_only, int source, int tag,
                         WorkTimer* work) {
  SolverEnv* env = state->model->Env;
  const int n = columns_of(state);
  // A vector with missing values has no objective in the user's model.
  double z0 = 1e100;
  if (user) {
    bool complete = true;
    for (int j = 0; j < user->Data->NumVars && complete; ++j) complete = x[j] < kMissing;
    if (complete) z0 = quality_objective_value(user, x);
  }
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  int partial = 0;
  bool have = true;
  if (user) {
    if (int rc = tree_crush_solution(state, x, nullptr, y.data(), &partial, nullptr); rc != 0) return rc;
  } else {
    if (int rc = crush_level(state, x, y.data(), &partial); rc != 0) return rc;
  }
  // Values that cannot be rebuilt make the vector not crushable.
  if (partial && (state->col_up || presolved_level(state))) have = false;
  EnvBuffer<double> candidate;  // the clipped vector before any repair; empty when not kept
  double z = 1e101;
  bool rejected = false;  // checked and found violated: never pooled as a solution
  if (have) {
    int changes = 0;
    tree_clip_solution(state, y.data(), tree_local_lower_bounds(state), tree_local_upper_bounds(state), &changes);
    const double limit = std::fmax(500.0, 0.05 * n);
    if (!tree_pool_has_vector(state) && changes < limit && !copy_of(env, y.data(), n, candidate)) return 10001;
    double cv = 0, iv = 0;
    if (int rc = quality_violations(state->model, y.data(), 0, &cv, &iv); rc != 0) return rc;
    const double lv = tree_max_lazy_violation(state, y.data());
    const double int_tol = param_dbl<kRowIntFeasTol>(env);
    if (cv <= 1e-6 && lv <= 1e-6 && iv <= 1e-5) {
      z = quality_objective_value(state->model, y.data());
    } else if (cv > 1e-6 || iv > int_tol) {
      // A small sub-MIP over the violated rows may repair it; otherwise it is refused.
      if (int rc = mip_ops.improve_repair_solution(state, y.data(), &z, work); rc != 0) return rc;
      if (z >= 1e101) {
        have = false;
        rejected = true;
      }
    } else {
      have = false;
      rejected = true;
    }
  }
  if (!pool_only && have) {
    if (tag == 0 && state->parent) {
      // Did the values move on the way down? Compare over the level above.
      const int m = columns_above(state);
      EnvBuffer<double> up;
      if (!up.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
      if (int rc = uncrush_level(state, y.data(), up.data()); rc != 0) return rc;
      for (int j = 0; j < m; ++j)
        if (std::fabs(up[static_cast<std::size_t>(j)] - x[j]) > 1e-6) tag = kTagMoved;
    }
    if (int rc = solutionset_install_incumbent(state, state->root_node, y.data(), 0, source, 0, tag, 0, nullptr,
                                               work);
        rc != 0)
      return rc;
  } else if (!rejected) {
    if (tag == 0) tag = kTagMoved;
    const int user_n = user ? user->Data->NumVars : n;
    if (have && std::fabs(z - z0) > (1 + std::fabs(z0)) * 1e-10) {
      if (int rc = solutionset_install_incumbent(state, state->root_node, y.data(), 1, source, 0, tag, 0, nullptr,
                                                 work);
          rc != 0)
        return rc;
      if (z0 < 1e100) {
        if (int rc = solutionset_pool_insert(state, nullptr, x, user_n, source, tag, work, z0); rc != 0) return rc;
      }
    } else if (user && (have || z0 < 1e100)) {
      if (int rc = solutionset_pool_insert(state, have ? y.data() : nullptr, x, user_n, source, tag, work,
                                           have ? z : z0);
          rc != 0)
        return rc;
    }
  }
  if (!tree_pool_has_vector(state) && candidate.data()) {
    const double zc = quality_objective_value(state->model, candidate.data());
    if (zc < state->best_candidate_obj) {
      if (!state->best_candidate) {
        state->best_candidate = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n)));
        if (!state->best_candidate) return 10001;
      }
      std::memcpy(state->best_candidate, candidate.data(), sizeof(double) * static_cast<std::size_t>(n));
      state->best_candidate_obj = zc;
    }
  }
  return 0;
}

int solutionset_fixed_lp_completion(MipState* state, const double*, double*, int, int force, int* clean,
                                    int* solved, WorkTimer*) {
  if (clean) *clean = 0;
  if (solved) *solved = 0;
  if (!force && state->meters[kMipMeterCompletion].work > 1e8 + 0.05 * tree_sum_work_timers(state, nullptr))
    return 0;
  // Building the fixed model belongs to the model transforms, which report no fixed
  // model in this build: the completion ends clean 0, without a solve.
  return 0;
}
