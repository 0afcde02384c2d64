// Restarts of a MIP search (see restart.h).
//
// The restart model is built in the columns of the innermost state T and presolved;
// the nested state searches the presolved model and maps to T through the presolve
// state it takes over (crush down, postsolve up). The solution pool and the cutoff
// stay the first state's (root columns, minimisation objective including the
// constant, which presolve keeps in the presolved model's objective constant); the
// pseudocost tables, which every level reads from the first state, are re-indexed by
// column for the nested state; the incumbent is crushed into the nested state's own
// pool, where its heuristics look for it.
#include "mip/restart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "mip/adaptcons.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/miplog.h"
#include "mip/mipsolve.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/relsolve.h"
#include "mip/root.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/attrget.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/mipquality.h"
#include "presolve/lppost.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "mip/roothelper.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

int (*restart_test_fail)(MipState* state) = nullptr;
void (*restart_test_phase)(MipState* state, int leaving) = nullptr;

namespace {

constexpr int kRowMipLim = param_row("QUOR_PAR_MIPLIM");
constexpr int kRowMipLimRatio = param_row("QUOR_PAR_MIPLIMRATIO");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowPreMakeEq = param_row("QUOR_PAR_PREMAKEEQ");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowDistributed = param_row("QUOR_PAR_DISTRIBUTED");
constexpr int kRowGomoryPasses = param_row("GomoryPasses");
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowVarBranch = param_row("VarBranch");
// Reliability count of the pseudocosts after a tree restart: automatic, at most 10.
constexpr int kRestartReliability = -10;
// Presolve statuses of the in-tree test.
constexpr int kPresolveInfeasible = 3;
constexpr int kPresolveInfOrUnbd = 4;
constexpr int kPresolveTimeLimit = 9;
constexpr int kPresolveInterrupted = 11;
constexpr int kPresolveWorkLimit = 16;
// The in-tree test's column and row limits on models of at most this many columns (rows).
constexpr int kSmallModel = 54;
constexpr int kSmallLimit = 10;
// Presolve probing level of the in-tree test under the automatic setting.
constexpr int kInTreeProbing = 3;

constexpr double kInf = 1e100;
// The node-count path: any budget other than the default restarts once it is spent.
constexpr double kDefaultMipLim = 510.0;
// Weight of the old value in the tree growth average (at most).
constexpr double kGrowthWeightCap = 0.998;
// Work past the reduction-score mark after which a growing tree restarts.
constexpr double kReductionWork = 5e10;
// A row slack range at most this wide makes the row an equation.
constexpr double kEmptySlack = 1e-10;
// Equal-activity tolerance that makes a '<' row an equation.
constexpr double kEqualRowTol = 1e-10;
// Least slack that moves a '<' row's right-hand side down to its largest activity.
constexpr double kSlackShift = 1e-6;
// The objective cut needs an objective below this.
constexpr double kObjCutLimit = 1e7;
// Objective coefficients at or below this are not objective terms.
constexpr double kTinyObjective = 1e-10;

MipState* innermost(MipState* s) { return s->root->origin ? s->root->origin : s->root; }
const MipState* innermost(const MipState* s) { return s->root->origin ? s->root->origin : s->root; }

double nodes_since_restart(const MipState* r) {
  return r->explored_at_restart < 0 ? r->explored : r->explored - r->explored_at_restart;
}

// Columns fixed by the global domain that the model leaves free.
int fixed_in_domain(const MipState* t) {
  const ModelData* d = t->model->Data;
  const GlobalDomain* g = t->domain;
  if (!g) return 0;
  int k = 0;
  for (int j = 0; j < d->NumVars; ++j)
    if (g->lb[j] >= g->ub[j] && d->Lb[j] < d->Ub[j]) ++k;
  return k;
}

// The reduction score: links probing proved plus columns the global domain fixed,
// weighted by MIPFocus.
int reduction_score(const MipState* t) {
  long long m = static_cast<long long>(t->link_count) + fixed_in_domain(t);
  const int focus = param_int<kRowMIPFocus>(t->model->Env);
  if (focus == 2) m *= 2;
  if (focus == 3) m *= 5;
  return static_cast<int>(std::min<long long>(m, 2000000000));
}

bool has_incumbent(const MipState* s) { return tree_incumbent_objective(s) < kInf; }

// Whether a state of the chain up to t handled symmetry (orbits found, bounds or
// fixings that keep one member of an orbit). Its cuts may then hold only for the
// members it kept, while the nested state finds its own orbits on the restart model
// without those cuts and keeps other members: together they can cut off every optimum.
bool chain_handled_symmetry(const MipState* t) {
  for (const MipState* s = t; s; s = s->parent) {
    const SymmetryState* ss = s->symm;
    if (ss && (ss->structure || ss->kept || ss->breaks > 0 || ss->fixings > 0)) return true;
  }
  return false;
}

}  // namespace

int restart_supported(const MipState* state) {
  const MipState* r = state->root;
  const ModelData* d = r->model->Data;
  if (d->NumSOS > 0 || d->NumQNZs > 0 || d->NumQConstrs > 0 || d->NumGenConstrs > 0) return 0;
  // The restart model is built from the linear rows alone: bilinear constraints and
  // cones would be lost from it, and its solutions then break them.
  if (d->NumBilinear > 0 || d->NumCones > 0) return 0;
  if (d->NumScenarios > 0 || r->scen || d->NumPWLInUse > 0) return 0;
  if (r->pool_mode > 0) return 0;
  // Lazy rows stay out of the restart model's rows.
  for (const MipState* s = innermost(state); s; s = s->parent)
    if (s->cuts && s->cuts->lazy.count > 0) return 0;
  return 1;
}

void restart_note_event_level(MipState* state, int level) {
  MipState* o = state->root;
  MipState* a = innermost(state);
  const SolverEnv* env = o->model->Env;
  if (param_dbl<kRowMipLim>(env) >= kInf || param_int<kRowPresolve>(env) == 0 ||
      param_dbl<kRowPreMakeEq>(env) != 0.0)
    return;
  if (o->restart_count >= o->restart_limit || a->restart_level >= level) return;
  a->restart_level = level;
}

void restart_note_finished(MipState* root, int live_children) {
  MipState* r = root->root;
  const double n = r->finished;
  const double w = std::min(n / (n + 1.0), kGrowthWeightCap);
  r->growth_avg = w * r->growth_avg + (1.0 - w) * (live_children - 1.0);
}

int restart_branching_count(const MipState* t) {
  const PseudocostTable* p = t->pcost[0];
  return p ? p->reliability : 0;
}

