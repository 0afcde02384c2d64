// The solution pool (see solutionset.h).
#include "mip/solutionset.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "mip/bilinear.h"
#include "mip/heursource.h"
#include "mip/cbmap.h"
#include "mip/lazy.h"
#include "mip/miplog.h"
#include "mip/node.h"
#include "mip/qcprelax.h"
#include "mip/nodeset.h"
#include "mip/roothelper.h"
#include "model/savedsols.h"
#include "mip/scenserv.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/clientdist.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"

namespace {
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowPoolSolutions = param_row("PoolSolutions");
constexpr int kRowPoolGap = param_row("PoolGap");
constexpr int kRowPoolGapAbs = param_row("PoolGapAbs");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowSolutionNumber = param_row("SolutionNumber");
constexpr int kRowIntegralityFocus = param_row("IntegralityFocus");
constexpr int kRowTrickleTol = param_row("QUOR_PAR_TRICKLETOL");

// Entries a nested state keeps when it does not search for a pool of its own.
constexpr int kNestedPoolLimit = 3;
// A candidate this close to the incumbent in every column is a near copy of it.
constexpr double kNearCopyDistance = 0.001;
// Below these violations a near copy counts as clean (no comparison needed).
constexpr double kNearCopyRowClean = 1e-9;
constexpr double kNearCopyIntClean = 1e-8;
// Candidates may violate rows and integrality by this multiple of the tolerances.
constexpr double kViolationSlack = 10.0;
// An integer column this close to its rounded value is integral for the rounding test.
constexpr double kRoundedExactly = 1e-13;
// Postsolve marks a value it could not recover with 1e101.
constexpr double kMissingValue = 1e100;

// The relative tolerance of an objective value.
double objective_tolerance(double v) { return v >= 0 ? (v + 1.0) * 1e-10 : (1.0 - v) * 1e-10; }

bool is_sos_member(const ModelData* d, int j) {
  if (d->NumSOS == 0 || !d->SOSMember || !d->SOSStart) return false;
  for (int k = 0; k < d->SOSStart[d->NumSOS]; ++k)
    if (d->SOSMember[k] == j) return true;
  return false;
}


// 1 for the model's declared integer columns: a continuous column the set-up found
// implied integral stays continuous here, so points that differ only there are one
// solution to the user.
bool is_integer_column(const MipState* s, int j) {
  const char* t = s->model_col_types ? s->model_col_types : s->col_types;
  return t && t[j] != 'C';
}

// 1 when a level between state and its root maps columns (a column map or a presolve
// of its own): vectors of state are then not in the root state's columns.
bool state_is_mapped(const MipState* state) {
  for (const MipState* s = state; s && s->parent; s = s->parent)
    if (s->col_up || s->presolve) return true;
  return false;
}

// Hands an improving solution to the user callback (MIPSOL): the search's vector and
// the same solution in the user's columns. *cut_off is set when a lazy row the call
// adds cuts the solution off.
int report_solution(MipState* s, const double* x, WorkTimer* work, int* cut_off) {
  SolverEnv* env = s->model->Env;
  if (!env->UserCallback) return 0;
  MipState* r = s->root;
  CbMipState mip{};
  node_fill_cb_state(r, &mip);
  CbReport report{};
  report.mip = &mip;
  report.search_x = x;
  report.model_x = x;
  report.cut_off = cut_off;
  EnvBuffer<double> user_x;
  if (const SolverModel* user = cbmap_user_model(r)) {
    const int n = user->Data->NumVars;
    if (!user_x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
    if (int rc = cbmap_to_user(r, x, user_x.data(), n); rc != 0) return rc;
    report.model_x = user_x.data();
  }
  return querycb_invoke(env, &report, kCbMipSol, work ? &work->work : nullptr);
}

// Columns of the user's model behind the search's root pool; 0 when the search runs on
// the user's columns, or the pool is a nested level's.
int original_columns(const MipState* state) {
  if (state->parent || state->root != state || !state->presolve) return 0;
  return std::max(state->presolve->orig_cols, 0);
}

// Two points of the user's model are one when every column agrees within IntFeasTol.
bool same_original(const SolverEnv* env, const double* a, const double* b, int n) {
  const double tol = param_dbl<kRowIntFeasTol>(env);
  for (int j = 0; j < n; ++j)
    if (std::fabs(a[j] - b[j]) > tol) return false;
  return true;
}

// Entries that same() takes for the point of a new solution of objective v: those with
// a worse objective go; true when one stays, which makes the new one a duplicate (an
// older one within the tolerance wins).
template <class Same>
bool keep_best_of_point(SolverEnv* env, SolutionPool* p, double v, Same same) {
  bool duplicate = false;
  int kept = 0;
  for (int k = 0; k < p->count; ++k) {
    PoolEntry& e = p->entries[k];
    if (same(e)) {
      if (e.obj <= v + objective_tolerance(v)) {
        duplicate = true;
      } else {
        malloc_free(env, e.x);
        malloc_free(env, e.ox);
        continue;
      }
    }
    p->entries[kept++] = e;
  }
  p->count = kept;
  return duplicate;
}

void refresh_has_vector(SolutionPool* p) {
  p->has_vector = 0;
  for (int k = 0; k < p->count; ++k) p->has_vector |= p->entries[k].x != nullptr;
}

void drop_last(SolverEnv* env, SolutionPool* p) {
  --p->count;
  malloc_free(env, p->entries[p->count].x);
  malloc_free(env, p->entries[p->count].ox);
  p->entries[p->count] = PoolEntry{0, kSolverInfinity, 0, nullptr, 0, 0, nullptr};
}

// Lowers the root pool's cutoff to what its entries imply and prunes the open nodes.
void lower_cutoff(MipState* r) {
  SolutionPool* p = r->pool;
  const double c = tree_pool_cutoff_value(r);
  if (c < p->cutoff) {
    p->cutoff = c;
    nodeset_prune_by_cutoff(r, c);
  }
}

}  // namespace

// True when some SOS of the model has nonzero members (beyond tol) that its type does
// not allow: more than one for type 1, more than two or two apart for type 2. The
// point check of the quality routines does not measure SOS constraints.
bool violates_sos(const ModelData* d, const double* x, double tol, double* work) {
  if (d->NumSOS == 0 || !d->SOSMember || !d->SOSStart) return false;
  if (work) *work += d->SOSStart[d->NumSOS];
  for (int k = 0; k < d->NumSOS; ++k) {
    int first = -1, last = -1;
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p)
      if (std::fabs(x[d->SOSMember[p]]) > tol) {
        if (first < 0) first = p;
        last = p;
      }
    if (first >= 0 && last - first >= d->SOSType[k]) return true;
  }
  return false;
}

