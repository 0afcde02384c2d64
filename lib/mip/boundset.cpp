// The global domain: a propagation engine over the state's model (columns, then one
// slack per row), whose bound arrays the domain exposes; the cutoff-dependent bound
// and pair records; and the implied-bound list with its two chain indexes.
//
// Invariants: every live implied-bound entry sits on exactly one chain by binary (its
// binary and side) and one by implied column (its column and sense); cleaning and the
// removal of fixed pairs compact the entries and relink both chains so that each lists
// its entries in ascending order. Cutoff thresholds only grow. Symmetric images of a
// change are not made (no symmetry structure is built) and root helpers do not exist,
// so a tightening reaches only the variable named.
#include "mip/boundset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "heuristics/propset.h"
#include "mip/cutset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowRootBoundProp = param_row("QUOR_PAR_ROOTBOUNDPROP");
constexpr int kRowNoImplied = param_row("QUOR_PAR_NOIMPLIED");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");

// A bound change smaller than this is no change.
constexpr double kImproveTol = 1e-6;
// A record counts as an improvement when it rises by this share of 1 + |t|.
constexpr double kImproveShare = 0.1;
// Pair slopes at most this are refused when recorded.
constexpr double kMinPairSlope = 2e-6;
// Subtracted from a pair's slope when it is applied.
constexpr double kPairSlopeMargin = 1e-6;
// A pair step must leave the range by this much to be worth applying.
constexpr double kPairRangeMargin = 1e-5;
// Pair bounds beyond this magnitude are applied only against infinite bounds.
constexpr double kPairBoundLimit = 1e6;
constexpr double kCutoffMargin = 1e-9;
// Implications: violation margin, largest bound, capacity limit, first capacity.
constexpr double kImpliedViolation = 1e-4;
constexpr double kImpliedMaxBound = 1e8;
constexpr double kImpliedCapacityCap = 2e9;
constexpr int kImpliedFirstCapacity = 10;
constexpr double kInfiniteBound = 1e30;
constexpr double kFixedRange = 1e-10;
constexpr double kZeroValue = 1e-10;
// Variable-upper-bound binaries: largest upper bound of the bounded column.
constexpr double kVubCollectUb = 1e7;
constexpr double kVubPickUb = 1e9;

SolverEnv* env_of(const MipState* s) { return s->model->Env; }

// Inequality form: a = y for side 0, 1 - y for side 1.
double trigger_share(int side, double y) { return side == 0 ? y : 1.0 - y; }

int col_slot(char sense) { return sense == '<' ? 1 : 0; }

void sync_infeasible(GlobalDomain* g) {
  if (propset_is_infeasible(g->engine)) g->infeasible = 1;
}

// Resets every chain head and relinks the entries from the last to the first.
void relink(GlobalDomain* g) {
  const std::size_t vars = static_cast<std::size_t>(g->n) + static_cast<std::size_t>(g->m);
  for (int s = 0; s < 2; ++s) {
    std::fill(g->head_by_binary[s], g->head_by_binary[s] + vars, -1);
    std::fill(g->head_by_col[s], g->head_by_col[s] + vars, -1);
  }
  for (int k = g->imp_count - 1; k >= 0; --k) {
    ImpliedBoundEntry& e = g->imp[k];
    int& hb = g->head_by_binary[e.side][e.binary];
    int& hc = g->head_by_col[col_slot(e.sense)][e.col];
    e.next_by_binary = hb;
    e.next_by_col = hc;
    hb = k;
    hc = k;
  }
}

// Removes deleted entries (binary -1), keeping order, and relinks.
void compact(GlobalDomain* g) {
  int kept = 0;
  for (int k = 0; k < g->imp_count; ++k)
    if (g->imp[k].binary >= 0) g->imp[kept++] = g->imp[k];
  g->imp_count = kept;
  relink(g);
}

}  // namespace