int restart_should_restart(MipState* state) {
  MipState* S = state->root;
  MipState* T = innermost(state);
  SolverEnv* env = S->model->Env;
  const ModelData* d = T->model->Data;
  const double miplim = param_dbl<kRowMipLim>(env);
  const int nvars = d->NumVars;
  const double inc = tree_incumbent_objective(S);
  const double A = S->growth_avg;
  const double N = nodes_since_restart(S);
  const double X = S->explored;
  const bool presolve = param_int<kRowPresolve>(env) != 0;
  const double make_eq = param_dbl<kRowPreMakeEq>(env);

  // 4. Restarts off (checked first: the rest reads every column).
  if (miplim >= kInf) return 0;
  // 1-2. Score and node budget.
  const int m = reduction_score(T);
  const int w = std::max(1, S->workers_in_use);
  const double t = std::floor(std::sqrt(static_cast<double>(w)) * std::min(miplim, 1e15));
  double v = t;
  // Under a positive reliability count the first nodes strong-branch until their
  // candidates are reliable: the tree gets five budgets before a restart looks at it.
  if (restart_branching_count(T) > 0)
    v = 5 * t;
  else if (T->root_bound_after_cuts > -kInf && inc < kInf &&
           inc - tree_best_bound(T, 0) < 0.1 * (inc - T->root_bound_after_cuts))
    v = 2 * t;
  // 3. The reduction-score mark.
  if (S->reduction_mark == 0 && m > nvars / 5 + 10) {
    S->reduction_mark = 1;
    S->reduction_work = tree_sum_work_timers(S, nullptr);
  }
  // 5. Sub-MIPs of the heuristics do not restart: their budgets are small, and a
  // restart model that keeps every column would only repeat their root.
  if (!restart_supported(S) || env->SubMipLevel > 0) return 0;
  if (miplim != kDefaultMipLim && X >= miplim && N > 0 && S->tree_restarts == 0) return 1;
  // 6-7.
  if (S->restart_count >= S->restart_limit) return 0;
  // The columns the model fixes itself stay in the restart model: no reason alone.
  const bool setup_level = T->restart_level == 1 && T->domain && T->domain->fixed > nvars / 5 + 10 &&
                           m <= nvars / 5 + 10;
  if (T->restart_level != 0 && !setup_level && presolve && make_eq == 0.0) return 1;
  // 8. No node since the last restart: only the reduction score.
  if (N == 0) {
    const int limit = nvars <= 109 ? 10 : nvars / 10;
    return m > limit && presolve && make_eq <= 0.0 ? 1 : 0;
  }
  // 9. The incumbent is one objective step above the root bound.
  const double pobj = tree_cutoff_value(S) < kInf ? inc : kInf;
  if (S->objstep_mark == 0 && T->obj_step != 0.0 && T->obj_step > -kInf && T->root_bound_after_cuts > -kInf &&
      pobj - (T->root_bound_after_cuts + T->obj_step) <= 1e-8) {
    S->objstep_mark = 1;
    return 1;
  }
  // 10. Many node relaxations failed while Gomory cuts run at every pass.
  if (T->cut.gomory != 0 && param_int<kRowGomoryPasses>(env) == -1 && d->NumQConstrs == 0 &&
      std::max(X / 10, 10.0) < S->failed_relaxations)
    return 1;
  // 12. A growing tree long after the reductions were found.
  if (A >= 0.2 && presolve && S->reduction_mark &&
      tree_sum_work_timers(S, nullptr) > S->reduction_work + kReductionWork)
    return 1;
  // 13. Node-count gates: while few dives have started from the store (or from the
  // dealt heaps), the tree is young at any budget below 5v.
  if (N < 5 * v && S->heap_takes < 2 * w) return 0;
  if (N < v) return 0;
  if (N < 2 * v && A < 0.5) return 0;
  // 14.
  if (S->tree_restarts == 0 && param_int<kRowDistributed>(env) == 1) return 1;
  // 15. Growth gates.
  if ((N < 3 * v && A < 0.3) || (N < 4 * v && A < 0.2) || (N < 5 * v && A < 0.1) || (N < 10 * v && A < 0.05) ||
      A < 0)
    return 0;
  // 16.
  if ((T->cuts && T->cuts->direct.count > 10.0 * d->NumConstrs) || S->tree_restarts == 0) return 1;
  // 17-19.
  if (X - S->intree_mark <= 10 * t || param_dbl<kRowMipLimRatio>(env) <= 0) return 0;
  if (d->NumSOS == 0 && d->NumQConstrs == 0) return -1;
  return m > (nvars > 54 ? nvars / 5 : 10) && T->fixed_at_setup <= 0 ? 1 : 0;
}

namespace {

// The scratch vectors of build_model count against the environment: they throw
// std::bad_alloc when it refuses, which build_model turns into 10001.
template <class T>
EnvVector<T> scratch(SolverEnv* env, std::size_t n = 0, T v = T()) {
  return EnvVector<T>(n, v, EnvAllocator<T>(env));
}

int build_model_core(MipState* state, int objcut, bool domain_bounds, bool env_copy, SolverModel** out,
                     double* work) {
  MipState* T = innermost(state);
  SolverModel* M = T->model;
  const ModelData* d = M->Data;
  SolverEnv* env = M->Env;
  const GlobalDomain* g = T->domain;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!g || boundset_is_infeasible(g)) return 0;
  // The stored data may be scaled, with negated columns and '>' rows kept negated:
  // everything is read back in the caller's terms, as the relaxation reads it.
  const std::size_t nn = static_cast<std::size_t>(n);
  auto glbv = scratch<double>(env, nn), gubv = scratch<double>(env, nn), objv = scratch<double>(env, nn);
  attrget_lb(M, 0, n, nullptr, glbv.data());
  attrget_ub(M, 0, n, nullptr, gubv.data());
  for (int j = 0; j < n; ++j) {
    const double cs = d->ColScale ? d->ColScale[j] * d->ObjScale : 1.0;
    const bool neg = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1;
    objv[static_cast<std::size_t>(j)] = d->Obj[j] / cs * (neg ? -1.0 : 1.0);
  }
  // The model's own bounds for the rows' activities; the domain's are merged into the
  // new model's bounds below (between cycles the workers stand still).
  const double* glb = glbv.data();
  const double* gub = gubv.data();