int solutionset_create_pool(MipState* state) {
  SolverEnv* env = state->model->Env;
  auto* p = static_cast<SolutionPool*>(malloc_calloc(env, 1, sizeof(SolutionPool)));
  if (!p) return 10001;
  p->entries = static_cast<PoolEntry*>(malloc_calloc(env, 1, sizeof(PoolEntry)));
  if (!p->entries) {
    malloc_free(env, p);
    return 10001;
  }
  p->cap = 1;
  p->entries[0].obj = kSolverInfinity;
  const bool own = state->parent == nullptr || state->pool_mode > 0;
  p->limit = own ? param_int<kRowPoolSolutions>(env) : kNestedPoolLimit;
  p->best_objective = param_dbl<kRowCutoff>(env);
  p->cutoff = param_dbl<kRowCutoff>(env);
  p->first_node = kSolverInfinity;
  state->pool = p;
  return 0;
}

void solutionset_free_pool(SolverEnv* env, SolutionPool** slot) {
  if (!slot || !*slot) return;
  SolutionPool* p = *slot;
  for (int k = 0; k < p->count; ++k) {
    malloc_free(env, p->entries[k].x);
    malloc_free(env, p->entries[k].ox);
  }
  malloc_free(env, p->entries);
  for (TriedSignatures& t : p->tried) malloc_free(env, t.v);
  malloc_free(env, p);
  *slot = nullptr;
}