int boundset_create_domain(MipState* state, double* work) {
  const ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  auto* g = static_cast<GlobalDomain*>(malloc_calloc(env, 1, sizeof(GlobalDomain)));
  if (!g) return 10001;
  g->owner = state;
  g->n = n;
  g->m = m;
  const std::size_t vars = static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 1;
  g->links = static_cast<PropsetLinks*>(malloc_calloc(env, 1, sizeof(PropsetLinks)));
  g->cut_threshold = static_cast<double*>(malloc_alloc(env, vars * sizeof(double)));
  g->cut_value = static_cast<double*>(malloc_calloc(env, vars, sizeof(double)));
  g->cut_sense = static_cast<char*>(malloc_calloc(env, vars, 1));
  g->pair_base = static_cast<double*>(malloc_alloc(env, (static_cast<std::size_t>(n) + 1) * sizeof(double)));
  g->pair_slope = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
  g->pair_sense = static_cast<char*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, 1));
  bool ok = g->links && g->cut_threshold && g->cut_value && g->cut_sense && g->pair_base && g->pair_slope &&
            g->pair_sense;
  for (int s = 0; s < 2 && ok; ++s) {
    g->head_by_binary[s] = static_cast<int*>(malloc_alloc(env, vars * sizeof(int)));
    g->head_by_col[s] = static_cast<int*>(malloc_alloc(env, vars * sizeof(int)));
    ok = g->head_by_binary[s] && g->head_by_col[s];
  }
  EnvBuffer<double> lb(env), ub(env);
  if (!ok || !lb.alloc_zeroed(env, vars) || !ub.alloc_zeroed(env, vars)) {
    boundset_free_domain(env, &g);
    return 10001;
  }
  std::fill(g->cut_threshold, g->cut_threshold + vars, kNoCutoffRecord);
  std::fill(g->pair_base, g->pair_base + n + 1, kNoCutoffRecord);
  for (int s = 0; s < 2; ++s) {
    std::fill(g->head_by_binary[s], g->head_by_binary[s] + vars, -1);
    std::fill(g->head_by_col[s], g->head_by_col[s] + vars, -1);
  }
  propset_links_of_state(state, g->links);
  for (int j = 0; j < n; ++j) {
    lb.data()[j] = std::max(d->Lb[j], -kSolverInfinity);
    ub.data()[j] = std::min(d->Ub[j], kSolverInfinity);
    if (d->Lb[j] == d->Ub[j]) ++g->fixed;
  }
  // Row slacks: nonnegative, zero for an equality.
  for (int i = 0; i < m; ++i) {
    lb.data()[n + i] = 0.0;
    ub.data()[n + i] = d->Sense[i] == '=' ? 0.0 : kSolverInfinity;
  }
  const int level = param_int<kRowRootBoundProp>(env) != 0 ? 2 : 0;
  if (int rc = propset_create(env, g->links, state->model, lb.data(), ub.data(), 0, level, 1, 0, 0, 0, &g->engine,
                              work);
      rc != 0) {
    boundset_free_domain(env, &g);
    return rc;
  }
  g->lb = g->engine->lb;
  g->ub = g->engine->ub;
  // A model bound with lb > ub, or rows no point of the box meets.
  for (int j = 0; j < n; ++j)
    if (d->Lb[j] > d->Ub[j]) g->infeasible = 1;
  sync_infeasible(g);
  if (param_int<kRowNoImplied>(env) == 0) {
    const double vars_d = static_cast<double>(n) + static_cast<double>(m);
    g->imp_limit = static_cast<int>(std::min(20.0 * vars_d + 100000.0, kImpliedCapacityCap));
  }
  if (work) *work += n + m;
  state->domain = g;
  return 0;
}

void boundset_free_domain(SolverEnv* env, GlobalDomain** slot) {
  if (!slot || !*slot) return;
  GlobalDomain* g = *slot;
  propset_free(env, &g->engine);
  for (void* b : {static_cast<void*>(g->links), static_cast<void*>(g->cut_threshold),
                  static_cast<void*>(g->cut_value), static_cast<void*>(g->cut_sense), static_cast<void*>(g->pair_base),
                  static_cast<void*>(g->pair_slope), static_cast<void*>(g->pair_sense), static_cast<void*>(g->imp),
                  static_cast<void*>(g->head_by_binary[0]), static_cast<void*>(g->head_by_binary[1]),
                  static_cast<void*>(g->head_by_col[0]), static_cast<void*>(g->head_by_col[1])})
    malloc_free(env, b);
  malloc_free(env, g);
  *slot = nullptr;
}