  // Rows as triplets: the model's rows, the direct cuts, the objective cut.
  auto row_of_entry = scratch<int>(env), col_of_entry = scratch<int>(env);
  auto val_of_entry = scratch<double>(env), rhs = scratch<double>(env);
  auto sense = scratch<char>(env);
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
  row_of_entry.reserve(nz);
  col_of_entry.reserve(nz);
  val_of_entry.reserve(nz);
  rhs.assign(static_cast<std::size_t>(m), 0.0);
  attrget_rhs(M, 0, m, nullptr, rhs.data());
  sense.assign(d->Sense, d->Sense + m);
  auto cbeg = scratch<std::int64_t>(env, nn + 1);
  auto clen = scratch<int>(env, nn), cind = scratch<int>(env, nz + 1);
  auto cval = scratch<double>(env, nz + 1);
  attrget_columns(d, cbeg.data(), clen.data(), cind.data(), cval.data());
  auto lo = scratch<double>(env, static_cast<std::size_t>(m)), hi = scratch<double>(env, static_cast<std::size_t>(m));
  for (int j = 0; j < n; ++j) {
    for (std::int64_t k = cbeg[static_cast<std::size_t>(j)]; k < cbeg[static_cast<std::size_t>(j)] + clen[static_cast<std::size_t>(j)]; ++k) {
      const int i = cind[static_cast<std::size_t>(k)];
      const double a = cval[static_cast<std::size_t>(k)];
      row_of_entry.push_back(i);
      col_of_entry.push_back(j);
      val_of_entry.push_back(a);
      const double l = glb[j], u = gub[j];
      lo[static_cast<std::size_t>(i)] += a > 0 ? (l <= -kInf ? -kInf : a * l) : (u >= kInf ? -kInf : a * u);
      hi[static_cast<std::size_t>(i)] += a > 0 ? (u >= kInf ? kInf : a * u) : (l <= -kInf ? kInf : a * l);
    }
  }
  if (work) *work += 2.0 * static_cast<double>(nz);
  // A row whose slack the domain fixes at 0 is an equation (not an adaptive one: its
  // rows are rewritten per node). A '<' row the bounds hold at its right-hand side is
  // one too; one whose largest activity stays below it gets that activity as
  // right-hand side.
  const bool domain_rows = domain_bounds && !d->ColScale && d->NegatedCols != 1 && g->m == m;
  for (int i = 0; i < m; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (domain_rows && sense[k] != '=' && g->ub[n + i] <= kEmptySlack && !adaptcons_contains(T->adapt_set, i))
      sense[k] = '=';
    if (sense[k] == '<') {
      if (lo[k] > -kInf / 2 && lo[k] >= rhs[k] - kEqualRowTol) sense[k] = '=';
      else if (hi[k] < kInf / 2 && rhs[k] - hi[k] > kSlackShift) rhs[k] = hi[k];
    } else if (sense[k] == '>') {
      if (hi[k] < kInf / 2 && hi[k] <= rhs[k] + kEqualRowTol) sense[k] = '=';
      else if (lo[k] > -kInf / 2 && lo[k] - rhs[k] > kSlackShift) rhs[k] = lo[k];
    }
  }
  int rows = m;
  if (const CutPool* pool = T->cuts) {
    for (int c = 0; c < pool->direct.count; ++c) {
      const CutRecord* cut = pool->direct.records[c];
      if (!cut || cut->len == 0) continue;
      for (int k = 0; k < cut->len; ++k) {
        row_of_entry.push_back(rows);
        col_of_entry.push_back(cut->ind[k]);
        val_of_entry.push_back(cut->val[k] * cut->scale);
      }
      rhs.push_back(cut->rhs * cut->scale);
      sense.push_back(cut->sense);
      ++rows;
    }
  }
  if (objcut) {
    // sum c_j x_j <= pobj - K - step: the constant stays out of the row, and tiny
    // terms keep their place (dropping them could cut off the optimum).
    const double inc = tree_incumbent_objective(T);
    const double step = T->obj_step;
    const bool integral_step = step >= 0 && std::fabs(step - std::round(step)) < 1e-9;
    if (inc < kObjCutLimit && integral_step) {
      bool any = false;
      for (int j = 0; j < n; ++j) {
        const double c = objv[static_cast<std::size_t>(j)];
        if (c == 0.0) continue;
        any = any || std::fabs(c) > kTinyObjective;
        row_of_entry.push_back(rows);
        col_of_entry.push_back(j);
        val_of_entry.push_back(c);
      }
      if (any) {
        rhs.push_back(inc - d->ObjCon - step);
        sense.push_back('<');
        ++rows;
      } else {
        while (!row_of_entry.empty() && row_of_entry.back() == rows) {
          row_of_entry.pop_back();
          col_of_entry.pop_back();
          val_of_entry.pop_back();
        }
      }
    }
  }

  // Column-wise form.
  const std::size_t total = row_of_entry.size();
  auto beg = scratch<std::int64_t>(env, static_cast<std::size_t>(n) + 1);
  auto len = scratch<int>(env, static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < total; ++k) ++len[static_cast<std::size_t>(col_of_entry[k])];
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) beg[j + 1] = beg[j] + len[j];
  auto ind = scratch<int>(env, total + 1);
  auto val = scratch<double>(env, total + 1);
  auto pos = scratch<std::int64_t>(env, static_cast<std::size_t>(n));
  std::copy(beg.begin(), beg.end() - 1, pos.begin());
  // Entries of a column keep row order: model rows first, then the cuts in pool order.
  // (The sort's tie on the entry's place keeps it stable without a buffer of its own.)
  auto order = scratch<std::size_t>(env, total);
  for (std::size_t k = 0; k < total; ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return row_of_entry[a] != row_of_entry[b] ? row_of_entry[a] < row_of_entry[b] : a < b;
  });
  for (std::size_t q : order) {
    const std::size_t j = static_cast<std::size_t>(col_of_entry[q]);
    ind[static_cast<std::size_t>(pos[j])] = row_of_entry[q];
    val[static_cast<std::size_t>(pos[j]++)] = val_of_entry[q];
  }
  auto vtype = scratch<char>(env, static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) vtype[static_cast<std::size_t>(j)] = d->VType ? d->VType[j] : 'C';
  auto lb = scratch<double>(env), ub = scratch<double>(env);
  lb.assign(glb, glb + n);
  ub.assign(gub, gub + n);
  // The domain holds stored bounds; on scaled or negated data they are not in the
  // caller's terms read above, and the model's own bounds stand alone.
  if (domain_bounds && !d->ColScale && d->NegatedCols != 1) {
    // Between cycles the workers stand still and the domain's bounds are the search's.
    const double* dl = tree_local_lower_bounds(T);
    const double* du = tree_local_upper_bounds(T);
    for (std::size_t j = 0; dl && du && j < nn; ++j) {
      lb[j] = std::max(lb[j], dl[j]);
      ub[j] = std::min(ub[j], du[j]);
    }
  }
  if (work) *work += 4.0 * static_cast<double>(total) + n;

  SolverModel* nm = nullptr;
  // The data keeps the minimisation form: load as a minimisation, then take the sense.
  // The in-tree copy is presolved under settings of its own.
  int rc = model_load_quiet(env, &nm, env_copy ? 1 : 0, 0, d->ModelName ? d->ModelName : "", n, rows, 1, d->ObjCon, objv.data(),
                            sense.data(), rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lb.data(),
                            ub.data(), vtype.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  if (rc != 0) {
    if (nm) model_free(&nm);
    return rc;
  }
  nm->Data->ObjSense = d->ObjSense;
  *out = nm;
  return 0;
}