double solutionset_presolved_signature(const MipState* state, const double* x) {
  const ModelData* d = state->model->Data;
  const double tol = param_dbl<kRowIntFeasTol>(state->model->Env);
  double sig = 0.0;
  for (int j = 0; j < d->NumVars; ++j) {
    if (is_integer_column(state, j))
      sig += std::floor(x[j] + 0.5) / (j + 2.0);
    else if (std::fabs(x[j]) > tol && is_sos_member(d, j))
      sig += 1.0 / (j + 2.0);
  }
  return sig == 0.0 ? 1e-100 : sig;
}

int solutionset_rounding_violation(const MipState* state, const double* x, const double* lb, const double* ub,
                                   int* count, int* list, double* violation) {
  const SolverModel* model = state->model;
  const ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  *violation = 0.0;
  if (count) *count = 0;
  if (m == 0) return 0;
  EnvBuffer<double> rounded, slack, rounded_slack;
  EnvBuffer<char> settled, flagged;
  if (!rounded.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !settled.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !slack.alloc_zeroed(env, static_cast<std::size_t>(m)) ||
      !rounded_slack.alloc_zeroed(env, static_cast<std::size_t>(m)) ||
      !flagged.alloc_zeroed(env, static_cast<std::size_t>(m)))
    return 10001;
  for (int j = 0; j < n; ++j) {
    const double r = is_integer_column(state, j) ? std::floor(x[j] + 0.5) : x[j];
    rounded[j] = r;
    settled[j] = std::fabs(x[j] - r) <= kRoundedExactly;
  }
  // Slacks rhs - A x in the stored form: '=' rows and rows held as '<'.
  quality_constr_slacks_data(d, x, slack.data(), 0);
  quality_constr_slacks_data(d, rounded.data(), rounded_slack.data(), 0);
  const double tol = param_dbl<kRowTrickleTol>(env);
  bool any = false;
  for (int i = 0; i < m; ++i) {
    const double scale = d->RowScale ? d->RowScale[i] : 1.0;
    auto row_violation = [&](double s) { return scale * (d->Sense[i] == '=' ? std::fabs(s) : std::max(0.0, -s)); };
    const double rv = row_violation(rounded_slack[i]);
    *violation = std::max(*violation, rv);
    if (rv > tol && row_violation(slack[i]) <= tol) flagged[i] = any = true;
  }
  if (!count || !list || !any) return 0;
  // The columns the rounding moved in the rows it breaks, each once.
  for (int j = 0; j < n; ++j) {
    if (settled[j] || !(x[j] > lb[j] && x[j] < ub[j])) continue;
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e; ++p)
      if (flagged[d->RowIndex[p]]) {
        list[(*count)++] = j;
        break;
      }
  }
  return 0;
}

int solutionset_rounding_candidates(const MipState* state, const double* x, const double* lb, const double* ub,
                                    int* count, int* list) {
  double violation = 0.0;
  return solutionset_rounding_violation(state, x, lb, ub, count, list, &violation);
}

bool solutionset_same_presolved(const MipState* state, const double* a, const double* b, double* work) {
  const ModelData* d = state->model->Data;
  const double tol = param_dbl<kRowIntFeasTol>(state->model->Env);
  for (int j = 0; j < d->NumVars; ++j) {
    if (work) *work += 4.0;
    if (is_integer_column(state, j)) {
      if (std::floor(a[j] + 0.5) != std::floor(b[j] + 0.5)) return false;
    } else if (is_sos_member(d, j) && (std::fabs(a[j]) > tol) != (std::fabs(b[j]) > tol)) {
      return false;
    }
  }
  return true;
}

