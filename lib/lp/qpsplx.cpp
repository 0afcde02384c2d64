// The quadratic-objective simplex's entry: starts, the run on the optimality (KKT)
// system (qpsplxkkt.cpp), the automatic switch to 128-bit arithmetic, and the kept
// result that the attribute layer reads.
//
// Starts, first that applies: given statuses (VBasis/CBasis, or the model's warm-start
// basis, taken once) when they form a basis of the model; statuses offered by a
// crossover; otherwise on the primal side (Method 0) a vertex of the model without its
// quadratic part, found by the primal simplex on a quiet copy (an infeasible copy proves
// the model infeasible), and on the dual side the crash. Statuses whose KKT basis is
// singular fall back to the cold start, never to a wrong status.
#include "lp/qpsplx.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "model/attrget.h"
#include "lp/lpsol.h"
#include "lp/lpops.h"
#include "lp/qpsplxkkt.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/real.h"
#include "runtime/querycb.h"


namespace {

constexpr int kParMethod = param_row("Method");
constexpr int kParQuad = param_row("Quad");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParIterLimit = param_row("IterationLimit");
constexpr int kParForceQp = param_row("QUOR_PAR_FORCEQP");
constexpr int kParCutoff = param_row("Cutoff");
constexpr int kParSDispInterval = param_row("QUOR_PAR_SDISPINTERVAL");
constexpr int kParDisplayInterval = param_row("DisplayInterval");
constexpr int kParMarkowitzTol = param_row("MarkowitzTol");
constexpr int kParZero = param_row("QUOR_PAR_ZERO");
constexpr int kParLuInterval = param_row("QUOR_PAR_LUINTERVAL");


// The displayed seconds of the progress log.
double wall_seconds(void* ctx) {
  const auto* t = static_cast<const WorkTimer*>(ctx);
  return t && t->start >= 0 ? malloc_wallclock() - t->start : 0.0;
}


// The starting vertex: statuses over n + m in the attribute codes and x.
struct StartPoint {
  int status = kStatusLoaded;
  double iters = 0;
  EnvVector<int> vbasis, cbasis;
  EnvVector<double> x;
  explicit StartPoint(SolverEnv* env)
      : vbasis(EnvAllocator<int>(env)), cbasis(EnvAllocator<int>(env)), x(EnvAllocator<double>(env)) {}
};

// Solves the model without its quadratic part (with zero costs when linear costs
// alone leave it unbounded) by the simplex of the side, on a quiet copy.
int start_vertex(SolverModel* model, const QpData& q, int side, WorkTimer* timer, StartPoint& sp) {
  SolverEnv* env = model->Env;
  const int n = q.n, m = q.m;
  EnvVector<std::int64_t> beg(q.beg.begin(), q.beg.end() - 1, EnvAllocator<std::int64_t>(env));
  EnvVector<int> len(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  for (int j = 0; j < n; ++j)
    len[static_cast<std::size_t>(j)] = static_cast<int>(q.beg[static_cast<std::size_t>(j) + 1] - q.beg[static_cast<std::size_t>(j)]);
  EnvVector<double> zero(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
  for (int pass = 0; pass < 2; ++pass) {
    SolverModel* copy = nullptr;
    if (int rc = model_load_quiet(env, &copy, 1, 0, "qpstart", n, m, 1, 0.0, pass == 0 ? q.c.data() : zero.data(),
                                  q.rsense.data(), q.b.data(), beg.data(), len.data(), q.ind.data(), q.val.data(),
                                  q.lo.data(), q.up.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        rc != 0)
      return rc;
    struct Free {
      SolverModel** m;
      ~Free() { model_free(m); }
    } release{&copy};
    if (int rc = querycb_inherit_callbacks(env, copy->Env, copy); rc != 0) return rc;
    param_int<kParOutputFlag>(copy->Env) = -1;
    param_int<kParMethod>(copy->Env) = side == 0 ? 0 : 1;
    param_int<kParThreads>(copy->Env) = 1;
    param_int<kParForceQp>(copy->Env) = 0;  // the linear part goes the LP road
    param_dbl<kParCutoff>(copy->Env) = 1e100;
    if (int rc = lp_solve_ops.optimize(copy, timer); rc != 0) return rc;
    if (copy->Stats) sp.iters += copy->Stats->IterCount;
    sp.status = copy->Status;
    if ((copy->Status == kStatusUnbounded || copy->Status == kStatusInfOrUnbd) && pass == 0) continue;
    if (copy->Status != kStatusOptimal) return 0;
    sp.vbasis.assign(static_cast<std::size_t>(n) + 1, 0);
    sp.cbasis.assign(static_cast<std::size_t>(m) + 1, 0);
    sp.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
    if (int rc = lpsol_get_basis(copy, sp.vbasis.data(), sp.cbasis.data()); rc != 0) return rc;
    return lpsol_get_x_slack(copy, sp.x.data(), nullptr);
  }
  return 0;
}

// A start from given statuses (attribute codes, n then m) and, when given, values of
// the columns for those not at a bound (else 0), taken into their bounds. False when
// the statuses cannot be a basis of the model: a code out of range, or (countBasic) not
// m basic ones, as a basis of the model has.
bool given_start(const QpData& q, const int* vbasis, const int* cbasis, const double* x0, bool countBasic,
                 StartPoint& sp) {
  const int n = q.n, m = q.m;
  int basic = 0;
  for (int k = 0; k < n + m; ++k) {
    const int code = k < n ? vbasis[k] : cbasis[k - n];
    if (code < -3 || code > 0) return false;
    if (code == 0) ++basic;
  }
  if (countBasic && basic != m) return false;
  sp.vbasis.assign(vbasis, vbasis + n);
  sp.vbasis.push_back(0);
  sp.cbasis.assign(cbasis, cbasis + m);
  sp.cbasis.push_back(0);
  sp.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
  for (int j = 0; j < n; ++j) {
    const std::size_t u = static_cast<std::size_t>(j);
    const double v = x0 && std::fabs(x0[j]) < kSolverInfinity ? x0[j] : 0.0;
    sp.x[u] = std::min(std::max(v, q.finite_lo(j) ? q.lo[u] : v), q.finite_up(j) ? q.up[u] : v);
  }
  sp.status = kStatusOptimal;
  return true;
}

// The status of a result record that holds only an offered start.
constexpr int kOfferedStart = -1;

// A result record with its arrays in one tracked block.
QpSolution* new_result(SolverEnv* env, int n, int m) {
  const std::size_t nd = static_cast<std::size_t>(2 * n + 2 * m);
  const std::size_t ni = static_cast<std::size_t>(n + m);
  const std::size_t bytes = sizeof(QpSolution) + nd * sizeof(double) + ni * sizeof(int) + 16;
  auto* r = static_cast<QpSolution*>(malloc_calloc(env, 1, bytes));
  if (!r) return nullptr;
  auto* dbl = reinterpret_cast<double*>(r + 1);
  r->NumVars = n;
  r->NumConstrs = m;
  r->X = dbl;
  r->RC = dbl + n;
  r->Slack = dbl + 2 * n;
  r->Pi = dbl + 2 * n + m;
  auto* in = reinterpret_cast<int*>(dbl + nd);
  r->VBasis = in;
  r->CBasis = in + n;
  return r;
}

// Runs the KKT simplex from the statuses of sp.
int run_statuses(SolverModel* model, const QpData& q, const StartPoint& sp, const QpRunControl& ctl, int quad,
                 QpSolution* out, QpRunResult* res, bool* singular) {
  EnvVector<int> stat(static_cast<std::size_t>(q.n + q.m) + 1, 0, EnvAllocator<int>(model->Env));
  std::copy(sp.vbasis.begin(), sp.vbasis.begin() + q.n, stat.begin());
  std::copy(sp.cbasis.begin(), sp.cbasis.begin() + q.m, stat.begin() + q.n);
  return qpsplx_solve_statuses(model->Env, q, stat.data(), sp.x.empty() ? nullptr : sp.x.data(), ctl, quad, out, res,
                               singular);
}

bool crossed_bounds(const QpData& q, double feastol) {
  for (int j = 0; j < q.n; ++j)
    if (q.lo[static_cast<std::size_t>(j)] > q.up[static_cast<std::size_t>(j)] + feastol) return true;
  return false;
}

// The cold start: the linear part's vertex on the primal side, the crash on the dual.
int cold_start(SolverModel* model, const QpData& q, int side, WorkTimer* timer, StartPoint& sp) {
  if (side == 0) {
    sp.iters = 0;
    return start_vertex(model, q, side, timer, sp);
  }
  const std::size_t n = static_cast<std::size_t>(q.n), m = static_cast<std::size_t>(q.m);
  EnvVector<int> stat(n + m + 1, 0, EnvAllocator<int>(model->Env));
  bool infeasible = false;
  if (int rc = qpsplx_crash(model->Env, q, param_dbl<kParFeasTol>(model->Env), stat.data(), &infeasible); rc != 0)
    return rc;
  if (infeasible) {
    sp.status = kStatusInfeasible;
    return 0;
  }
  sp.vbasis.assign(stat.begin(), stat.begin() + static_cast<std::ptrdiff_t>(n));
  sp.vbasis.push_back(0);
  sp.cbasis.assign(stat.begin() + static_cast<std::ptrdiff_t>(n), stat.begin() + static_cast<std::ptrdiff_t>(n + m));
  sp.cbasis.push_back(0);
  sp.x.clear();
  sp.status = kStatusOptimal;
  return 0;
}

int optimize_body(SolverModel* model, int side, const QpStart& start, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolveStats* st = model->Stats;
  // An offered start is read before the slot is cleared.
  EnvVector<int> offeredBasis{EnvAllocator<int>(env)};
  EnvVector<double> offeredX{EnvAllocator<double>(env)};
  if (const QpSolution* r = model->QpSol; r && r->Status == kOfferedStart && r->NumVars == model->Data->NumVars &&
                                          r->NumConstrs == model->Data->NumConstrs) {
    offeredBasis.assign(r->VBasis, r->VBasis + r->NumVars + r->NumConstrs);
    offeredX.assign(r->X, r->X + r->NumVars);
  }
  model_free_qp_solution(model);
  QpData q(env);
  qpsplx_read_data(model, q);
  st->IterCount = 0;
  const double feastol = param_dbl<kParFeasTol>(env);
  if (side == 1 && crossed_bounds(q, feastol)) {
    // The dual side's start sees crossed bounds before any pivot.
    model->Status = kStatusInfeasible;
    return 0;
  }
  StartPoint sp(env);
  const int* vbasis = start.vbasis;
  const int* cbasis = start.cbasis;
  const double* x0 = start.x;
  if (!vbasis && model_has_warm_basis(model) && model->Warm->Size == q.n + q.m) {
    // The model's warm-start basis is taken once.
    WarmStart* ws = model->Warm;
    vbasis = ws->Basis;
    cbasis = ws->Basis + q.n;
    x0 = ws->StartKind != kWarmStartNone ? ws->Values : nullptr;
  } else if (!vbasis && !offeredBasis.empty()) {
    vbasis = offeredBasis.data();
    cbasis = offeredBasis.data() + q.n;
    x0 = offeredX.data();
  }
  // Statuses need not count m basic ones: a QP's own basis holds every column strictly
  // inside its bounds, and any set of statuses is a basis of the optimality system
  // when it factors.
  bool warm = vbasis && cbasis && given_start(q, vbasis, cbasis, x0, false, sp);
  if (vbasis && model->Warm && vbasis == model->Warm->Basis) model_invalidate_warm_start(env, model->Warm);

  QpRunControl ctl;
  ctl.IterLimit = param_dbl<kParIterLimit>(env);
  ctl.FeasTol = feastol;
  ctl.OptTol = param_dbl<kParOptTol>(env);
  // The cutoff without the objective constant. The solve entry has already turned a
  // maximisation's cutoff into the minimisation form the run works in (as the LP
  // simplex reads it): the model's sense must not turn it again, but the constant is in
  // the user's sense and must be.
  const double cutoff = param_dbl<kParCutoff>(env);
  ctl.Cutoff = std::fabs(cutoff) >= 1e100 ? 1e100 : cutoff - q.sense * q.objcon;
  ctl.LogInterval = param_dbl<kParSDispInterval>(env);
  ctl.DisplaySeconds = param_int<kParDisplayInterval>(env);
  ctl.Side = side;
  ctl.Timer = timer;
  ctl.Clock = &wall_seconds;
  ctl.ClockCtx = timer;
  ctl.LogLevel = param_int<kParOutputFlag>(env);
  ctl.MarkowitzTol = param_dbl<kParMarkowitzTol>(env);
  ctl.ZeroTol = param_dbl<kParZero>(env);
  ctl.LuInterval = param_int<kParLuInterval>(env);
  const int quad = param_int<kParQuad>(env);

  QpSolution* r = new_result(env, q.n, q.m);
  if (!r) return QRX_ERROR_OUT_OF_MEMORY;
  struct Owner {
    SolverEnv* env;
    QpSolution* r;
    ~Owner() {
      if (r) malloc_free(env, r);
    }
  } owner{env, r};
  r->Side = side;
  QpRunResult res;
  bool crashed = false, other_side = false;
  double spent = 0;  // iterations of runs given up for another start
  for (;;) {
    if (!warm) {
      if (int rc = cold_start(model, q, side, timer, sp); rc != 0) return rc;
      sp.iters += spent;
      if (sp.status != kStatusOptimal) {
        // The linear part alone decides: infeasible, or a limit reached on the way.
        st->IterCount = sp.iters;
        model->Status = sp.status == kStatusInfOrUnbd || sp.status == kStatusUnbounded ? kStatusNumeric : sp.status;
        return 0;
      }
    }
    ctl.PriorIters = sp.iters;
    bool singular = false;
    if (int rc = run_statuses(model, q, sp, ctl, quad, r, &res, &singular); rc != 0) return rc;
    if (!singular && res.Status == kStatusNumeric && !warm && !other_side && !crashed) {
      // A cold run that stalls (even in 128 bits) proves nothing about the model: the
      // other side's cold start once, its pivots on another path.
      if (res.HeaderPrinted) log_printf(env, "\n");
      other_side = true;
      spent = sp.iters + res.Iters;
      sp.iters = 0;  // the crash keeps the count it finds: spent holds it now
      side = 1 - side;
      continue;
    }
    if (!singular) break;
    if (!warm && (side == 1 || crashed)) {
      // Even the crash's basis does not factor.
      res.Status = kStatusNumeric;
      res.Iters = 0;
      break;
    }
    if (!warm) {
      // The linear part's vertex gives no basis of the optimality system: the crash.
      crashed = true;
      side = 1;
      continue;
    }
    // A start the optimality system cannot use: the cold start instead.
    warm = false;
  }
  st->IterCount = sp.iters + res.Iters;
  if (res.HeaderPrinted) log_printf(env, "\n");
  model->Status = res.Status;
  r->Status = res.Status;
  model->QpSol = r;
  owner.r = nullptr;
  if (res.Status == kStatusOptimal || res.Status == kStatusCutoff) st->ObjVal = r->ObjVal;
  return 0;
}

template <class F>
void each(int start, int count, const int* list, F&& f) {
  for (int k = 0; k < count; ++k) f(k, list ? list[k] : start + k);
}

}  // namespace

int qpsplx_optimize(SolverModel* model, int side, const QpStart& start, WorkTimer* timer) {
  if (side == -1) side = param_int<kParMethod>(model->Env) == 0 ? 0 : 1;
  try {
    return optimize_body(model, side, start, timer);
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

int qpsplx_offer_start(SolverModel* model, const int* vbasis, const int* cbasis, const double* x) {
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  model_free_qp_solution(model);
  QpSolution* r = new_result(model->Env, n, m);
  if (!r) return QRX_ERROR_OUT_OF_MEMORY;
  r->Status = kOfferedStart;
  std::copy(vbasis, vbasis + n, r->VBasis);
  std::copy(cbasis, cbasis + m, r->CBasis);
  std::copy(x, x + n, r->X);
  model->QpSol = r;
  return 0;
}

int qpsplx_offer_point(SolverModel* model, const double* xin) {
  SolverEnv* env = model->Env;
  try {
    QpData q(env);
    qpsplx_read_data(model, q);
    const int n = q.n, m = q.m;
    const double tol = param_dbl<kParFeasTol>(env);
    EnvVector<int> stat(static_cast<std::size_t>(n + m) + 1, 0, EnvAllocator<int>(env));
    EnvVector<double> x(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
    EnvVector<char> tight(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<char>(env));
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const double v = xin[j], lo = q.lo[u], up = q.up[u];
      const bool hasLo = q.finite_lo(j), hasUp = q.finite_up(j);
      if ((!hasLo || v > lo + tol) && (!hasUp || v < up - tol)) {
        stat[u] = -3;
        x[u] = v;
      } else if (hasLo && (!hasUp || v - lo <= up - v)) {
        stat[u] = -1;
        x[u] = lo;
      } else {
        stat[u] = -2;
        x[u] = up;
      }
    }
    // Row slacks of the point: tight rows give their place to columns inside.
    EnvVector<double> act(static_cast<std::size_t>(m) + 1, 0.0, EnvAllocator<double>(env));
    for (int j = 0; j < n; ++j)
      for (std::int64_t e = q.beg[static_cast<std::size_t>(j)]; e < q.beg[static_cast<std::size_t>(j) + 1]; ++e)
        act[static_cast<std::size_t>(q.ind[static_cast<std::size_t>(e)])] += q.val[static_cast<std::size_t>(e)] * xin[j];
    for (int i = 0; i < m; ++i)
      tight[static_cast<std::size_t>(i)] = std::fabs(q.b[static_cast<std::size_t>(i)] - act[static_cast<std::size_t>(i)]) <= tol;
    for (int j = 0; j < n; ++j) {
      if (stat[static_cast<std::size_t>(j)] != -3) continue;
      int row = -1;
      double best = 0;
      for (std::int64_t e = q.beg[static_cast<std::size_t>(j)]; e < q.beg[static_cast<std::size_t>(j) + 1]; ++e) {
        const int i = q.ind[static_cast<std::size_t>(e)];
        const double a = std::fabs(q.val[static_cast<std::size_t>(e)]);
        if (tight[static_cast<std::size_t>(i)] && a > best) best = a, row = i;
      }
      if (row < 0) continue;
      tight[static_cast<std::size_t>(row)] = 0;
      stat[static_cast<std::size_t>(j)] = 0;
      stat[static_cast<std::size_t>(n + row)] = -1;
    }
    return qpsplx_offer_start(model, stat.data(), stat.data() + n, x.data());
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

bool qpsplx_result_current(const SolverModel* model) {
  const QpSolution* r = model->QpSol;
  return r && r->Status == model->Status && model->Status >= 2 && model->Status <= 5;
}

bool qpsplx_has_solution(const SolverModel* model) {
  const QpSolution* r = model->QpSol;
  return r && r->Status == model->Status && model->Status != kStatusLoaded && r->NumVars == model->Data->NumVars &&
         r->NumConstrs == model->Data->NumConstrs;
}

int qpsplx_export(const SolverModel* model, QpsplxVector what, int start, int count, const int* list, double* out) {
  if (!qpsplx_has_solution(model)) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const QpSolution* r = model->QpSol;
  const double* src = what == kQpX ? r->X : what == kQpSlack ? r->Slack : what == kQpRC ? r->RC : r->Pi;
  each(start, count, list, [&](int k, int e) { out[k] = src[e]; });
  return 0;
}

int qpsplx_export_basis(const SolverModel* model, int constr, int start, int count, const int* list, int* out) {
  if (!qpsplx_has_solution(model)) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const int* src = constr ? model->QpSol->CBasis : model->QpSol->VBasis;
  each(start, count, list, [&](int k, int e) { out[k] = src[e]; });
  return 0;
}