int boundset_is_infeasible(const GlobalDomain* domain) {
  return domain && (domain->infeasible || (domain->engine && propset_is_infeasible(domain->engine)));
}

// ---------------------------------------------------------------- bounds

int boundset_tighten_bound(MipState* state, int j, char sense, double* work, double v) {
  GlobalDomain* g = state->domain;
  if (!propset_is_infeasible(g->engine)) {
    const bool improves = sense == '<' ? v < g->ub[j] - kImproveTol : v > g->lb[j] + kImproveTol;
    if (improves) propset_change_bound(g->engine, j, sense, work, v);
  }
  sync_infeasible(g);
  return boundset_is_infeasible(g);
}

int boundset_tighten_and_propagate(MipState* state, int j, char sense, double* work, double v) {
  boundset_tighten_bound(state, j, sense, work, v);
  return boundset_propagate(state, work);
}

int boundset_propagate(MipState* state, double* work) {
  GlobalDomain* g = state->domain;
  if (!propset_is_infeasible(g->engine)) propset_propagate(g->engine, work);
  sync_infeasible(g);
  return boundset_is_infeasible(g);
}

int boundset_propagate_all(SolverEnv* env, GlobalDomain* g, double* work) {
  const int rc = propset_sync(env, g->engine, 0, work);
  // The engine may have moved its arrays to make room for new rows.
  g->lb = g->engine->lb;
  g->ub = g->engine->ub;
  sync_infeasible(g);
  return rc;
}

// ---------------------------------------------------------------- cutoff records

void boundset_record_cutoff_bound(MipState* state, int j, char sense, int* improved, double t, double v) {
  GlobalDomain* g = state->domain;
  const double old = g->cut_threshold[j];
  if (t <= old) return;
  if (improved && (old == kNoCutoffRecord || t - old > kImproveShare * (1.0 + std::fabs(t)))) ++*improved;
  g->cut_threshold[j] = t;
  g->cut_value[j] = v;
  g->cut_sense[j] = sense;
}

void boundset_record_cutoff_bound_pair(MipState* state, int j, char sense, int* improved, double b, double d) {
  GlobalDomain* g = state->domain;
  // A flat slope would make every step unbounded or undefined.
  if (!(d > kMinPairSlope)) return;
  if (g->pair_base[j] == kNoCutoffRecord) {
    if (improved) ++*improved;
  } else {
    const double gsum = b + d, old = g->pair_base[j] + g->pair_slope[j];
    if (gsum <= old) return;
    if (improved && gsum - old > kImproveShare * (1.0 + std::fabs(gsum))) ++*improved;
  }
  g->pair_base[j] = b;
  g->pair_slope[j] = d;
  g->pair_sense[j] = sense;
}