double solutionset_cutoff_for_objective(const MipState* state, double v) {
  const SolverEnv* env = state->model->Env;
  const double cutoff = param_dbl<kRowCutoff>(env);
  if (cutoff < v) return cutoff;
  if (v >= kSolverInfinity) return kSolverInfinity;
  const double a = objective_tolerance(v);
  const double g = state->obj_step;
  if (g > 0) {
    // Every better solution lies on the grid below v: the cutoff may sit just above
    // the next grid point down.
    const double k = state->model->Data->ObjCon;
    const double e = std::max(g * 1e-10, 1e-10);
    const double c = std::max({1e4 * a, g * param_dbl<kRowIntFeasTol>(env), param_dbl<kRowOptTol>(env)});
    const double base = g * std::floor((v - k - e) / g);
    const double margin = c + k;
    double w = base + margin;
    if (w - base != margin || w - margin != base) w *= w > 0 ? 1.0000000000000002 : 0.9999999999999998;
    if (v - a > w) return w;
  }
  return v - a;
}

double solutionset_pool_gap_limit(const MipState* state) {
  const SolverEnv* env = state->model->Env;
  const double gap = param_dbl<kRowPoolGap>(env), gap_abs = param_dbl<kRowPoolGapAbs>(env);
  const double z = tree_incumbent_objective(state);
  if ((gap >= kSolverInfinity && gap_abs >= kSolverInfinity) || z >= kSolverInfinity) return kSolverInfinity;
  double limit = kSolverInfinity;
  if (gap < kSolverInfinity) limit = std::fmin(kSolverInfinity, z + std::fabs(z) * gap + objective_tolerance(z));
  if (gap_abs < kSolverInfinity) limit = std::fmin(limit, z + gap_abs + objective_tolerance(z));
  return limit;
}

int solutionset_pool_insert(MipState* state, const double* x, const double*, int, int source, int tag,
                            WorkTimer* work, double v) {
  SolverEnv* env = state->model->Env;
  SolutionPool* p = state->pool;
  MipState* r = state->root;
  double* wk = work ? &work->work : nullptr;
  const int n = state->model->Data->NumVars;
  double sig = 0.0;
  if (x) {
    // A same solution: the better one stays (an older one within the tolerance wins).
    sig = solutionset_presolved_signature(state, x);
    const bool duplicate = keep_best_of_point(env, p, v, [&](const PoolEntry& e) {
      return e.x && e.sig == sig && solutionset_same_presolved(state, e.x, x, wk);
    });
    if (duplicate) {
      refresh_has_vector(p);
      return 0;
    }
  }
  // Vectors presolve told apart may be one point of the user's model: a product column
  // that a one-sided row leaves off its factors' product, with a worse objective, is the
  // same point as the exact one. The pool holds each point once, at its best.
  EnvBuffer<double> orig;
  const int on = x ? original_columns(state) : 0;
  if (on > 0) {
    if (!orig.alloc_zeroed(env, static_cast<std::size_t>(on) + 1)) return 10001;
    if (int rc = lppost_uncrush_primal(env, state->presolve, x, orig.data(), on); rc != 0) return rc;
    const bool duplicate = keep_best_of_point(
        env, p, v, [&](const PoolEntry& e) { return e.ox && same_original(env, e.ox, orig.data(), on); });
    if (duplicate) {
      refresh_has_vector(p);
      return 0;
    }
  }
  // Equal objectives keep the older entry first.
  int pos = 0;
  while (pos < p->count && p->entries[pos].obj <= v) ++pos;
  if (pos == 0 && r->pool && v < r->pool->best_objective) r->pool->best_objective = v;
  if (pos == 0 && x) roothelper_record_solution(state, x, source, v, work ? work->work : 0.0);
  const int limit = std::max(p->limit, 1);
  bool inserted = false;
  if (pos < limit) {
    double* copy = nullptr;
    if (x && n > 0) {
      copy = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n)));
      if (!copy) return 10001;
      std::memcpy(copy, x, sizeof(double) * static_cast<std::size_t>(n));
    }
    double* ocopy = nullptr;
    if (on > 0) {
      ocopy = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(on)));
      if (!ocopy) {
        malloc_free(env, copy);
        return 10001;
      }
      std::memcpy(ocopy, orig.data(), sizeof(double) * static_cast<std::size_t>(on));
    }
    if (p->count == p->cap && p->count < limit) {
      const int cap = 2 * p->cap;
      auto* grown =
          static_cast<PoolEntry*>(malloc_realloc(env, p->entries, sizeof(PoolEntry) * static_cast<std::size_t>(cap)));
      if (!grown) {
        malloc_free(env, copy);
        malloc_free(env, ocopy);
        return 10001;
      }
      p->entries = grown;
      p->cap = cap;
    }
    if (p->count >= limit) drop_last(env, p);
    std::memmove(p->entries + pos + 1, p->entries + pos, sizeof(PoolEntry) * static_cast<std::size_t>(p->count - pos));
    const double explored = r->explored;
    p->entries[pos] = PoolEntry{explored, v, sig, copy, source, tag, ocopy};
    ++p->count;
    ++p->insertions;
    if (explored < p->first_node) p->first_node = explored;
    inserted = true;
  }
  if (inserted) lower_cutoff(r);
  const SolverEnv* renv = r->model->Env;
  if (pos == 0 && (param_dbl<kRowPoolGap>(renv) < kSolverInfinity || param_dbl<kRowPoolGapAbs>(renv) < kSolverInfinity)) {
    const double gap_limit = solutionset_pool_gap_limit(state);
    while (p->count > 1 && p->entries[p->count - 1].obj > gap_limit) drop_last(env, p);
  }
  if (inserted) refresh_has_vector(p);
  return 0;
}