int build_model(MipState* state, int objcut, bool domain_bounds, bool env_copy, SolverModel** out, double* work) {
  *out = nullptr;
  try {
    return build_model_core(state, objcut, domain_bounds, env_copy, out, work);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

}  // namespace

int restart_build_model(MipState* state, int objcut, SolverModel** out, double* work) {
  // The global domain's bounds: what the search fixed (reduced costs, probing) leaves
  // the restart model, which is what makes it smaller than the model it replaces.
  return build_model(state, objcut, true, false, out, work);
}

namespace {

// Gives back every worker's nodes and drops every open node; the store's bound
// becomes bound.
int clear_tree(MipState* S, double bound) {
  for (int k = 0; S->workers && k < S->workers_created; ++k) {
    if (!S->workers[k]) continue;
    if (int rc = context_return_nodes(S->workers[k]); rc != 0) return rc;
  }
  tree_sample_open_nodes(S);
  // A root whose loop has just ended waits in the store holding its result (the search
  // takes it as its first node), and the pruning keeps nodes that hold one. The search
  // it would start is the one being replaced: without its result it goes with the rest.
  if (NodeStore* store = S->nodes) {
    for (int k = 0; k < store->count; ++k) node_free_result(S->model->Env, store->open[k]);
  }
  nodeset_prune_by_cutoff(S, -kInf);
  if (S->nodes) S->nodes->global_bound = bound;
  return 0;
}

// Undoes the registration of a nested state that did not get to carry the search.
void drop_nested(MipState* S, MipState* T, MipState** nested) {
  MipState* ns = *nested;
  if (!ns) return;
  if (ns->helper_index >= 0 && ns->helper_index < S->num_helpers && S->helpers[ns->helper_index] == ns) {
    for (int k = ns->helper_index + 1; k < S->num_helpers; ++k) {
      S->helpers[k - 1] = S->helpers[k];
      S->helpers[k - 1]->helper_index = k - 1;
    }
    --S->num_helpers;
  }
  for (MipState* a = T; a; a = a->parent) a->origin = T;
  // The nested root went to the store: drop it with everything else.
  nodeset_prune_by_cutoff(S, -kInf);
  ns->root_queued = 0;
  ns->root_node = nullptr;
  tree_free_mip_state(S->model->Env, nested);
}

}  // namespace

namespace {

constexpr int kRowCutAggPasses = param_row("CutAggPasses");

// The families that Cuts 2 sets and that "cuts off" clears, with their Cuts 2 level.
constexpr struct {
  int family;
  int level;
} kRestartFamilies[] = {
    {kCutCover, 2},   {kCutClique, 1},      {kCutImplied, 2},   {kCutProjImplied, 1}, {kCutMIR, 1},
    {kCutStrongCG, 1}, {kCutFlowCover, 1},  {kCutFlowPath, 1},  {kCutGUBCover, 1},    {kCutMIPSep, 1},
    {kCutProbeLift, 1}, {kCutInfProof, 2},  {kCutRLT, 1},       {kCutRelaxLift, 1},   {kCutBQP, 1},
    {kCutPSD, 1},     {kCutLiftProject, 1}, {kCutSymmetry, 1},  {kCutPairVars, 1},    {kCutZeroHalf, 1},
    {kCutModK, 1},    {kCutNetwork, 1},
};

// A level changes only where the user left the family automatic.
void set_family(SolverEnv* env, CutSettings* cut, int family, int level) {
  if (env->Param[tree_cut_family_param(family)].i == -1) cut->level[family] = level;
}
void set_gomory(SolverEnv* env, CutSettings* cut, int passes) {
  if (param_int<kRowGomoryPasses>(env) == -1) cut->gomory = passes;
}
void set_aggregation(SolverEnv* env, CutSettings* cut, int level) {
  if (param_int<kRowCutAggPasses>(env) == -1) cut->agg_passes = level;
}

void cuts_off(SolverEnv* env, CutSettings* cut) {
  for (const auto& f : kRestartFamilies) set_family(env, cut, f.family, 0);
  set_gomory(env, cut, 0);
}

}  // namespace

RestartCutInputs restart_cut_inputs(const MipState* S, const MipState* T, double N, double X, double bb) {
  const ModelData* d = T->model->Data;
  auto root_gain = [](const MipState* s) {
    return s->root_lp_obj > -kInf && s->root_bound_after_cuts > -kInf ? s->root_bound_after_cuts - s->root_lp_obj
                                                                        : 0.0;
  };
  RestartCutInputs in{};
  in.nodes = N;
  in.failed = S->failed_relaxations;
  in.failed_limit = std::max(X / 10, 10.0);
  in.first_tree_restart = N > 0 && S->tree_restarts == 1;
  in.root_gain = std::max(root_gain(S), root_gain(T));
  in.tree_gain = T->root_bound_after_cuts > -kInf && bb < kInf ? bb - T->root_bound_after_cuts : 0.0;
  // The relaxation that carries T's nodes holds T's model with its active cuts as rows.
  // Workers belong to the first state and keep a relaxation only while the tree runs,
  // so the growth is read from the active list: a missing relaxation must not read as
  // "the cuts cost nothing", which asks for cuts at every node.
  in.growth = cutset_active_growth(T);
  in.switch_count = T->switch_count;
  in.columns = d->NumVars;
  in.rows = d->NumConstrs;
  in.int_columns = d->NumIntVars;
  in.bin_columns = d->NumBinVars;
  in.bilinear = d->NumBilinear > 0;
  in.quick_dive = T->quick_dive;
  return in;
}

void restart_cuts_off(MipState* state) { cuts_off(state->model->Env, &state->cut); }

int restart_choose_cut_levels(SolverEnv* env, const RestartCutInputs& in, CutSettings* cut) {
  const bool many_failed = in.failed > in.failed_limit;
  // Reconsidered only after many failed relaxations or at the first tree restart.
  if (!many_failed && !(in.nodes > 0 && in.first_tree_restart)) return 1;
  const int cuts = param_int<kRowCuts>(env);
  if (cuts == 2) {
    for (const auto& f : kRestartFamilies) set_family(env, cut, f.family, f.level);
    set_gomory(env, cut, -3);
    set_aggregation(env, cut, 5);
    return 1;
  }
  if (cuts == 3) {
    set_aggregation(env, cut, 5);
    return 1;
  }
  if (cuts >= 0 || (cuts == -1 && in.quick_dive)) return 1;
  // Automatic.
  const double a = in.root_gain, k = in.tree_gain, g = in.growth;
  bool off = many_failed;
  if (!off && k > 2 * (a + 1e-6)) {
    // The tree gained far more than the cuts: only wide, mostly binary models keep
    // Gomory cuts, whatever their setting.
    if (in.columns > 10.0 * in.rows && 10.0 * (in.int_columns - in.bin_columns) < in.bin_columns) {
      cut->gomory = 5;
      return 1;
    }
    off = true;
  }
  if (off) {
    cuts_off(env, cut);
    if (g > 0.5) return 0;
    return many_failed ? 0 : 1;
  }
  set_gomory(env, cut, -3);
  set_family(env, cut, kCutProjImplied, 1);
  const double kk = k + 1e-6;
  if (in.switch_count > 0.4 * in.columns && a > g * kk + 1e-10) {
    set_family(env, cut, kCutFlowCover, 2);
    set_aggregation(env, cut, 5);
  }
  if (a > 10 * g * kk + 1e-10) {
    set_aggregation(env, cut, 5);
    for (int f : {kCutMIR, kCutStrongCG, kCutFlowCover, kCutFlowPath, kCutSymmetry}) set_family(env, cut, f, 2);
    if (in.bilinear) set_family(env, cut, kCutRLT, 2);
  }
  return 1;
}

int restart_intree_limits(int columns, int rows, double inc, double bb, double last_bb, double root_bound, int* lc,
                          int* lr) {
  *lc = columns <= kSmallModel ? kSmallLimit : columns / 5;
  *lr = rows <= kSmallModel ? kSmallLimit : rows / 5;
  if (inc >= kInf) return 0;
  const double gap = inc - bb, b = bb - root_bound;
  int div = 1;
  if (bb - last_bb < 0.0002 * gap) div = 10;
  else if (b < 0.1 * gap) div = 4;
  else if (b < 0.3 * gap) div = 3;
  else if (b < 0.5 * gap) div = 2;
  *lc /= div;
  *lr /= div;
  return div;
}

int restart_restart_in_tree(MipState* state, WorkTimer* work) {
  MipState* S = state->root;
  MipState* T = innermost(state);
  double scratch = 0.0;
  double* w = work ? &work->work : &scratch;
  // Learnt cuts wait for the restart that would carry them; none is tried meanwhile.
  if (T->cuts && T->cuts->direct.count > 0) return 0;
  S->intree_mark = S->explored;
  SolverModel* copy = nullptr;
  if (build_model(T, 0, true, true, &copy, w) != 0) {
    if (copy) model_free(&copy);
    return 0;
  }
  const double bb = tree_best_bound(T, 0);
  int result = 0;
  bool end_search = false;
  if (!copy) {
    // The global domain is empty.
    end_search = true;
  } else {
    SolverEnv* cenv = copy->Env;
    param_int<kParOutputFlag>(cenv) = 0;
    param_int<kParThreads>(cenv) = 1;
    cenv->SubMipLevel = S->model->Env->SubMipLevel;
    // The automatic probing level probes fully: the test asks what presolve can remove.
    int level = param_int<kRowPreProbe>(S->model->Env);
    if (level == 1) level = kInTreeProbing;
    int pstatus = 0;
    if (mipprep_presolve(copy, level, nullptr, work, &pstatus) != 0) {
      result = 0;
    } else if (pstatus == kPresolveInterrupted || pstatus == kPresolveTimeLimit || pstatus == kPresolveWorkLimit) {
      S->status = pstatus;
    } else if (pstatus == kPresolveInfeasible || pstatus == kPresolveInfOrUnbd) {
      S->status = has_incumbent(S) ? kMipOptimal : kMipInfeasible;
      end_search = true;
    } else if (pstatus == 0 && !copy->Presolved) {
      // Presolve settled the whole copy: a restart solves it at its root, its solution
      // reaching the search there.
      result = 1;
    } else if (pstatus == 0) {
      const ModelData* p = copy->Presolved->Data;
      const ModelData* d = T->model->Data;
      const double last = S->intree_tried ? S->intree_bound : -kInf;
      S->intree_tried = 1;
      S->intree_bound = bb;
      int lc = 0, lr = 0;
      (void)restart_intree_limits(d->NumVars, d->NumConstrs, tree_incumbent_objective(S), bb, last,
                                  T->root_bound_after_cuts, &lc, &lr);
      const int rc_cols = d->NumVars - p->NumVars, rc_rows = d->NumConstrs - p->NumConstrs;
      if (rc_cols - S->intree_removed_cols > lc || rc_rows - S->intree_removed_rows > lr) {
        result = 1;
        S->intree_removed_cols = std::max(S->intree_removed_cols, rc_cols);
        S->intree_removed_rows = std::max(S->intree_removed_rows, rc_rows);
      }
    }
    model_free(&copy);
  }
  if (end_search || (result != 0 && bb >= kInf)) {
    if (clear_tree(S, kInf) != 0) return 0;
    if (S->status == kMipInProgress) S->status = has_incumbent(S) ? kMipOptimal : kMipInfeasible;
    return 0;
  }
  return result;
}

namespace {

constexpr int kRowPresolveLevel = param_row("Presolve");
// Source of solutions that presolve of the restart model settled.
constexpr int kSourceMoved = 33;
// Violations up to which a crushed incumbent still counts as a solution of the new level.
constexpr double kCrushedRowTol = 1e-6;
constexpr double kCrushedIntTol = 1e-5;

// src (a model built by presolve on another environment) loaded anew on env, read
// back in the caller's terms as the restart model is. 0 or an error code.
int reload_model(SolverModel* src, SolverEnv* env, SolverModel** out) {
  *out = nullptr;
  const ModelData* d = src->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
  EnvBuffer<double> obj, lb, ub, rhs, val;
  EnvBuffer<std::int64_t> beg;
  EnvBuffer<int> len, ind;
  EnvBuffer<char> sense, vtype;
  if (!obj.alloc_zeroed(env, nn + 1) || !lb.alloc_zeroed(env, nn + 1) || !ub.alloc_zeroed(env, nn + 1) ||
      !rhs.alloc_zeroed(env, mm + 1) || !val.alloc_zeroed(env, nz + 1) || !beg.alloc_zeroed(env, nn + 1) ||
      !len.alloc_zeroed(env, nn + 1) || !ind.alloc_zeroed(env, nz + 1) || !sense.alloc_zeroed(env, mm + 1) ||
      !vtype.alloc_zeroed(env, nn + 1))
    return 10001;
  attrget_lb(src, 0, n, nullptr, lb.data());
  attrget_ub(src, 0, n, nullptr, ub.data());
  attrget_rhs(src, 0, m, nullptr, rhs.data());
  attrget_columns(d, beg.data(), len.data(), ind.data(), val.data());
  for (int j = 0; j < n; ++j) {
    const double cs = d->ColScale ? d->ColScale[j] * d->ObjScale : 1.0;
    const bool neg = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1;
    obj[j] = d->Obj[j] / cs * (neg ? -1.0 : 1.0);
    vtype[j] = d->VType ? d->VType[j] : 'C';
  }
  for (int i = 0; i < m; ++i) sense[i] = d->Sense[i];
  SolverModel* nm = nullptr;
  int rc = model_load_quiet(env, &nm, 0, 0, "", n, m, 1, d->ObjCon, obj.data(), sense.data(), rhs.data(), beg.data(),
                            len.data(), ind.data(), val.data(), lb.data(), ub.data(), vtype.data(), 0, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 0);
  if (rc != 0) {
    if (nm) model_free(&nm);
    return rc;
  }
  nm->Data->ObjSense = d->ObjSense;
  *out = nm;
  return 0;
}

// The reload carries only the linear part of a model: a presolved model with anything
// else in it cannot stand for the restart model. The copy must also still be of T's
// model as it is: its columns, rows and nonzeros.
bool kept_model_fits(SolverModel* kept, const SolverModel* model) {
  const PresolveState* st = preplog_model_presolve(kept);
  if (!kept->Presolved || !kept->Presolved->Data || !st) return false;
  const ModelData* src = kept->Data;
  const ModelData* d = model->Data;
  if (src->NumVars != d->NumVars || src->NumConstrs != d->NumConstrs || src->NumNZs != d->NumNZs ||
      st->orig_cols != d->NumVars || st->orig_rows != d->NumConstrs)
    return false;
  const ModelData* p = kept->Presolved->Data;
  return p->NumSOS == 0 && p->NumQConstrs == 0 && p->NumQNZs == 0 && p->NumGenConstrs == 0 && p->NumBilinear == 0 &&
         p->NumCones == 0 && p->NumPWLObjVars == 0 && p->NumPWLInUse == 0 && st->is_quadratic == 0;
}

// The presolved copy of T's model that the presolve helper kept, when it still fits
// T: made from T's own model (its columns), with its presolved model and presolve
// state. Taken from T (a copy that does not fit is dropped). The presolved model is
// loaded anew on env, so that the nested search runs under the search's settings.
// *out: the copy, ready for the set-up; NULL when none. 0 or an error code.
int take_kept_model(MipState* T, SolverEnv* env, SolverModel** out) {
  *out = nullptr;
  SolverModel* kept = T->restart_kept;
  if (!kept) return 0;
  T->restart_kept = nullptr;
  if (!kept_model_fits(kept, T->model)) {
    model_free(&kept);
    return 0;
  }
  SolverModel* pm = nullptr;
  if (int rc = reload_model(kept->Presolved, env, &pm); rc != 0) {
    model_free(&kept);
    return rc;
  }
  model_free(&kept->Presolved);
  kept->Presolved = pm;
  *out = kept;
  return 0;
}

// The presolve probing level of the restart model: QUOR_PAR_PREPROBE, whose automatic
// value probes fully under Presolve 2 or after nodes, lightly under Presolve 1, and
// at level 3 for a restart that probing asked for.
int restart_probing_level(const SolverEnv* env, const MipState* T, double N) {
  const int level = param_int<kRowPreProbe>(env);
  if (level != 1) return level;
  const int presolve = param_int<kRowPresolveLevel>(env);
  if (presolve == 2 || (presolve == -1 && N > 0)) return 4;
  if (presolve == 1) return 1;
  return T->restart_level == 2 ? 3 : 1;
}

// Settings the restart changes for its own duration and puts back on every path: the
// log stays quiet while the restart model is presolved; the test hook hears the end.
class RestartScope {
 public:
  RestartScope(MipState* S, SolverEnv* env) : S_(S), env_(env), output_(param_int<kParOutputFlag>(env)) {
    if (restart_test_phase) restart_test_phase(S_, 0);
  }
  ~RestartScope() {
    param_int<kParOutputFlag>(env_) = output_;
    if (restart_test_phase) restart_test_phase(S_, 1);
  }
  void quiet() { param_int<kParOutputFlag>(env_) = -1; }
  void loud() { param_int<kParOutputFlag>(env_) = output_; }
  RestartScope(const RestartScope&) = delete;
  RestartScope& operator=(const RestartScope&) = delete;

 private:
  MipState* S_;
  SolverEnv* env_;
  int output_;
};

// Frees a model on every path unless released.
struct ModelOwner {
  SolverModel* m = nullptr;
  ~ModelOwner() {
    if (m) model_free(&m);
  }
};

// Presolve settled the whole restart model: its solution, postsolved into T's columns,
// is offered as a solution of T. *done is 1 when nothing better is left to search: the
// point was taken, or it does not beat the cutoff. 0 or an error code.
int install_settled(MipState* T, SolverModel* nm, int* done, WorkTimer* work) {
  *done = 0;
  PresolveState* st = preplog_model_presolve(nm);
  if (!st) return 0;
  SolverEnv* env = T->model->Env;
  const int n = T->model->Data->NumVars;
  EnvBuffer<double> x, px;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !px.alloc_zeroed(env, static_cast<std::size_t>(std::max(st->n_presolved_cols, 0)) + 1))
    return 10001;
  if (int rc = lppost_uncrush_primal(env, st, px.data(), x.data(), n); rc != 0) return rc;
  if (quality_objective_value(T->model, x.data()) >= tree_cutoff_value(T)) {
    *done = 1;
    return 0;
  }
  int result = kInstallRefused;
  if (int rc = solutionset_install_incumbent(T, T->root_node, x.data(), 0, kSourceMoved, 0, kSourceMoved, 0, &result,
                                             work);
      rc != 0)
    return rc;
  *done = result == kInstallAccepted || result == kInstallDuplicate;
  return 0;
}

// Pseudocost tables of the nested state ns, re-indexed from the tables the search
// reads (the first state's, in the columns of ns's parent): a column keeps its
// observations, counts included; row slots start empty. Built aside, so that a
// failure leaves the search's tables as they were. 0 or 10001.
int remap_pseudocosts(MipState* S, MipState* ns, PseudocostTable* out[4]) {
  const int n = ns->model->Data->NumVars;
  for (int k = 0; k < 4; ++k) {
    out[k] = nullptr;
    if (!S->pcost[k]) continue;
    if (int rc = pcostset_create(ns, nullptr, nullptr, &out[k]); rc != 0) {
      for (int q = 0; q < k; ++q) pcostset_free(ns->model->Env, &out[q]);
      return rc;
    }
    const PseudocostTable* old = S->pcost[k];
    PseudocostTable* t = out[k];
    for (int j = 0; j < n; ++j) {
      const int u = ns->col_up ? ns->col_up[j] : j;
      if (u < 0 || u >= old->n) continue;
      for (int d = 0; d < 2; ++d) {
        t->count[d][j] = old->count[d][u];
        t->sum[d][j] = old->sum[d][u];
      }
    }
    t->threshold = old->threshold;
    t->reliability = old->reliability;
    t->total = old->total;
    t->maximum = old->maximum;
  }
  return 0;
}

// The search's solutions crushed into ns's own pool (root columns down through every
// level): those the new level holds as solutions; the best of the others, when no
// entry holds a vector, as ns's best candidate. 0 or 10001.
int crush_solutions(MipState* S, MipState* ns, WorkTimer* work) {
  const SolutionPool* p = S->pool;
  if (!p || !ns->pool) return 0;
  SolverEnv* env = ns->model->Env;
  const int n = ns->model->Data->NumVars;
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  for (int k = 0; k < p->count && ns->pool->count < ns->pool->limit; ++k) {
    const PoolEntry& e = p->entries[k];
    if (!e.x) continue;
    int partial = 0;
    if (int rc = tree_crush_solution(ns, e.x, nullptr, y.data(), &partial, nullptr); rc != 0) return rc;
    if (partial) continue;
    double row = 0.0, integrality = 0.0;
    if (int rc = quality_violations(ns->model, y.data(), 0, &row, &integrality); rc != 0) return rc;
    if (row <= kCrushedRowTol && integrality <= kCrushedIntTol) {
      if (int rc = solutionset_pool_insert(ns, y.data(), nullptr, 0, e.source, e.tag, work, e.obj); rc != 0) return rc;
    } else if (!ns->best_candidate && !tree_pool_has_vector(ns)) {
      // Dual reductions may have cut the solution off: it still guides the heuristics.
      ns->best_candidate = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n) + 1));
      if (!ns->best_candidate) return 10001;
      std::memcpy(ns->best_candidate, y.data(), sizeof(double) * static_cast<std::size_t>(n));
      ns->best_candidate_obj = quality_objective_value(ns->model, y.data());
    }
  }
  return 0;
}

}  // namespace

