// Global fixings proved on a solved relaxation (see strongbranch.h): the implicit
// equalities of an auxiliary LP, then strong branching on the integer columns that sit
// nonbasic at a bound.
//
// The auxiliary LP has the relaxation's rows and the global column bounds. Each
// candidate (a column at a bound, an inequality row without slack at the relaxation's
// point) may move a little into its range: a column by at most 0.001, a row through a
// new slack column in [0, 0.001] that turns it into an equation. Its objective rewards
// every move, so its optimum equals the value R of the point where nothing moves only
// when no candidate can move at all: those are the implicit equalities. Candidates
// that did move are dropped and the LP is solved again, warm, for the rest.
//
// Children of the strong-branching step run on the relaxation itself, each warm from
// the parent's optimal basis, with the parent's bounds put back between them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lp/lpsol.h"
#include "mip/adaptcons.h"
#include "mip/boundset.h"
#include "mip/strongbranch.h"
#include "mip/tree.h"
#include "model/attrget.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/timer.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

constexpr int kRowEndFac = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kRowPrimDualSwitch = param_row("QUOR_PAR_PRIMDUALSWITCH");
constexpr int kRowQuad = param_row("Quad");
constexpr int kRowImplicitEq = param_row("QUOR_PAR_IMPLICITEQ");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowMethod = param_row("Method");

constexpr int kLpOptimal = 2;

constexpr double kInf = 1e100;
// No cutoff worth branching against.
constexpr double kNoCutoff = 5e99;
// Solves allowed to reach an optimum with a fresh factor.
constexpr int kCleanSolves = 5;
// A row without slack, a column at its bound.
constexpr double kAtBound = 1e-10;
// How far a candidate may move in the auxiliary LP.
constexpr double kMoveRange = 0.001;
// An optimum this close to R: nothing moves.
constexpr double kNothingMoves = 1e-8;
// An optimum this close to R: almost nothing moves, worth sharper tolerances.
constexpr double kAlmostNothing = 1e-6;
// Tolerances of the auxiliary LP, and how far they may be sharpened.
constexpr double kAuxTol = 1e-7;
constexpr double kAuxTolFloor = 1e-9;
constexpr double kAuxTolShrink = 0.01;
constexpr int kBaseCycles = 10;
// Children in a row that miss the cutoff before the step gives up.
constexpr int kMaxMisses = 5;
// The smallest range a branched column must have.
constexpr double kMinRange = 1.0;

// The three simplex settings the procedure changes, put back on every path.
class HeldSettings {
 public:
  explicit HeldSettings(SolverEnv* env)
      : env_(env),
        endfac_(param_int<kRowEndFac>(env)),
        quad_(param_int<kRowQuad>(env)),
        sw_(param_int<kRowPrimDualSwitch>(env)) {}
  ~HeldSettings() {
    param_int<kRowEndFac>(env_) = endfac_;
    param_int<kRowQuad>(env_) = quad_;
    param_int<kRowPrimDualSwitch>(env_) = sw_;
  }
  HeldSettings(const HeldSettings&) = delete;
  HeldSettings& operator=(const HeldSettings&) = delete;
  int endfac() const { return endfac_; }

 private:
  SolverEnv* env_;
  int endfac_, quad_, sw_;
};

// What both steps share.
struct Run {
  MipState* state;
  SolverModel* rel;
  const char* vtypes;
  double* lb;  // global arrays: n columns, then m0 row slacks
  double* ub;
  int* fixed;
  WorkTimer* timer;
  WorkMeter meter;
  int n, m, m0;
  double obj;                   // parent objective
  EnvBuffer<double> x, slack, rc, plb, pub;
  EnvBuffer<int> vb, cb, idx;
};

bool budget_spent(Run& r) { return meter_limit_reached(&r.meter, &r.timer->work); }

// Optimal, from a factor without updates since its refactorization.
bool clean_optimum(const SolverModel* model) {
  if (!strongbranch_relaxation_ready(model)) return false;
  const SimplexWork* w = work_model_simplex(model);
  return w && w->Status == model->Status && sopt_factor_update_count(w) == 0;
}

// ---------------------------------------------------------------- implicit equalities

struct AuxLp {
  SolverModel* model = nullptr;
  ~AuxLp() {
    if (model) model_free(&model);
  }
};

// Candidates of one cycle: columns with their side, rows with their new column.
struct Candidates {
  EnvBuffer<int> col;      // column index
  EnvBuffer<char> upper;   // 1: at its upper bound
  EnvBuffer<int> row;      // row index; its new column is n + position in the first list
  EnvBuffer<int> row_col;  // that new column
  int ncol = 0, nrow = 0;
};