int boundset_apply_cutoff_bounds(MipState* state, int dual, double* work) {
  GlobalDomain* g = state->domain;
  SolverEnv* env = env_of(state);
  const double c = tree_cutoff_value(state);
  const char* types = state->col_types;
  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  const double inf_bound = param_dbl<kRowInfBound>(env);
  bool applied = false;
  const int vars = g->n + g->m;
  for (int j = 0; j < vars; ++j) {
    if (!(c < g->cut_threshold[j] - kCutoffMargin)) continue;
    const double v = g->cut_value[j];
    if ((g->cut_sense[j] == '<' && v < g->ub[j]) || (g->cut_sense[j] == '>' && v > g->lb[j])) {
      boundset_tighten_bound(state, j, g->cut_sense[j], work, v);
      applied = true;
    }
  }
  for (int j = 0; j < g->n; ++j) {
    if (g->pair_base[j] == kNoCutoffRecord) continue;
    const double slope = g->pair_slope[j] - kPairSlopeMargin;
    if (!(slope > 0)) continue;
    double t = (c - g->pair_base[j]) / slope;
    if (std::isnan(t)) continue;
    if (types && types[j] != 'C') t = std::floor(t + int_tol);
    if (t > g->ub[j] - g->lb[j] - kPairRangeMargin) continue;
    if (g->pair_sense[j] == '<') {
      const double v = g->lb[j] + t;
      if (v < kPairBoundLimit || inf_bound > g->ub[j]) {
        boundset_tighten_bound(state, j, '<', work, v);
        applied = true;
      }
    } else {
      const double v = g->ub[j] - t;
      if (v > -kPairBoundLimit || g->lb[j] > -inf_bound) {
        boundset_tighten_bound(state, j, '>', work, v);
        applied = true;
      }
    }
  }
  if (applied) {
    boundset_propagate(state, work);
    if (dual && !propset_is_infeasible(g->engine)) {
      propset_dual_tighten(g->engine, -1, work);
      sync_infeasible(g);
    }
  }
  // Integral cut rows whose threshold the cutoff has passed hold with equality.
  if (state->cuts) {
    CutList& a = state->cuts->active;
    const int m = state->model->Data->NumConstrs;
    for (int i = 0; i < a.count; ++i) {
      CutRecord* r = a.records[i];
      if (r->sense == '=' || !(r->eq_threshold > c)) continue;
      r->sense = '=';
      if (state->row_senses) state->row_senses[m + i] = '=';
    }
  }
  return 0;
}

double boundset_branch_cutoff_threshold(const GlobalDomain* g, int j, char sense, double w) {
  if (g->cut_threshold[j] == kNoCutoffRecord) return kNoCutoffRecord;
  if (sense == '<' && g->cut_sense[j] == '>' && g->cut_value[j] > w + 0.5) return g->cut_threshold[j];
  if (sense == '>' && g->cut_sense[j] == '<' && g->cut_value[j] < w - 0.5) return g->cut_threshold[j];
  return kNoCutoffRecord;
}

// ---------------------------------------------------------------- implied bounds

int boundset_add_implied_bound(MipState* state, int y, int s, int x, char sense, double v) {
  GlobalDomain* g = state->domain;
  const bool full = g->imp_count >= g->imp_limit;
  bool violated = false;
  if (full || (g->imp_flags & kImpliedClosed)) {
    if (const double* p = g->point) {
      const double a = trigger_share(s, p[y]);
      violated = sense == '<' ? p[x] > g->ub[x] * a + v * (1 - a) + kImpliedViolation
                              : p[x] < g->lb[x] * a + v * (1 - a) - kImpliedViolation;
    }
    if (!violated && (g->imp_flags & kImpliedClosed)) return 0;
  }
  if (std::fabs(v) > kImpliedMaxBound) return 0;
  if (sense == '<' && g->ub[x] >= kInfiniteBound) return 0;
  if (sense == '>' && g->lb[x] <= -kInfiniteBound) return 0;
  if (full) {
    if (violated) {
      g->imp_limit = g->imp_count + 1;
    } else {
      if (int rc = boundset_clean_implied_bounds(state); rc != 0) return rc;
      if (g->imp_count >= g->imp_limit) return 0;
    }
  }
  if (g->imp_count >= g->imp_capacity) {
    if (g->imp_capacity > kImpliedCapacityCap) return 0;
    const double want = g->imp ? std::min(2.0 * g->imp_capacity, kImpliedCapacityCap) : kImpliedFirstCapacity;
    const int cap = std::max(static_cast<int>(want), g->imp_count + 1);
    auto* e = static_cast<ImpliedBoundEntry*>(
        malloc_realloc(env_of(state), g->imp, sizeof(ImpliedBoundEntry) * static_cast<std::size_t>(cap)));
    if (!e) return 10001;
    g->imp = e;
    g->imp_capacity = cap;
  }
  const int k = g->imp_count++;
  ImpliedBoundEntry& e = g->imp[k];
  e.binary = y;
  e.col = x;
  e.side = s;
  e.sense = sense;
  e.bound = v;
  e.next_by_binary = g->head_by_binary[s][y];
  e.next_by_col = g->head_by_col[col_slot(sense)][x];
  g->head_by_binary[s][y] = k;
  g->head_by_col[col_slot(sense)][x] = k;
  g->imp_flags |= kImpliedDirty;
  return 0;
}