int restart_onerow_due(const MipState* S, const MipState* T, double X) {
  const int p = param_int<param_row("QUOR_PAR_ONEROWLP")>(S->model->Env);
  if (p == 0) return 0;
  if (T->symm && T->symm->structure) return 0;
  if (p > 0) return 1;
  const int rows = T->model->Data->NumConstrs;
  const double L = rows < 10 ? 100.0 : 10.0 * rows;
  const double w = std::max(1, S->workers_in_use);
  return X - S->explored_at_onerow > L * w ? 1 : 0;
}

int restart_disaggregate_step(const MipState* S, SolverModel* model, double* work) {
  const int p = param_int<param_row("QUOR_PAR_DISAGGMULTIMPL")>(S->model->Env);
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (p == 0 || m == 0 || !d->VType || std::none_of(d->VType, d->VType + n, [](char t) { return t == 'B'; }))
    return 0;
  if (n >= 1000000) {
    // Very wide models only when every row is short.
    EnvBuffer<int> len;
    if (!len.alloc_zeroed(model->Env, static_cast<std::size_t>(m))) return 10001;
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
        if (++len[static_cast<std::size_t>(d->RowIndex[k])] > 99) return 0;
  }
  int added = 0, split = 0;
  double nz_added = 0.0, nz_removed = 0.0;
  int mode = 2;
  if (p == -1 && S->tree_restarts == 0) {
    if (int rc = restart_disaggregate_implications(model, 0, &added, &nz_added, &split, &nz_removed, work); rc != 0)
      return rc;
    if (split == 0) return 0;
    mode = static_cast<double>(m) + added - split <= 5.0 * m + 10000.0 ? 2 : 1;
  }
  const int rc = restart_disaggregate_implications(model, mode, &added, &nz_added, &split, &nz_removed, work);
  const int urc = QRXupdatemodel(model);
  return rc != 0 ? rc : urc;
}