// Objective and bounds of a cycle over the base bounds; returns R.
double set_cycle(const Candidates& c, const double* blb, const double* bub, double* obj, double* alb,
                 double* aub, int ntot) {
  std::fill(obj, obj + ntot, 0.0);
  std::memcpy(alb, blb, sizeof(double) * static_cast<std::size_t>(ntot));
  std::memcpy(aub, bub, sizeof(double) * static_cast<std::size_t>(ntot));
  double R = 0.0;
  for (int k = 0; k < c.ncol; ++k) {
    const auto j = static_cast<std::size_t>(c.col[static_cast<std::size_t>(k)]);
    if (c.upper[static_cast<std::size_t>(k)]) {
      obj[j] = 1.0;
      alb[j] = std::max(bub[j] - kMoveRange, blb[j]);
      R += bub[j];
    } else {
      obj[j] = -1.0;
      aub[j] = std::min(blb[j] + kMoveRange, bub[j]);
      R -= blb[j];
    }
  }
  for (int k = 0; k < c.nrow; ++k) {
    const auto j = static_cast<std::size_t>(c.row_col[static_cast<std::size_t>(k)]);
    obj[j] = -1.0;
    aub[j] = kMoveRange;
  }
  return R;
}

int implicit_equalities(Run& r) {
  SolverModel* rel = r.rel;
  SolverEnv* env = rel->Env;
  const ModelData* d = rel->Data;
  const int n = r.n, m = r.m;
  const auto nn = static_cast<std::size_t>(n);
  const AdaptiveRowSet* adapt = r.state->adapt_set;

  Candidates c;
  if (!c.col.alloc_zeroed(env, nn + 1) || !c.upper.alloc_zeroed(env, nn + 1) ||
      !c.row.alloc_zeroed(env, static_cast<std::size_t>(r.m0) + 1) ||
      !c.row_col.alloc_zeroed(env, static_cast<std::size_t>(r.m0) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int i = 0; i < r.m0; ++i) {
    if (d->Sense[i] == '=' || adaptcons_contains(adapt, i)) continue;
    // The slack in the caller's signs: rhs - activity, negative for a loose '>' row.
    if (std::fabs(r.slack[static_cast<std::size_t>(i)]) >= kAtBound) continue;
    c.row[static_cast<std::size_t>(c.nrow)] = i;
    c.row_col[static_cast<std::size_t>(c.nrow)] = n + c.nrow;
    ++c.nrow;
  }
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const double l = r.lb[u], h = r.ub[u], v = r.x[u];
    if (h - l <= kAtBound) continue;
    const bool at_lower = v <= l + kAtBound, at_upper = v >= h - kAtBound;
    if (!at_lower && !at_upper) continue;
    c.col[static_cast<std::size_t>(c.ncol)] = j;
    c.upper[static_cast<std::size_t>(c.ncol)] = at_lower ? 0 : 1;
    ++c.ncol;
  }
  if (c.ncol + c.nrow == 0) return 0;

  // The auxiliary model: rel's rows, the global column bounds, one column per candidate
  // row (its slack, so the row becomes an equation), no objective yet.
  const int k = c.nrow, ntot = n + k;
  const auto nt = static_cast<std::size_t>(ntot);
  const std::int64_t cap = n > 0 ? d->ColStart[n - 1] + d->ColLen[n - 1] : 0;
  EnvBuffer<std::int64_t> beg;
  EnvBuffer<int> len, ind, vstat, cstat;
  EnvBuffer<double> val, rhs, obj, blb, bub, alb, aub, ax;
  EnvBuffer<char> sense;
  if (!beg.alloc_zeroed(env, nt + 1) || !len.alloc_zeroed(env, nt + 1) ||
      !ind.alloc_zeroed(env, static_cast<std::size_t>(cap) + static_cast<std::size_t>(k) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(cap) + static_cast<std::size_t>(k) + 1) ||
      !rhs.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !obj.alloc_zeroed(env, nt + 1) || !blb.alloc_zeroed(env, nt + 1) || !bub.alloc_zeroed(env, nt + 1) ||
      !alb.alloc_zeroed(env, nt + 1) || !aub.alloc_zeroed(env, nt + 1) || !ax.alloc_zeroed(env, nt + 1) ||
      !vstat.alloc_zeroed(env, nt + 1) || !cstat.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  attrget_columns(d, beg.data(), len.data(), ind.data(), val.data());
  attrget_rhs(rel, 0, m, nullptr, rhs.data());
  std::memcpy(sense.data(), d->Sense, static_cast<std::size_t>(m));
  std::memcpy(blb.data(), r.lb, sizeof(double) * nn);
  std::memcpy(bub.data(), r.ub, sizeof(double) * nn);
  std::memcpy(vstat.data(), r.vb.data(), sizeof(int) * nn);
  std::memcpy(cstat.data(), r.cb.data(), sizeof(int) * static_cast<std::size_t>(m));
  for (int t = 0; t < k; ++t) {
    const auto q = static_cast<std::size_t>(n + t);
    const int i = c.row[static_cast<std::size_t>(t)];
    const auto iu = static_cast<std::size_t>(i);
    beg[q] = cap + t;
    len[q] = 1;
    ind[static_cast<std::size_t>(cap + t)] = i;
    // The slack enters so that it is nonnegative: a x + s = rhs for '<', a x - s = rhs
    // for '>'.
    val[static_cast<std::size_t>(cap + t)] = sense[iu] == '>' ? -1.0 : 1.0;
    sense[iu] = '=';
    blb[q] = 0.0;
    bub[q] = kInf;
    // The start keeps the relaxation's basis: a basic row hands its place to its slack.
    if (cstat[iu] == 0) {
      vstat[q] = 0;
      cstat[iu] = -1;
    } else {
      vstat[q] = -1;
    }
  }
  AuxLp aux;
  if (int rc = model_load_quiet(env, &aux.model, 1, 0, "implicit", ntot, m, 1, 0.0, obj.data(), sense.data(),
                                rhs.data(), beg.data(), len.data(), ind.data(), val.data(), blb.data(), bub.data(),
                                nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  // Its environment is a copy of the relaxation's, scaling included.
  SolverEnv* aenv = aux.model->Env;
  param_dbl<kRowCutoff>(aenv) = kInf;
  param_int<kRowDump>(aenv) = 0;
  param_int<kParOutputFlag>(aenv) = 0;
  param_int<kRowMethod>(aenv) = -1;
  double& feastol = param_dbl<kRowFeasTol>(aenv);
  double& opttol = param_dbl<kRowOptTol>(aenv);
  feastol = std::min(feastol, kAuxTol);
  opttol = std::min(opttol, kAuxTol);

  const int ieq = param_int<kRowImplicitEq>(r.state->model->Env);
  const int cycles = ieq > 0 ? kBaseCycles + 2 * ieq : kBaseCycles;
  double R = set_cycle(c, blb.data(), bub.data(), obj.data(), alb.data(), aub.data(), ntot);
  if (int rc = model_set_objective_direct(aux.model, obj.data()); rc != 0) return rc;
  if (int rc = model_set_bounds_direct(aux.model, alb.data(), aub.data()); rc != 0) return rc;

  for (int cycle = 0; cycle < cycles; ++cycle) {
    const bool first = cycle == 0;
    if (int rc = strongbranch_warm_solve(aux.model, -1, first ? vstat.data() : nullptr,
                                         first ? cstat.data() : nullptr, r.timer);
        rc != 0)
      return rc;
    if (aux.model->Status != kLpOptimal) return 0;
    const double opt = aux.model->Stats->ObjVal;
    if (opt > R - kNothingMoves) {
      // No candidate can move: each stays where it is in every point of the relaxation.
      if (int rc = lpsol_get_x_slack(aux.model, ax.data(), nullptr); rc != 0) return rc;
      for (int t = 0; t < c.ncol; ++t) {
        const auto j = static_cast<std::size_t>(c.col[static_cast<std::size_t>(t)]);
        if (ax[j] < r.lb[j] + kNothingMoves) r.ub[j] = r.lb[j];
        else r.lb[j] = r.ub[j];
      }
      for (int t = 0; t < c.nrow; ++t) r.ub[static_cast<std::size_t>(n + c.row[static_cast<std::size_t>(t)])] = 0.0;
      *r.fixed += c.ncol + c.nrow;
      return 0;
    }
    if (ieq <= 0) {
      if (budget_spent(r)) return 0;
    } else if (opt > R - kAlmostNothing) {
      // Moves this small may be the tolerances' own: sharper ones tell.
      feastol = std::max(feastol * kAuxTolShrink, kAuxTolFloor);
      opttol = std::max(opttol * kAuxTolShrink, kAuxTolFloor);
    }
    poll_callback(r.state->model->Env, nullptr);
    if (int rc = lpsol_get_x_slack(aux.model, ax.data(), nullptr); rc != 0) return rc;
    // Keep the candidates that did not move.
    int nc = 0;
    for (int t = 0; t < c.ncol; ++t) {
      const auto tu = static_cast<std::size_t>(t);
      const auto j = static_cast<std::size_t>(c.col[tu]);
      const bool still = c.upper[tu] ? ax[j] >= bub[j] - kAtBound : ax[j] <= blb[j] + kAtBound;
      if (!still) continue;
      c.col[static_cast<std::size_t>(nc)] = c.col[tu];
      c.upper[static_cast<std::size_t>(nc)] = c.upper[tu];
      ++nc;
    }
    c.ncol = nc;
    int nr = 0;
    for (int t = 0; t < c.nrow; ++t) {
      const auto tu = static_cast<std::size_t>(t);
      if (ax[static_cast<std::size_t>(c.row_col[tu])] >= kAtBound) continue;
      c.row[static_cast<std::size_t>(nr)] = c.row[tu];
      c.row_col[static_cast<std::size_t>(nr)] = c.row_col[tu];
      ++nr;
    }
    c.nrow = nr;
    R = set_cycle(c, blb.data(), bub.data(), obj.data(), alb.data(), aub.data(), ntot);
    if (int rc = model_set_objective_direct(aux.model, obj.data()); rc != 0) return rc;
    if (int rc = model_set_bounds_direct(aux.model, alb.data(), aub.data()); rc != 0) return rc;
    if (c.ncol + c.nrow == 0) return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- strong branching

int nonbasic_branching(Run& r, double cutoff) {
  if (budget_spent(r) || cutoff >= kNoCutoff) return 0;
  const int n = r.n;
  int count = 0;
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    if (r.vb[u] != -1 && r.vb[u] != -2) continue;
    if (r.ub[u] - r.lb[u] < kMinRange) continue;
    if (r.vtypes && r.vtypes[j] == 'C') continue;
    r.idx[static_cast<std::size_t>(count++)] = j;
  }
  // Largest reduced cost first (the likeliest to reach the cutoff); ties by index.
  std::stable_sort(r.idx.data(), r.idx.data() + count, [&](int a, int b) {
    return std::fabs(r.rc[static_cast<std::size_t>(a)]) > std::fabs(r.rc[static_cast<std::size_t>(b)]);
  });
  int misses = 0;
  bool changed = false;
  for (int k = 0; k < count; ++k) {
    const int j = r.idx[static_cast<std::size_t>(k)];
    const auto u = static_cast<std::size_t>(j);
    const bool at_lower = r.vb[u] == -1;
    // The child: one unit into the range, from the parent's bounds.
    const double saved_lo = r.plb[u], saved_hi = r.pub[u];
    if (at_lower) r.plb[u] = saved_lo + 1.0;
    else r.pub[u] = saved_hi - 1.0;
    int rc = model_set_bounds_direct(r.rel, r.plb.data(), r.pub.data());
    r.plb[u] = saved_lo;
    r.pub[u] = saved_hi;
    if (rc != 0) return rc;
    changed = true;
    strongbranch_forget_reached(r.rel);
    if ((rc = strongbranch_warm_solve(r.rel, 1, r.vb.data(), r.cb.data(), r.timer)) != 0) return rc;
    const double value = strongbranch_child_value(r.rel, r.obj);
    if (cutoff <= value) {
      // No point better than the cutoff leaves the bound.
      if (at_lower) r.ub[u] = r.lb[u];
      else r.lb[u] = r.ub[u];
      ++*r.fixed;
      misses = 0;
    } else {
      if (r.state->domain)
        boundset_record_cutoff_bound(r.state, j, at_lower ? '<' : '>', nullptr, value, at_lower ? saved_lo : saved_hi);
      ++misses;
    }
    if (misses >= kMaxMisses || budget_spent(r) || misc_check_limits(r.rel->Env, r.timer) != 0) break;
    poll_callback(r.state->model->Env, nullptr);
  }
  // The parent's bounds come back.
  return changed ? model_set_bounds_direct(r.rel, r.plb.data(), r.pub.data()) : 0;
}

int branch_list(int quad, int implicitEq, MipState* state, SolverModel* rel, const char* vtypes, double* lb,
                double* ub, int* fixedCount, WorkTimer* timer, double cutoff, double workLimit) {
  *fixedCount = 0;
  SolverEnv* env = rel->Env;
  HeldSettings held(env);
  const ModelData* d = rel->Data;
  if (!d || d->NumConstrs == 0) return 0;
  WorkTimer local{};
  Run r{};
  r.state = state;
  r.rel = rel;
  r.vtypes = vtypes;
  r.lb = lb;
  r.ub = ub;
  r.fixed = fixedCount;
  r.timer = timer ? timer : &local;
  r.n = d->NumVars;
  r.m = d->NumConstrs;
  r.m0 = std::min(state->model->Data->NumConstrs, r.m);
  meter_init_start(&r.meter, &r.timer->work, 0);
  meter_set_limit(&r.meter, workLimit);
  const auto nn = static_cast<std::size_t>(r.n) + 1, mm = static_cast<std::size_t>(r.m) + 1;
  if (!r.x.alloc_zeroed(env, nn) || !r.rc.alloc_zeroed(env, nn) || !r.idx.alloc_zeroed(env, nn) ||
      !r.vb.alloc_zeroed(env, nn) || !r.cb.alloc_zeroed(env, mm) || !r.slack.alloc_zeroed(env, mm) ||
      !r.plb.alloc_zeroed(env, nn) || !r.pub.alloc_zeroed(env, nn))
    return QRX_ERROR_OUT_OF_MEMORY;

  // The relaxation over the global bounds, unscaled, warm from its own basis.
  const bool had_basis = lpsol_get_basis(rel, r.vb.data(), r.cb.data()) == 0;
  model_reset_pending_changes(rel);
  work_release(&rel->Simplex);
  model_unscale(rel, 1);
  std::memcpy(r.plb.data(), lb, sizeof(double) * static_cast<std::size_t>(r.n));
  std::memcpy(r.pub.data(), ub, sizeof(double) * static_cast<std::size_t>(r.n));
  if (int rc = model_set_bounds_direct(rel, r.plb.data(), r.pub.data()); rc != 0) return rc;

  // An optimum whose factor has no updates: the children start from it.
  param_int<kRowEndFac>(env) = 1;
  param_int<kRowQuad>(env) = 0;
  bool clean = false;
  for (int k = 0; k < kCleanSolves && !clean; ++k) {
    const bool warm = k == 0 && had_basis;
    if (int rc = strongbranch_warm_solve(rel, 1, warm ? r.vb.data() : nullptr, warm ? r.cb.data() : nullptr, r.timer);
        rc != 0)
      return rc;
    if (rel->Status != kLpOptimal) break;
    clean = clean_optimum(rel);
  }
  if (!clean) return 0;

  param_int<kRowEndFac>(env) = held.endfac() <= 1 ? 0 : held.endfac();
  param_int<kRowPrimDualSwitch>(env) = 0;
  // The 128-bit build keeps its children in 128-bit arithmetic.
  param_int<kRowQuad>(env) = quad;
  r.obj = rel->Stats->ObjVal;
  if (int rc = lpsol_get_x_slack(rel, r.x.data(), r.slack.data()); rc != 0) return rc;
  if (int rc = lpsol_get_basis(rel, r.vb.data(), r.cb.data()); rc != 0) return rc;
  if (int rc = lpsol_export_rc_pi(rel, r.rc.data(), nullptr); rc != 0) return rc;

  if (implicitEq) {
    if (int rc = implicit_equalities(r); rc != 0) return rc;
  }
  // Children stop once their dual bound passes the cutoff: such a child is hopeless and
  // needs no optimal solve, which keeps each child within the budget's reach.
  double& env_cutoff = param_dbl<kRowCutoff>(env);
  const double saved_cutoff = env_cutoff;
  if (cutoff < kNoCutoff) env_cutoff = cutoff;
  const int rc = nonbasic_branching(r, cutoff);
  env_cutoff = saved_cutoff;
  return rc;
}

}  // namespace

int strongbranch_branch_list(int implicitEq, MipState* state, SolverModel* rel, const char* vtypes, double* lb,
                             double* ub, int* fixedCount, WorkTimer* timer, double cutoff, double workLimit) {
  return branch_list(0, implicitEq, state, rel, vtypes, lb, ub, fixedCount, timer, cutoff, workLimit);
}

int strongbranch_dispatch_nonbasic(int implicitEq, MipState* state, SolverModel* rel, const char* vtypes,
                                   double* lb, double* ub, int* fixedCount, WorkTimer* timer, double cutoff,
                                   double workLimit) {
  const SimplexWork* w = work_model_simplex(rel);
  const bool quad = param_int<kRowQuad>(rel->Env) == 1 || (w && w->Precision == 1);
  if (!quad) return strongbranch_branch_list(implicitEq, state, rel, vtypes, lb, ub, fixedCount, timer, cutoff, workLimit);
  return branch_list(1, implicitEq, state, rel, vtypes, lb, ub, fixedCount, timer, cutoff, workLimit);
}