int boundset_clean_implied_bounds(MipState* state) {
  GlobalDomain* g = state->domain;
  if (!(g->imp_flags & kImpliedDirty)) return 0;
  SolverEnv* env = env_of(state);
  const std::size_t vars = static_cast<std::size_t>(g->n) + static_cast<std::size_t>(g->m);
  EnvBuffer<int> last(env);
  if (!last.alloc_zeroed(env, 2 * vars + 1)) return 10001;
  int* last_kept[2] = {last.data(), last.data() + vars};  // [0] '>', [1] '<'
  std::fill(last.data(), last.data() + 2 * vars, -1);
  const char* types = state->col_types;
  bool deleted = false;
  const auto drop = [&](int k) {
    g->imp[k].binary = -1;
    g->imp[k].col = -1;
    deleted = true;
  };
  for (int y = 0; y < g->n; ++y) {
    if (!types || types[y] != 'B') continue;
    for (int side = 0; side < 2; ++side) {
      for (int f = g->head_by_binary[side][y]; f >= 0; f = g->imp[f].next_by_binary) {
        ImpliedBoundEntry& e = g->imp[f];
        if (e.binary < 0) continue;
        const int x = e.col;
        int& o = last_kept[col_slot(e.sense)][x];
        if (o >= 0) {
          ImpliedBoundEntry& p = g->imp[o];
          if (p.binary == e.binary && p.col == e.col && p.side == e.side && p.sense == e.sense) {
            const bool f_tighter = e.sense == '>' ? e.bound > p.bound : e.bound < p.bound;
            if (!f_tighter) {
              drop(f);
              continue;
            }
            drop(o);
            o = -1;
          }
        }
        const bool useless = e.sense == '>' ? e.bound < g->lb[x] + kImproveTol : e.bound > g->ub[x] - kImproveTol;
        if (useless) {
          drop(f);
          continue;
        }
        o = f;
      }
    }
  }
  if (deleted) compact(g);
  if (g->imp_count >= g->imp_limit - g->n) g->imp_flags |= kImpliedClosed;
  else g->imp_flags &= ~kImpliedClosed;
  g->imp_flags &= ~kImpliedDirty;
  return 0;
}

bool boundset_implied_list_closed(const MipState* state) {
  const GlobalDomain* g = state->domain;
  return g->imp_count >= g->imp_limit || (g->imp_flags & kImpliedClosed);
}

void boundset_drop_fixed_implied_bounds(MipState* state) {
  GlobalDomain* g = state->domain;
  bool deleted = false;
  for (int k = 0; k < g->imp_count; ++k) {
    ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0) continue;
    if (g->ub[e.binary] - g->lb[e.binary] < kFixedRange && g->ub[e.col] - g->lb[e.col] < kFixedRange) {
      e.binary = e.col = -1;
      deleted = true;
    }
  }
  if (deleted) compact(g);
}

int boundset_fix_binaries_by_implications(MipState* state, double* work) {
  GlobalDomain* g = state->domain;
  const double tol = param_dbl<kRowFeasTol>(env_of(state));
  bool changed = false;
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0) continue;
    const bool contradicts = e.sense == '<' ? g->lb[e.col] > e.bound + tol : g->ub[e.col] < e.bound - tol;
    if (!contradicts) continue;
    const int y = e.binary;
    if (e.side == 0 && g->lb[y] < 0.5) {
      boundset_tighten_bound(state, y, '>', work, 1.0);
      changed = true;
    } else if (e.side == 1 && g->ub[y] > 0.5) {
      boundset_tighten_bound(state, y, '<', work, 0.0);
      changed = true;
    }
  }
  return changed ? boundset_propagate(state, work) : 0;
}