double restart_accumulated_gain(const MipState* T, double bb) {
  const double above = T->parent ? T->parent->restart_gain : 0.0;
  if (T->root_bound_after_cuts <= -kInf || bb >= kInf) return above;
  return bb - T->root_bound_after_cuts + above;
}

int restart_restart_root(MipState* state, Relaxation* relaxation, WorkTimer* work) {
  MipState* S = state->root;
  MipState* T = innermost(state);
  SolverEnv* env = S->model->Env;
  RestartScope scope(S, env);
  if (restart_test_fail) {
    if (int rc = restart_test_fail(T); rc != 0) return rc;
  }
  double scratch = 0.0;
  double* w = work ? &work->work : &scratch;
  const double N = nodes_since_restart(S);
  const double X = S->explored;
  S->reduction_mark = 0;

  // The global domain once more before it becomes the model's bounds.
  if (T->domain) {
    if (int rc = boundset_propagate_all(env, T->domain, w); rc != 0) return rc;
  }
  // What strong branching on the root relaxation proves goes into the domain too.
  {
    int fixed = 0;
    if (int rc = restart_nonbasic_fixing(S, T, relaxation, N, work, &fixed); rc != 0) return rc;
  }
  // Counting.
  ++S->restart_count;
  if (N > 0) {
    S->root_restarts = 0;
    ++S->tree_restarts;
  } else {
    ++S->root_restarts;
  }
  S->growth_avg = 0.0;
  S->heap_takes = 0.0;

  const double bb = tree_best_bound(T, 0);
  ModelOwner nm;
  // A copy the presolve helper presolved already stands for the presolved restart
  // model; a copy kept by a state the search has left is stale.
  if (S->restart_kept && S != T) model_free(&S->restart_kept);
  if (int rc = take_kept_model(T, env, &nm.m); rc != 0) return rc;
  int pstatus = 0;
  if (!nm.m) {
    const int objcut = param_int<param_row("QUOR_PAR_OBJCUT")>(env);
    if (int rc = restart_build_model(T, objcut, &nm.m, w); rc != 0) return rc;
    if (!nm.m) {
      // The global domain is empty: nothing better than the incumbent is left.
      if (int rc = clear_tree(S, kInf); rc != 0) return rc;
      S->explored_at_restart = X;
      return 0;
    }
    // The rows made tighter before presolve sees them.
    if (restart_onerow_due(S, T, X)) {
      S->explored_at_onerow = X;
      int changed = 0, redundant = 0;
      if (int rc = restart_onerow_strengthen(nm.m, work, &changed, &redundant); rc != 0) return rc;
    }
    if (int rc = restart_disaggregate_step(S, nm.m, w); rc != 0) return rc;
    // Presolve of the restart model.
    scope.quiet();
    const int prc = mipprep_presolve(nm.m, restart_probing_level(env, T, N), T, work, &pstatus);
    scope.loud();
    if (prc != 0) return prc;
  }
  if (pstatus == kPresolveInterrupted || pstatus == kPresolveTimeLimit || pstatus == kPresolveWorkLimit) {
    S->status = pstatus;
    return 0;
  }
  if (pstatus == kPresolveInfeasible || pstatus == kPresolveInfOrUnbd) {
    // No point of the domain is left: the incumbent, if any, is optimal.
    if (int rc = clear_tree(S, kInf); rc != 0) return rc;
    S->explored_at_restart = X;
    return 0;
  }
  // Any other outcome leaves the search as it was.
  if (pstatus != 0) return 0;
  if (!nm.m->Presolved || nm.m->Presolved->Data->NumVars == 0) {
    // Presolve settled the restart model (no column is left): its solution is the last
    // word once the search took it; a refused one leaves the search as it was.
    int done = 0;
    if (int rc = install_settled(T, nm.m, &done, work); rc != 0) return rc;
    if (!done) return 0;
    if (int rc = clear_tree(S, kInf); rc != 0) return rc;
    S->explored_at_restart = X;
    return 0;
  }

  if (int rc = clear_tree(S, bb); rc != 0) return rc;
  if (T->obj_step != 0.0 && T->root_bound_after_cuts > -kInf && has_incumbent(S) &&
      tree_incumbent_objective(S) - (T->obj_step + T->root_bound_after_cuts) <= 1e-6)
    S->objstep_mark = 1;
  S->explored_at_restart = X;
  if (X == 0) S->iters_at_restart = tree_iteration_count(S);

  // The cut levels of the continuation, from what the cuts and the tree achieved
  // (many failed relaxations: their rows made the relaxations hard).
  int carry = restart_choose_cut_levels(env, restart_cut_inputs(S, T, N, X, bb), &T->cut);
  // The pool's cuts are not rows of the restart model, so the nested state's symmetry
  // detection cannot see them: after symmetry handling they stay behind (the direct
  // cuts, rows of the model, still come along).
  if (carry && chain_handled_symmetry(T)) carry = 0;

  // What the search gained beyond T's root, for the stall rule of the roots to come.
  T->restart_gain = restart_accumulated_gain(T, bb);

  MipState* ns = nullptr;
  if (int rc = tree_setup_mip_state(nm.m, T, carry, 1, &ns, work); rc != 0) return rc;
  // The state took the presolved model and the presolve state; the restart model goes.
  model_free(&nm.m);
  // Until it carries the search, a failure unregisters and frees the nested state.
  auto fail = [&](int rc) {
    drop_nested(S, T, &ns);
    return rc;
  };
  PseudocostTable* tables[4] = {};
  if (int rc = crush_solutions(S, ns, work); rc != 0) return fail(rc);
  if (int rc = remap_pseudocosts(S, ns, tables); rc != 0) return fail(rc);
  // Every level reads the first state's tables: from now on in ns's columns. Worker
  // copies of the old ones go; the next round copies the new ones.
  for (int k = 0; S->workers && k < S->workers_created; ++k)
    if (S->workers[k]) context_drop_pseudocosts(env, S->workers[k]);
  for (int k = 0; k < 4; ++k) {
    if (!tables[k]) continue;
    pcostset_free(env, &S->pcost[k]);
    S->pcost[k] = tables[k];
  }
  // Reliability branching after a tree restart: the count becomes automatic, capped by
  // what strong branching has cost. (Only where it runs: the other readers of the count
  // would take a negative one as "every column reliable".)
  if (param_int<kRowVarBranch>(env) == 0 && S->tree_restarts > 0 && S->pcost[0])
    pcostset_set_threshold(S->pcost[0], kRestartReliability);
  // Columns the new level finds fixed at its set-up are no reason for another restart.
  ns->restart_level = 0;
  // The nested state is the innermost one: its root node settles the search.
  ns->origin = ns;
  ns->root_node->callback_mark = 1;
  if (int rc = root_solve_root(ns, work); rc != 0) return rc;
  if (S->nodes) nodeset_update_best_bound(nullptr, S->nodes);
  miplog_print_restart_root_line(ns, work);
  return 0;
}

int restart_run_search(MipState* state, WorkTimer* work) {
  MipState* S = state->root;
  int rc = 0;
  // A restart right after the root, when it asks for one.
  if (S->status == kMipInProgress && restart_should_restart(S) == 1) {
    rc = restart_restart_root(S, nullptr, work);
    if (rc == 0 && S->status == kMipInProgress) S->status = tree_check_termination(S, work);
  }
  while (rc == 0 && S->status == kMipInProgress) {
    rc = mipsolve_tree_search(S, work);
    if (rc != 0 || S->status != kMipRestartPending) break;
    S->status = kMipInProgress;
    rc = restart_restart_root(S, nullptr, work);
    if (rc == 0 && S->status == kMipInProgress) S->status = tree_check_termination(S, work);
  }
  if (S->status == kMipRestartPending) S->status = kMipInProgress;
  return rc;
}