int solutionset_install_incumbent(MipState* state, MipNode* node, const double* x, int force, int source, int,
                                  int tag, int, int* result, WorkTimer* work) {
  if (result) *result = kInstallRefused;
  SolverModel* model = state->model;
  SolverEnv* env = model->Env;
  MipState* root = state->root;
  double* wk = work ? &work->work : nullptr;
  const int n = model->Data->NumVars;
  // A solution the feasibility helper reached with less work comes first; when it ends
  // the solve (SolutionLimit 1), this later candidate is not taken.
  if (source != kFeasHelperSource && roothelper_feasibility_helper_pending(state)) {
    EnvBuffer<double> found;
    if (!found.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
    int taken = 0;
    if (int rc = roothelper_poll_feasibility_helper(state, found.data(), 0, &taken, work); rc != 0) return rc;
    if (taken) {
      if (int rc = solutionset_install_incumbent(state, node, found.data(), 0, kFeasHelperSource, 0, 0, 0, nullptr, work);
          rc != 0)
        return rc;
      if (param_int<kRowSolutionLimit>(env) == 1) return 0;
    }
  }
  const double v = quality_objective_value(model, x);

  // A solution the pool holds already, not beaten by more than the tolerance.
  const SolutionPool* sp = state->pool;
  const double sig = solutionset_presolved_signature(state, x);
  for (int k = 0; k < sp->count && sp->entries[k].obj <= v + objective_tolerance(v); ++k) {
    if (wk) *wk += 3.0;
    const PoolEntry& e = sp->entries[k];
    if (e.sig == sig && e.x && solutionset_same_presolved(state, e.x, x, wk)) {
      if (result) *result = kInstallDuplicate;
      return 0;
    }
  }
  double row = 0.0, integrality = 0.0;
  bool measured = false;
  // A near copy of the incumbent that violates the model more than the incumbent does.
  if (source != 0 && force == 0) {
    if (const double* inc = tree_incumbent_vector(state)) {
      // One that beats the incumbent's objective is no copy of it: refused, its node
      // would close on a bound that no kept solution reaches.
      const double inc_obj = tree_incumbent_objective(state);
      bool near = v >= inc_obj - objective_tolerance(inc_obj);
      for (int j = 0; j < n && near; ++j) near = std::fabs(x[j] - inc[j]) <= kNearCopyDistance;
      if (near) {
        if (int rc = quality_violations(model, x, 0, &row, &integrality); rc != 0) return rc;
        measured = true;
        if (row >= kNearCopyRowClean || integrality >= kNearCopyIntClean) {
          double inc_row = 0.0, inc_int = 0.0;
          if (int rc = quality_violations(model, inc, 0, &inc_row, &inc_int); rc != 0) return rc;
          if (inc_row * 1.0000000001 + 1e-10 <= row || inc_int * 1.0000000001 + 1e-10 <= integrality) {
            if (result) *result = kInstallDuplicate;
            return 0;
          }
        }
      }
    }
  }
  const double cutoff = tree_cutoff_value(state);
  const bool improving = v < cutoff;
  if (!improving && !force) return 0;
  // Quadratic constraints: a candidate beyond the tolerance is refused (under outer
  // approximation its linearisations join the pool first).
  if (model->Data->NumQConstrs > 0 && force < 2) {
    bool refused = false;
    if (int rc = qcprelax_screen_candidate(state, x, &refused, wk); rc != 0) return rc;
    if (refused) return 0;
  }
  if (!((improving && source == 0) || force > 1)) {
    if (!measured) {
      if (int rc = quality_violations(model, x, 0, &row, &integrality); rc != 0) return rc;
    }
    const double int_limit = kViolationSlack * param_dbl<kRowIntFeasTol>(env);
    // Bilinear constraints are not among the measured rows of a search: tested here,
    // without the slack, as the errors of their product columns add up in the rows.
    if (row > kViolationSlack * param_dbl<kRowFeasTol>(env) || integrality > int_limit ||
        violates_sos(model->Data, x, int_limit, wk) ||
        bilinear_violated_count(model->Data, x, param_dbl<kRowFeasTol>(env)) > 0)
      return 0;
    // IntegralityFocus: the integer values as they stand must hold the rows once rounded.
    if (param_int<kRowIntegralityFocus>(env) != 0) {
      double rounding = 0.0;
      if (int rc = solutionset_rounding_violation(state, x, nullptr, nullptr, nullptr, nullptr, &rounding); rc != 0)
        return rc;
      if (rounding > param_dbl<kRowTrickleTol>(env)) return 0;
    }
  }
  // The root pool and the callback take the solution in the root state's columns: a
  // nested level that presolve mapped postsolves it there.
  const double* xr = x;
  double vr = v;
  EnvBuffer<double> up;
  if (state != root && state_is_mapped(state)) {
    const int rn = root->model->Data->NumVars;
    if (!up.alloc_zeroed(env, static_cast<std::size_t>(rn) + 1)) return 10001;
    if (int rc = tree_uncrush_solution(state, x, up.data()); rc != 0) return rc;
    // Postsolve reaches every column; should one stay missing, it takes the model
    // bound value nearest 0 rather than a marker. Values postsolve gave are kept: the
    // first state's domain may hold fixings valid only before the level was built.
    const double* mlb = root->model->Data->Lb;
    const double* mub = root->model->Data->Ub;
    for (int j = 0; j < rn; ++j) {
      double& u = up[static_cast<std::size_t>(j)];
      if (u >= kMissingValue) u = (mlb[j] <= 0 && mub[j] >= 0) ? 0.0 : (mub[j] < 0 ? mub[j] : mlb[j]);
    }
    xr = up.data();
    vr = quality_objective_value(root->model, xr);
    // Row scalings a level's presolve applied make its tolerances looser in the
    // first state's rows; a point that holds only there is no solution. The slack is
    // the one the level's own check allows.
    double row_v = 0.0, int_v = 0.0;
    if (int rc = quality_violations(root->model, xr, 0, &row_v, &int_v); rc != 0) return rc;
    if (row_v > kViolationSlack * param_dbl<kRowFeasTol>(env) ||
        int_v > kViolationSlack * param_dbl<kRowIntFeasTol>(env)) {
      // A node's own point is told apart: its caller must not close the node as solved.
      if (result && node) *result = kInstallRefusedAtRoot;
      return 0;
    }
  }
  // A candidate that violates a lazy row is refused (the row is taken in); the user sees
  // an improving solution before it counts, and may add lazy rows that refuse it. Every
  // lazy row is held by the first state, in its columns: the point is screened there.
  bool lazy_violated = false;
  const double lazy_tol = param_dbl<kRowFeasTol>(env);
  if (int rc = lazy_screen_candidate(root, xr, lazy_tol, &lazy_violated); rc != 0) return rc;
  // A solution the callback was shown before the search is not shown again.
  int cut_off = 0;
  if (improving && !lazy_violated && !root->taking_shown) {
    if (int rc = report_solution(state, xr, work, &cut_off); rc != 0) return rc;
  }
  if (lazy_violated || cut_off || lazy_point_violated(root, xr, lazy_tol)) {
    if (result) *result = kInstallLazyOrRepaired;
    return 0;
  }
  const double before = tree_incumbent_objective(root);
  // The insert may prune open nodes by the new cutoff, node among them (the root node
  // before the search, when a start reaches its bound); a node being processed holds
  // its result and is kept, so the result is taken now.
  NodeLpResult* node_result = node ? node->result : nullptr;
  node = nullptr;
  if (int rc = solutionset_pool_insert(root, xr, nullptr, 0, source, tag, work, vr); rc != 0) return rc;
  if (state != root) {
    if (int rc = solutionset_pool_insert(state, x, nullptr, 0, source, tag, work, v); rc != 0) return rc;
  }
  if (int rc = scenarios_record_solution(root, x, v); rc != 0) return rc;
  // Other scenarios may take the solution with its indicator moved.
  if (root->scen)
    if (int rc = scenarios_transfer_incumbent(root, x, source, v, work); rc != 0) return rc;
  if (v < before - 1e-10) {
    if (node_result)
      node_result->new_incumbent = 1;
    else
      miplog_print_heuristic_line(state, work);
  }
  if (result) *result = kInstallAccepted;
  return 0;
}

int solutionset_submit_solution(SolverModel* model, const double* x) {
  if (model->RemoteId > 0) return client_offer_solution(model, x);
  SolverModel* m = model->Presolved ? model->Presolved : model;
  MipState* s = tree_model_mip(m);
  if (!s) return 0;
  MipState* r = s->root;
  MipState* cur = r->origin ? r->origin : r;
  SolverEnv* env = m->Env;
  // The search's top level works in the presolved model's columns: a vector of the
  // model is crushed there first, and one that cannot be expressed there is dropped.
  EnvBuffer<double> y;
  const double* v = x;
  if (m != model) {
    PresolveState* st = preplog_model_presolve(model);
    if (!st) return 0;
    const ModelData* d = m->Data;
    const std::size_t n = static_cast<std::size_t>(std::max({d->NumVars, st->n_presolved_cols, 1}));
    if (!y.alloc_zeroed(env, n)) return 10001;
    std::fill(y.data(), y.data() + n, kCrushUnavailable);
    int incomplete = 0;
    const int rc = prepadd_crush_primal(env, st, nullptr, nullptr, x, y.data(), &incomplete, nullptr);
    if (rc == 20000 || (rc == 0 && incomplete)) return 0;
    if (rc != 0) return rc;
    v = y.data();
  }
  // Submitted as a start's completion: the source the offered starts count under.
  return tree_submit_solution(r->model, cur, v, 0, kHeurMipStart, 0, nullptr);
}

int solutionset_get_pool_values(SolverModel* model, int first, int len, const int* list, double* out) {
  const int k = param_int<kRowSolutionNumber>(model->Env);
  const SavedSolutionStore* st = model->Saved;
  const double* x = nullptr;
  if (k == 0 && st && st->X) {
    x = st->X;
  } else if (const MipState* s = tree_model_mip(model); s && s->pool) {
    // The search runs on the model's own columns: entry vectors are the model's.
    if (k >= s->pool->count) return 10005;  // the query names the attribute
    x = s->pool->entries[k].x;
  } else {
    x = savedsols_solution(st, k);
  }
  if (!x) return 10005;
  if (len < 0) len = model->Data->NumVars, first = 0, list = nullptr;
  for (int i = 0; i < len; ++i) out[i] = x[list ? list[i] : first + i];
  return 0;
}

int solutionset_get_pool_objective(const SolverModel* model, double* value, int* held) {
  *held = 0;
  const MipState* s = tree_model_mip(model);
  if (!s || !s->pool) return 0;
  *held = 1;
  const int k = param_int<kRowSolutionNumber>(model->Env);
  if (k >= s->pool->count) return 10005;
  // The pool keeps minimisation form.
  *value = model->Data->ObjSense * s->pool->entries[k].obj;
  return 0;
}