int boundset_best_implied_bounds(const MipState* state, const double* p, int* best_lo, int* best_up, int include) {
  const GlobalDomain* g = state->domain;
  SolverEnv* env = env_of(state);
  const std::size_t vars = static_cast<std::size_t>(g->n) + static_cast<std::size_t>(g->m);
  EnvBuffer<double> lo(env), up(env);
  if (!lo.alloc_zeroed(env, vars + 1) || !up.alloc_zeroed(env, vars + 1)) return 10001;
  std::copy(g->lb, g->lb + vars, lo.data());
  std::copy(g->ub, g->ub + vars, up.data());
  std::fill(best_lo, best_lo + vars, -1);
  std::fill(best_up, best_up + vars, -1);
  const auto real = [&](int k) { return k >= 0 && g->imp[k].binary < g->n; };
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0 || (!include && e.binary >= g->n)) continue;
    const double a = trigger_share(e.side, p[e.binary]);
    const int x = e.col;
    if (e.sense == '<') {
      const double v = g->ub[x] * a + e.bound * (1 - a);
      double& best = up.data()[x];
      if (v < best - kImproveTol || (v < best + kImproveTol && real(k) && best_up[x] >= 0 && !real(best_up[x]))) {
        best = v;
        best_up[x] = k;
      }
    } else {
      const double v = g->lb[x] * a + e.bound * (1 - a);
      double& best = lo.data()[x];
      if (v > best + kImproveTol || (v > best - kImproveTol && real(k) && best_lo[x] >= 0 && !real(best_lo[x]))) {
        best = v;
        best_lo[x] = k;
      }
    }
  }
  return 0;
}

int boundset_get_implied_bound(const MipState* state, int k, int* binary, double* coef, double* constant) {
  if (k < 0) {
    *binary = -1;
    return 0;
  }
  const GlobalDomain* g = state->domain;
  const ImpliedBoundEntry& e = g->imp[k];
  const double cur = e.sense == '<' ? g->ub[e.col] : g->lb[e.col];
  *binary = e.binary;
  if (e.side == 1) {
    *coef = e.bound - cur;
    *constant = cur;
  } else {
    *coef = cur - e.bound;
    *constant = e.bound;
  }
  return e.side;
}

namespace {

// Entries "y = 0 forces x <= 0" with x below the limit; f(entry) for each.
template <class F>
void each_vub(const GlobalDomain* g, int limit, F f) {
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0 || e.side != 0 || e.sense != '<' || !(e.bound < kZeroValue) || e.col >= limit) continue;
    f(e.binary, e.col);
  }
}

}  // namespace

void boundset_collect_vub_binaries(const MipState* state, const double* q, const int* excl, int* out, int limit,
                                   int* count) {
  const GlobalDomain* g = state->domain;
  each_vub(g, limit, [&](int y, int x) {
    if (q[y] < kZeroValue && q[x] < kZeroValue && out[x] < 0 && std::fabs(g->lb[x]) < kZeroValue &&
        g->ub[x] <= kVubCollectUb && (!excl || excl[y] == -1)) {
      out[x] = y;
      if (count) ++*count;
    }
  });
}

namespace {

bool vub_pair(const GlobalDomain* g, int y, int x) {
  return g->lb[y] == 0.0 && g->ub[y] == 1.0 && std::fabs(g->lb[x]) < kZeroValue && g->ub[x] <= kVubPickUb;
}

}  // namespace

void boundset_pick_vub_binaries(const MipState* state, const double* value, int* out, double* out_val, int limit,
                                int* count) {
  const GlobalDomain* g = state->domain;
  for (int x = 0; x < limit; ++x) out[x] = -1;
  each_vub(g, limit, [&](int y, int x) {
    if (!vub_pair(g, y, x)) return;
    if (out[x] < 0) {
      out[x] = y;
      out_val[x] = value[y];
      if (count) ++*count;
    } else if (value[y] < out_val[x]) {
      out[x] = y;
      out_val[x] = value[y];
    }
  });
}

void boundset_map_vub_binaries(const MipState* state, int* out, int n) {
  for (int j = 0; j < n; ++j) out[j] = -1;
  const GlobalDomain* g = state ? state->domain : nullptr;
  if (!g) return;
  each_vub(g, n, [&](int y, int x) {
    if (vub_pair(g, y, x)) out[x] = y;
  });
}
