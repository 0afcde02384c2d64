// Symmetry reduction of a linear program around the barrier.
//
// Reduce: the LP in the user's terms goes to the colour refinement; an exact equitable
// partition gives the reduced LP (one column per column class with n_k times the
// representative's cost and its bounds, one row per row class with the representative
// row's coefficients summed per column class, '>' rows written as '<' rows of negated
// coefficients), loaded as a model of its own environment.
// Map back: the reduced solution in the user's terms is optionally moved to a vertex of
// the reduced LP, expanded (x_j = x_k, d_j = d_k / n_k, slack_i = slack_r, y_i = y_r /
// m_r, the row parts negated for '>' rows), and class values are optionally spread
// over their members. Every conversion happens once here: the reduced model is solved
// by the ordinary entry, so its vectors already are in the user's units and signs.
#include "barrier/barsymm.h"
#include "barrier/baruserlp.h"

#include <algorithm>
#include <cmath>

#include "model/transform.h"
#include "model/attrget.h"
#include "lp/crossover.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "presolve/symmagg.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "simplex/work.h"
#include "barrier/subsolve.h"

namespace {

// Each constant is resolved by name at compile time, because param_int and param_dbl below take it
// as a template argument.
constexpr int kParPasses = param_row("QUOR_PAR_PRESYMMPASSES");
constexpr int kParSparse = param_row("QUOR_PAR_SYMMSPARSE");
constexpr int kParMethod = param_row("Method");
constexpr int kParCrossover = param_row("Crossover");
constexpr int kParPresolve = param_row("Presolve");
constexpr int kParPreDual = param_row("PreDual");
constexpr int kParBarConvTol = param_row("BarConvTol");
constexpr int kParInfUnbdInfo = param_row("InfUnbdInfo");
constexpr int kParLazy = param_row("LazyConstraints");
constexpr int kParIntBasis = param_row("QUOR_PAR_INTBASIS");
constexpr int kParThreads = param_row("Threads");
constexpr int kParLPWarmStart = param_row("LPWarmStart");
constexpr int kParPreDepRow = param_row("PreDepRow");
constexpr int kParSymmetry = param_row("Symmetry");
constexpr int kParCutoff = param_row("Cutoff");
constexpr int kParVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");

// The barrier before a crossover of the expanded point solves the reduced LP tighter.
constexpr double kCrossoverConvShare = 0.01;
// Floor for the tightened tolerance: a BarConvTol of 1e-6 becomes 1e-8, while 1e-9 would become
// 1e-11 and is held at 1e-10.
constexpr double kMinConvTol = 1e-10;
// A value this close to a bound sits at it (vertex re-solve and spreading).
constexpr double kAtBound = 1e-10;
// A row whose dual exceeds this in magnitude is tight in the vertex re-solve.
constexpr double kActiveDual = 1e-10;
// The vertex re-solve pays on reduced models this small, within this much work.
constexpr double kVertexMaxSize = 1e6;
// Counted in the timer's work units. The work limit parameter is in units of 1e9, so this
// allowance adds 5 to it.
constexpr double kVertexWork = 5e9;
// Spreading: a class value strictly inside its bounds by this much; the work budget of
// all spreading at the automatic setting; the relative tolerance of its acceptance.
constexpr double kInside = 1e-6;
// Shared by all classes of one spread_classes call and measured from the work already on the timer
// when that call began.
constexpr double kSpreadBudget = 2e10;
constexpr double kSpreadTol = 1e-6;

// The handle is the same object under the C interface's type, so the cast creates nothing and
// passes no ownership.
QRXmodel* api(SolverModel* m) { return reinterpret_cast<QRXmodel*>(m); }

// The reduced model and the class arrays leave the model on every path.
void drop_reduction(SolverModel* model) {
  model_free(&model->SymmetryReduced);
  malloc_free(model->Env, model->SymMapCols);
  malloc_free(model->Env, model->SymMapRows);
  // The pointers are cleared because this runs repeatedly on one model: barsymm_reduce calls it on
  // entry, and after a successful solve the guards of both barsymm_map_back and barsymm_solve call
  // it.
  model->SymMapCols = nullptr;
  model->SymMapRows = nullptr;
}

// Frees a temporary model at scope exit, so the many early returns of vertex_resolve and
// spread_classes need no cleanup of their own.
struct ModelOwner {
  SolverModel* m = nullptr;
  ~ModelOwner() { model_free(&m); }
};

// The reduction sums linear coefficients and costs per class, so a model with other structure, or
// without rows or columns, is refused. Integer variables are not tested here; barsymm_solve checks
// them itself.
bool never_reduced(const SolverModel* model) {
  const ModelData* d = model->Data;
  return d->NumSOS > 0 || d->NumGenConstrs > 0 || misc_model_is_qp(model) || misc_model_is_qcp(model) ||
         d->NumQConstrs > 0 || d->NumCones > 0 || d->NumPWLObjVars > 0 || d->NumVars == 0 || d->NumConstrs == 0;
}

// Class sizes of a class array.
bool class_sizes(SolverEnv* env, int n, int classes, const int* cls, EnvBuffer<int>* size) {
  // The ids in cls must lie in 0..classes-1, since they index the counters directly. For cls = {0,
  // 1, 0} the sizes are 2 and 1.
  if (!size->alloc_zeroed(env, static_cast<std::size_t>(classes) + 1)) return false;
  for (int l = 0; l < n; ++l) ++(*size)[static_cast<std::size_t>(cls[l])];
  return true;
}

// The reduced solution in the user's terms: x and rc over the column classes, slack and
// pi over the row classes.
struct ReducedSolution {
  EnvBuffer<double> x, rc, slack, pi;
  // Valid for the full model without scaling, because each reduced cost already carries its class
  // size.
  double obj = 0;
};

// Needs a reduced model that has been solved: the first attribute that cannot be read ends the
// call with its error code, leaving s partly filled.
int read_reduced(SolverModel* red, ReducedSolution* s) {
  SolverEnv* env = red->Env;
  const int k = red->Data->NumVars, r = red->Data->NumConstrs;
  if (!s->x.alloc_zeroed(env, static_cast<std::size_t>(k) + 1) || !s->rc.alloc_zeroed(env, static_cast<std::size_t>(k) + 1) ||
      !s->slack.alloc_zeroed(env, static_cast<std::size_t>(r) + 1) ||
      !s->pi.alloc_zeroed(env, static_cast<std::size_t>(r) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = QRXgetdblattrarray(api(red), "X", 0, k, s->x.data()); rc != 0) return rc;
  if (int rc = QRXgetdblattrarray(api(red), "RC", 0, k, s->rc.data()); rc != 0) return rc;
  if (int rc = QRXgetdblattrarray(api(red), "Slack", 0, r, s->slack.data()); rc != 0) return rc;
  if (int rc = QRXgetdblattrarray(api(red), "Pi", 0, r, s->pi.data()); rc != 0) return rc;
  return QRXgetdblattr(api(red), "ObjVal", &s->obj);
}

// Moves the reduced point to a vertex of the reduced LP's optimal face: columns at a
// bound are fixed there, rows with a non-zero dual become equations, the objective is
// dropped and the dual simplex finds a vertex. A failed re-solve leaves the point.
int vertex_resolve(SolverModel* red, ReducedSolution* s, WorkTimer* timer) {
  SolverEnv* env = red->Env;
  const ModelData* d = red->Data;
  const int k = d->NumVars, r = d->NumConstrs;
  // Bounds, senses and costs are changed on a copy, because the reduced model is still read by
  // barsymm_map_back afterwards.
  ModelOwner copy;
  if (int rc = transform_copy_model(red, env, &copy.m); rc != 0) return rc;
  QRXmodel* c = api(copy.m);
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(k) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(k) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  (void)attrget_lb(red, 0, k, nullptr, lb.data());
  (void)attrget_ub(red, 0, k, nullptr, ub.data());
  for (int j = 0; j < k; ++j) {
    const auto u = static_cast<std::size_t>(j);
    int rc = QRXsetdblattrelement(c, "Obj", j, 0.0);
    // Fixing moves the far bound onto the near one: with bounds 0 and 5, x = 1e-12 sets UB to 0
    // and x = 5 sets LB to 5. A column strictly between its bounds keeps both and may travel to
    // either.
    if (rc == 0 && s->x[u] < lb[u] + kAtBound) rc = QRXsetdblattrelement(c, "UB", j, lb[u]);
    else if (rc == 0 && s->x[u] > ub[u] - kAtBound) rc = QRXsetdblattrelement(c, "LB", j, ub[u]);
    if (rc != 0) return rc;
  }
  // By complementary slackness a row with a non-zero dual is tight at an optimum. Holding it
  // tight, together with the fixed columns, means that a feasible point of the copy still matches
  // the old duals and so stays optimal without an objective.
  for (int i = 0; i < r; ++i)
    if (d->Sense[i] != '=' && std::fabs(s->pi[static_cast<std::size_t>(i)]) > kActiveDual)
      if (int rc = QRXsetcharattrelement(c, "Sense", i, '='); rc != 0) return rc;
  // The queued attribute changes have to be applied before the copy is solved.
  if (int rc = QRXupdatemodel(c); rc != 0) return rc;
  SolverEnv* ce = copy.m->Env;
  param_int<kParMethod>(ce) = 1;
  param_int<kParOutputFlag>(ce) = -1;
  // Keeps the copy, which is itself a reduced LP, from entering another symmetry reduction.
  param_int<kParPasses>(ce) = 0;
  const double work = timer ? timer->work : 0.0;
  // The timer is cumulative and is handed to the sub-solve, so the cap is an absolute level: with
  // 3e9 already spent it is (3e9 + 5e9) / 1e9 = 8, unless the user's own limit is lower.
  param_dbl<kParVTimeLimit>(ce) = std::min(param_dbl<kParVTimeLimit>(ce), (work + kVertexWork) / 1e9);
  if (int rc = subsolve_ops.solve_model(copy.m, timer); rc != 0) return rc;
  int status = 0;
  // Running out of work or ending in another status is no error here. The caller goes on with the
  // point it had.
  if (QRXgetintattr(c, "Status", &status) != 0 || status != kStatusOptimal) return 0;
  EnvBuffer<double> x, slack;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(k) + 1) || !slack.alloc_zeroed(env, static_cast<std::size_t>(r) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Both vectors are read into temporaries first, so a failed read cannot leave a new x beside an
  // old slack.
  if (QRXgetdblattrarray(c, "X", 0, k, x.data()) != 0 || QRXgetdblattrarray(c, "Slack", 0, r, slack.data()) != 0)
    return 0;
  // Reduced costs, duals and objective are kept, since the vertex lies on the same optimal face.
  std::copy(x.data(), x.data() + k, s->x.data());
  std::copy(slack.data(), slack.data() + r, s->slack.data());
  return 0;
}

// Setting 0 or a disabled crossover turns spreading off, 2 forces it and 1 asks for at least two
// classes. Otherwise the model must be large and strongly symmetric: 3 classes, n = 2000, m =
// 10000 and 20000 nonzeros pass, because 300 <= 2000, 1000 <= 2000 and 20000 <= 20000.
bool spreading_wanted(SolverEnv* env, int classes, int n, int m, std::int64_t nnz) {
  const int sparse = param_int<kParSparse>(env);
  if (sparse == 0 || param_int<kParCrossover>(env) == 0) return false;
  if (sparse == 2) return true;
  if (sparse == 1) return classes > 1;
  return param_int<kParIntBasis>(env) < 1 && classes > 2 && 100.0 * classes <= n && 0.1 * m <= n && m > 9999 &&
         10.0 * n <= static_cast<double>(nnz);
}

// Spreads the common value of each column class that sits strictly inside its bounds
// over its members: a sub-LP over the members keeps every touched row's activity and
// moves members to bounds where it can (a basic start for crossover). A limit ends the
// spreading with the limit as the model's status.
int spread_classes(SolverModel* model, const BarUserLp& lp, const int* cls, const EnvBuffer<int>& csize, int classes,
                   double* x, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int n = lp.n, m = lp.m;
  // Explicit settings 1 and 2 spread without the work budget; the ordinary limits still apply to
  // them.
  const bool budgeted = param_int<kParSparse>(env) == -1;
  const double start_work = timer ? timer->work : 0.0;
  // Members per class in index order; the row slot map of one sub-LP.
  EnvBuffer<int> first, members, rowslot, rows;
  if (!first.alloc_zeroed(env, static_cast<std::size_t>(classes) + 2) || !members.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !rowslot.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !rows.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Prefix sums of the class sizes: sizes 2 and 3 give first = 0, 2, 5, so class c owns
  // members[first[c]] up to, but excluding, members[first[c + 1]].
  for (int c = 0; c < classes; ++c) first[static_cast<std::size_t>(c) + 1] = first[static_cast<std::size_t>(c)] + csize[static_cast<std::size_t>(c)];
  {
    EnvBuffer<int> fill;
    if (!fill.alloc_zeroed(env, static_cast<std::size_t>(classes) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    for (int j = 0; j < n; ++j)
      members[static_cast<std::size_t>(first[static_cast<std::size_t>(cls[j])] + fill[static_cast<std::size_t>(cls[j])]++)] = j;
  }
  // A slot of -1 means the row is not in the current sub-LP. Every class must leave the map in
  // this state for the next one.
  std::fill(rowslot.data(), rowslot.data() + m, -1);
  for (int c = 0; c < classes; ++c) {
    const int b = first[static_cast<std::size_t>(c)], e = first[static_cast<std::size_t>(c) + 1], cnt = e - b;
    // A single member has nobody to exchange value with.
    if (cnt < 2) continue;
    const int last = members[static_cast<std::size_t>(e - 1)];
    // One member can speak for the class: x was just expanded from class values, and a class's
    // entries are written only in its own pass of this loop.
    const double v = x[last];
    // Written as a negated conjunction so that a NaN value is skipped as well.
    if (!(v > lp.lb[static_cast<std::size_t>(last)] + kInside && v < lp.ub[static_cast<std::size_t>(last)] - kInside)) continue;
    // Returning 0 with a limit as the model's status keeps the classes spread so far.
    // barsymm_map_back then reports no finite objective, and barsymm_solve skips the crossover.
    if (int st = misc_check_limits(env, timer); st != 0) {
      model->Status = st;
      return 0;
    }
    const double used = timer ? timer->work - start_work : 0.0;
    // Running out of budget is not a limit of the solve: the status stays optimal and crossover
    // starts from whatever has been spread.
    if (budgeted && used >= kSpreadBudget) return 0;
    // The sub-LP: the members, one equation per touched row at its present activity.
    int nrows = 0;
    std::int64_t entries = 0;
    for (int q = b; q < e; ++q) {
      const int j = members[static_cast<std::size_t>(q)];
      for (std::int64_t k = lp.beg[static_cast<std::size_t>(j)]; k < lp.beg[static_cast<std::size_t>(j) + 1]; ++k) {
        const int i = lp.ind[static_cast<std::size_t>(k)];
        // Rows get slots in the order they are first touched, and rows[] remembers them for the
        // way back. The reset below can then visit the touched rows alone instead of all m.
        if (rowslot[static_cast<std::size_t>(i)] < 0) rowslot[static_cast<std::size_t>(i)] = nrows, rows[static_cast<std::size_t>(nrows++)] = i;
        ++entries;
      }
    }
    // obj stays all zero: any feasible point will do, and the simplex method is used for the
    // vertex it ends at.
    EnvBuffer<double> obj, lb, ub, rhs, val, start;
    EnvBuffer<char> sense;
    EnvBuffer<std::int64_t> beg;
    EnvBuffer<int> len, ind;
    const auto uc = static_cast<std::size_t>(cnt) + 1, ur = static_cast<std::size_t>(nrows) + 1,
               ue = static_cast<std::size_t>(entries) + 1;
    if (!obj.alloc_zeroed(env, uc) || !lb.alloc_zeroed(env, uc) || !ub.alloc_zeroed(env, uc) ||
        !start.alloc_zeroed(env, uc) || !beg.alloc_zeroed(env, uc) || !len.alloc_zeroed(env, uc) ||
        !rhs.alloc_zeroed(env, ur) || !sense.alloc_zeroed(env, ur) || !ind.alloc_zeroed(env, ue) ||
        !val.alloc_zeroed(env, ue))
      return QRX_ERROR_OUT_OF_MEMORY;
    std::int64_t w = 0;
    for (int q = 0; q < cnt; ++q) {
      const int j = members[static_cast<std::size_t>(b + q)];
      const auto u = static_cast<std::size_t>(q);
      lb[u] = lp.lb[static_cast<std::size_t>(j)];
      ub[u] = lp.ub[static_cast<std::size_t>(j)];
      start[u] = x[j];
      beg[u] = w;
      for (std::int64_t k = lp.beg[static_cast<std::size_t>(j)]; k < lp.beg[static_cast<std::size_t>(j) + 1]; ++k) {
        const int slot = rowslot[static_cast<std::size_t>(lp.ind[static_cast<std::size_t>(k)])];
        ind[static_cast<std::size_t>(w)] = slot;
        val[static_cast<std::size_t>(w)] = lp.val[static_cast<std::size_t>(k)];
        // The right-hand side is the activity of the members alone, as the other columns do not
        // move. Two members at 0.5 with coefficients 1 and 1 give rhs 1, which the vertex (1, 0)
        // satisfies too.
        rhs[static_cast<std::size_t>(slot)] += lp.val[static_cast<std::size_t>(k)] * x[j];
        ++w;
      }
      len[u] = static_cast<int>(w - beg[u]);
    }
    for (int t = 0; t < nrows; ++t) {
      sense[static_cast<std::size_t>(t)] = '=';
      // Restores the -1 state before any later return or continue, so the next class starts with a
      // clean map.
      rowslot[static_cast<std::size_t>(rows[static_cast<std::size_t>(t)])] = -1;
    }
    if (timer) timer->work += 4.0 * static_cast<double>(entries + nrows + cnt);
    ModelOwner sub;
    if (int rc = model_load_quiet(env, &sub.m, 1, 0, "spread", cnt, nrows, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                                  beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        rc != 0)
      return rc;
    SolverEnv* se = sub.m->Env;
    param_int<kParOutputFlag>(se) = 0;
    param_int<kParPreDepRow>(se) = 1;
    param_int<kParThreads>(se) = 1;
    // Goes with the PStart vector set below: the solve is meant to begin from the common value of
    // the class.
    param_int<kParLPWarmStart>(se) = 2;
    param_int<kParMethod>(se) = 0;
    param_int<kParPresolve>(se) = -1;
    param_int<kParSymmetry>(se) = 0;
    // Members of a class look alike, so a further symmetry reduction could merge them again and
    // return the very point that is to be spread.
    param_int<kParPasses>(se) = 0;
    param_int<kParPreDual>(se) = 0;
    // The objective here is zero, so a cutoff meant for the real objective has no meaning in the
    // sub-LP.
    param_dbl<kParCutoff>(se) = 1e100;
    // The remaining budget as an absolute timer level: with a start at 1e9 and 5e9 used since, the
    // cap is (6e9 + 2e10 - 5e9) / 1e9 = 21, before the small charge for building the sub-LP.
    if (budgeted && timer)
      param_dbl<kParVTimeLimit>(se) = std::min(param_dbl<kParVTimeLimit>(se), (timer->work + kSpreadBudget - used) / 1e9);
    // The start is feasible by construction, since the right-hand sides were computed from these
    // same values.
    if (int rc = QRXsetdblattrarray(api(sub.m), "PStart", 0, cnt, start.data()); rc != 0) return rc;
    if (int rc = subsolve_ops.solve_model(sub.m, timer); rc != 0) return rc;
    int status = 0;
    if (int rc = QRXgetintattr(api(sub.m), "Status", &status); rc != 0) return rc;
    if (status == kStatusInterrupted) {
      model->Status = status;
      return 0;
    }
    // The sub-solve advanced the shared timer, so the model's own limits are tested again before
    // its result is used.
    if (int st = misc_check_limits(env, timer); st != 0) {
      model->Status = st;
      return 0;
    }
    // A sub-LP that ended otherwise leaves its class at the common value, and the loop goes on
    // with the next class.
    if (status != kStatusOptimal) continue;
    EnvBuffer<double> vals;
    if (!vals.alloc_zeroed(env, uc)) return QRX_ERROR_OUT_OF_MEMORY;
    if (int rc = QRXgetdblattrarray(api(sub.m), "X", 0, cnt, vals.data()); rc != 0) return rc;
    // Relative to the first member's new value: vals[0] = 3 gives a tolerance of 4e-6.
    const double tol = (1 + std::fabs(vals[0])) * kSpreadTol;
    bool moved = false, at_bound = false;
    double mean = 0;
    for (int q = 0; q < cnt; ++q) {
      const auto u = static_cast<std::size_t>(q);
      moved = moved || std::fabs(vals[u] - v) > tol || std::fabs(vals[u] - vals[0]) > tol;
      at_bound = at_bound || vals[u] < lb[u] + kAtBound || vals[u] > ub[u] - kAtBound;
      mean += vals[u];
    }
    mean /= cnt;
    // The sub-LP holds row activities but not the sum over the class, which the objective depends
    // on, so the mean is checked here. From v = 0.5 the values (1, 0) are accepted; (1, 1) would
    // be refused for its mean of 1.
    if (moved && at_bound && std::fabs(mean - v) < tol)
      for (int q = 0; q < cnt; ++q) x[members[static_cast<std::size_t>(b + q)]] = vals[static_cast<std::size_t>(q)];
  }
  return 0;
}

}  // namespace

// A positive passes value is taken as the round limit, with practically unlimited work. Otherwise
// the work limit grows with the matrix: 1e6 nonzeros allow 1000 * 1e6 + 1e9 = 2e9.
BarsymmSettings barsymm_refine_settings(int passes, int method, std::int64_t nonzeros) {
  BarsymmSettings s{1e100, passes, 1.1, 0};
  if (passes >= 1) return s;
  s.work_limit = 1000.0 * static_cast<double>(nonzeros) + 1e9;
  s.max_rounds = 5000;
  // passes -2 gives 1.2; -3 gives 1.3 when method is 2 and 1.2 when it is not; the remaining
  // values give 1.1.
  s.ratio = passes == -2 ? 1.2 : passes == -3 ? (method == 2 ? 1.3 : 1.2) : 1.1;
  s.check_round = passes == -2 ? 0 : 6;
  return s;
}

// Returning 0 with *verdict 0 means that there is no reduction and the model should be solved as
// it stands. With a positive verdict the model owns the reduced LP and both class maps, and the
// caller must see that drop_reduction runs later. Failures drop everything before returning.
int barsymm_reduce(SolverModel* model, int* verdict, WorkTimer* timer) {
  *verdict = 0;
  SolverEnv* env = model->Env;
  // Done before the early exits, so a reduction left from an earlier call cannot be mistaken for a
  // current one.
  drop_reduction(model);
  const int passes = param_int<kParPasses>(env);
  if (passes == 0 || never_reduced(model)) return 0;
  BarUserLp lp;
  if (int rc = lp.load(model); rc != 0) return rc;
  const int n = lp.n, m = lp.m;
  const BarsymmSettings set = barsymm_refine_settings(passes, param_int<kParMethod>(env), lp.nnz);
  int K = 0, R = 0, status = 0;
  int *col_class = nullptr, *col_order = nullptr, *row_class = nullptr, *row_order = nullptr;
  const int rc = symmagg_refine_partition(env, n, m, lp.beg.data(), lp.len.data(), lp.ind.data(), lp.val.data(),
                                          lp.obj.data(), set.ratio, set.work_limit, lp.lb.data(), lp.ub.data(),
                                          lp.rhs.data(), lp.sense.data(), nullptr, nullptr, nullptr, nullptr,
                                          set.max_rounds, set.check_round, &K, &col_class, &col_order, &R, &row_class,
                                          &row_order, &status, timer);
  // The class arrays belong to the model from here; the order arrays are read once.
  model->SymMapCols = col_class;
  model->SymMapRows = row_class;
  // Built before the return code is examined, so order arrays handed out by a refinement that then
  // failed are released too.
  struct OrderOwner {
    SolverEnv* env;
    int* a;
    int* b;
    ~OrderOwner() {
      malloc_free(env, a);
      malloc_free(env, b);
    }
  } orders{env, col_order, row_order};
  // A non-positive status without an error means that no reduction is to be built; the maps go and
  // the verdict stays 0.
  if (rc != 0 || status <= 0) {
    drop_reduction(model);
    return rc;
  }

  // Reduced columns from each class's representative (its first member).
  EnvBuffer<int> csize, rep;
  EnvBuffer<double> obj, lb, ub, rhs;
  EnvBuffer<char> sense;
  if (!class_sizes(env, n, K, col_class, &csize) || !rep.alloc_zeroed(env, static_cast<std::size_t>(R) + 1) ||
      !obj.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) || !lb.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) ||
      !ub.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) || !rhs.alloc_zeroed(env, static_cast<std::size_t>(R) + 1) ||
      !sense.alloc_zeroed(env, static_cast<std::size_t>(R) + 1)) {
    drop_reduction(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Walking the order backwards lets the earliest member of each class write last, which makes it
  // the representative. The cost is multiplied by the class size because one reduced column stands
  // for all members: 3 members of cost 2 give 6.
  for (int q = n - 1; q >= 0; --q) {
    const int j = col_order[q], k = col_class[j];
    obj[static_cast<std::size_t>(k)] = csize[static_cast<std::size_t>(k)] * lp.obj[static_cast<std::size_t>(j)];
    lb[static_cast<std::size_t>(k)] = lp.lb[static_cast<std::size_t>(j)];
    ub[static_cast<std::size_t>(k)] = lp.ub[static_cast<std::size_t>(j)];
  }
  // The same backward walk leaves in rep the row that comes first in each class.
  for (int q = m - 1; q >= 0; --q) rep[static_cast<std::size_t>(row_class[row_order[q]])] = row_order[q];
  if (timer) timer->work += 2.0 * (n + m);

  // Reduced rows: the representative row summed per column class, '>' as negated '<'.
  EnvBuffer<std::int64_t> rbeg;
  EnvBuffer<int> rind, rfill;
  EnvBuffer<double> rval;
  // The entry count of the whole matrix bounds the triplets as well: representatives are distinct
  // rows, and merging columns only shortens them.
  const auto ue = static_cast<std::size_t>(lp.nnz) + 1;
  if (!rbeg.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !rfill.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !rind.alloc_zeroed(env, ue) || !rval.alloc_zeroed(env, ue)) {
    drop_reduction(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Transposes the column-wise matrix. Counting into position i + 1 makes the prefix sum below
  // turn rbeg[i] into the start of row i.
  for (std::int64_t k = 0; k < lp.nnz; ++k) ++rbeg[static_cast<std::size_t>(lp.ind[static_cast<std::size_t>(k)]) + 1];
  for (int i = 0; i < m; ++i) rbeg[static_cast<std::size_t>(i) + 1] += rbeg[static_cast<std::size_t>(i)];
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = lp.beg[static_cast<std::size_t>(j)]; k < lp.beg[static_cast<std::size_t>(j) + 1]; ++k) {
      const int i = lp.ind[static_cast<std::size_t>(k)];
      // rbeg stays untouched while rfill advances, because rbeg[i + 1] is still needed as the end
      // of row i.
      const auto dst = static_cast<std::size_t>(rbeg[static_cast<std::size_t>(i)] + rfill[static_cast<std::size_t>(i)]++);
      rind[dst] = j;
      rval[dst] = lp.val[static_cast<std::size_t>(k)];
    }
  // Triplets (row class, column class, sum) in row order, then column-wise.
  EnvBuffer<double> acc;
  EnvBuffer<int> slot, tr, tk;
  EnvBuffer<double> tv;
  if (!acc.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) || !slot.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) ||
      !tr.alloc_zeroed(env, ue) || !tk.alloc_zeroed(env, ue) || !tv.alloc_zeroed(env, ue)) {
    drop_reduction(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // A slot of -1 means that the column class has not yet occurred in the current row.
  std::fill(slot.data(), slot.data() + K, -1);
  std::int64_t nt = 0;
  EnvBuffer<int> seen;
  if (!seen.alloc_zeroed(env, static_cast<std::size_t>(K) + 1)) {
    drop_reduction(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (int r = 0; r < R; ++r) {
    const int i = rep[static_cast<std::size_t>(r)];
    // Example with x0 and x1 in class 0 and x2 in class 1: x0 + x1 + 2 x2 >= 4 becomes -2 c0 - 2
    // c1 <= -4. Equations and '<' rows are copied unnegated.
    const bool greater = lp.sense[static_cast<std::size_t>(i)] == '>';
    sense[static_cast<std::size_t>(r)] = greater ? '<' : lp.sense[static_cast<std::size_t>(i)];
    rhs[static_cast<std::size_t>(r)] = greater ? -lp.rhs[static_cast<std::size_t>(i)] : lp.rhs[static_cast<std::size_t>(i)];
    int distinct = 0;
    for (std::int64_t e = rbeg[static_cast<std::size_t>(i)]; e < rbeg[static_cast<std::size_t>(i) + 1]; ++e) {
      const int k = col_class[rind[static_cast<std::size_t>(e)]];
      // seen lists the classes of this row, so clearing costs as much as the row has classes
      // rather than K steps per row.
      if (slot[static_cast<std::size_t>(k)] < 0) slot[static_cast<std::size_t>(k)] = distinct, seen[static_cast<std::size_t>(distinct++)] = k, acc[static_cast<std::size_t>(k)] = 0;
      acc[static_cast<std::size_t>(k)] += rval[static_cast<std::size_t>(e)];
    }
    for (int t = 0; t < distinct; ++t) {
      const int k = seen[static_cast<std::size_t>(t)];
      slot[static_cast<std::size_t>(k)] = -1;
      // Coefficients of one class can cancel, as +1 and -1 do; such an entry is left out of the
      // reduced matrix. Its slot is already reset above, which must happen either way.
      if (acc[static_cast<std::size_t>(k)] == 0) continue;
      tr[static_cast<std::size_t>(nt)] = r;
      tk[static_cast<std::size_t>(nt)] = k;
      tv[static_cast<std::size_t>(nt++)] = greater ? -acc[static_cast<std::size_t>(k)] : acc[static_cast<std::size_t>(k)];
    }
    if (timer) timer->work += 7.0 * static_cast<double>(rbeg[static_cast<std::size_t>(i) + 1] - rbeg[static_cast<std::size_t>(i)]) + 2.0 * distinct;
  }
  EnvBuffer<std::int64_t> cbeg;
  EnvBuffer<int> clen, cind;
  EnvBuffer<double> cval;
  if (!cbeg.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) || !clen.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) ||
      !cind.alloc_zeroed(env, static_cast<std::size_t>(nt) + 1) || !cval.alloc_zeroed(env, static_cast<std::size_t>(nt) + 1)) {
    drop_reduction(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (std::int64_t t = 0; t < nt; ++t) ++clen[static_cast<std::size_t>(tk[static_cast<std::size_t>(t)])];
  for (int k = 1; k < K; ++k) cbeg[static_cast<std::size_t>(k)] = cbeg[static_cast<std::size_t>(k) - 1] + clen[static_cast<std::size_t>(k) - 1];
  // The lengths have served for the column starts; clen now restarts as the fill cursor and ends
  // up holding the same lengths again.
  std::fill(clen.data(), clen.data() + K, 0);
  // Triplets were produced by ascending row class, so the rows within each reduced column come out
  // ascending without a sort.
  for (std::int64_t t = 0; t < nt; ++t) {
    const auto k = static_cast<std::size_t>(tk[static_cast<std::size_t>(t)]);
    const auto dst = static_cast<std::size_t>(cbeg[k] + clen[k]++);
    cind[dst] = tr[static_cast<std::size_t>(t)];
    cval[dst] = tv[static_cast<std::size_t>(t)];
  }

  const ModelData* d = model->Data;
  SolverModel* red = nullptr;
  // The objective constant is multiplied by the sense to match costs in the user's terms. Unlike
  // the costs it is not scaled, as it belongs to no class.
  if (int lrc = model_load_quiet(env, &red, 1, 0, d->ModelName ? d->ModelName : "", K, R, d->ObjSense,
                                 d->ObjSense * d->ObjCon, obj.data(), sense.data(), rhs.data(), cbeg.data(), clen.data(),
                                 cind.data(), cval.data(), lb.data(), ub.data(), nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 0);
      lrc != 0) {
    drop_reduction(model);
    return lrc;
  }
  // Ownership passes to the model once the load has succeeded; earlier failures have no reduced
  // model to hand over.
  model->SymmetryReduced = red;
  log_printf(env, "Symmetry reduction: created model with %d rows, %d columns, and %ld nonzeros\n", R, K,
             static_cast<long>(nt));
  *verdict = status;
  return 0;
}

// Requires an optimal reduced model with both class maps in place. The reduction is gone after any
// return, successful or not, so a caller must not use its pointer to the reduced model afterwards.
int barsymm_map_back(SolverModel* model, int vertex_solve, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolverModel* red = model->SymmetryReduced;
  struct Drop {
    SolverModel* m;
    ~Drop() { drop_reduction(m); }
  } drop{model};
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const int K = red->Data->NumVars, R = red->Data->NumConstrs;
  const int* cls = model->SymMapCols;
  const int* rcls = model->SymMapRows;
  EnvBuffer<int> csize, rsize;
  if (!class_sizes(env, n, K, cls, &csize) || !class_sizes(env, m, R, rcls, &rsize)) return QRX_ERROR_OUT_OF_MEMORY;
  ReducedSolution s;
  // Read before the model's old results are released, so a failure here leaves them as they were.
  if (int rc = read_reduced(red, &s); rc != 0) return rc;
  int iters = 0;
  (void)QRXgetintattr(api(red), "BarIterCount", &iters);
  double simplex_iters = 0;
  (void)QRXgetdblattr(api(red), "IterCount", &simplex_iters);
  // The re-solve must be clearly cheaper than the full model: K = 100 and R = 50 weigh 3 * (100 +
  // 150) = 750, which has to be below n + 3m.
  if (vertex_solve && 3.0 * (K + 3.0 * R) < n + 3.0 * m && K + 3.0 * R + red->Data->NumNZs < kVertexMaxSize)
    if (int rc = vertex_resolve(red, &s, timer); rc != 0) return rc;

  // The expanded result replaces whatever the model held.
  work_release(&model->Simplex);
  model_free_barrier_result(model);
  model_free_solution_record(model);
  // The record is attached to the model at once, so the early return after a failed vector
  // allocation leaves it with its owner.
  model->Barrier = static_cast<BarrierResult*>(malloc_calloc(env, 1, sizeof(BarrierResult)));
  if (!model->Barrier) return QRX_ERROR_OUT_OF_MEMORY;
  model_clear_barrier_result(env, model->Barrier);
  BarrierResult* r = model->Barrier;
  r->X = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
  r->RC = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
  r->Slack = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  r->Pi = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  if (!r->X || !r->RC || !r->Slack || !r->Pi) return QRX_ERROR_OUT_OF_MEMORY;
  // The result record keeps reduced costs times the objective sense and duals times
  // minus the sense (its readers turn them back); the reduced values are the user's.
  const double sense = d->ObjSense;
  for (int j = 0; j < n; ++j) {
    const auto k = static_cast<std::size_t>(cls[j]);
    r->X[j] = s.x[k];
    // The reduced cost of a class column is the total over its members: 6 for a class of 3 gives
    // each member 2.
    r->RC[j] = sense * s.rc[k] / csize[k];
  }
  // A '>' row stands in the reduced LP as its negated '<' row.
  for (int i = 0; i < m; ++i) {
    const auto c = static_cast<std::size_t>(rcls[i]);
    const double sign = d->Sense[i] == '>' ? -1.0 : 1.0;
    r->Slack[i] = sign * s.slack[c];
    // The dual of a reduced row is shared equally by the rows it stands for. A '>' row in a class
    // of 2 with reduced dual -3, in a minimisation, stores -1 * -1 * -3 / 2 = -1.5, which is minus
    // the user's dual of 1.5.
    r->Pi[i] = -sense * sign * s.pi[c] / rsize[c];
  }
  if (timer) timer->work += 2.0 * (n + m);
  r->Status = kStatusOptimal;
  r->ObjPrimal = r->ObjDual = s.obj;
  r->Iterations = iters;
  r->Threads = thread_default_threads(env);
  model->Status = kStatusOptimal;

  BarUserLp lp;
  // Comes after the status is set to optimal, because spread_classes may replace it with a limit.
  // It rewrites r->X in place; the sub-LPs hold the row activities, so r->Slack is not recomputed.
  if (spreading_wanted(env, K, n, m, d->NumNZs)) {
    if (int rc = lp.load(model); rc != 0) return rc;
    if (int rc = spread_classes(model, lp, cls, csize, K, r->X, timer); rc != 0) return rc;
  }
  SolveStats* st = model->Stats;
  st->BarIterCount = iters;
  st->IterCount = simplex_iters;
  // If spreading ran into a limit the model is no longer optimal, and its objective is set to the
  // infinite value of its sense.
  st->ObjVal = model->Status == kStatusOptimal ? s.obj : d->ObjSense * 1e100;
  return 0;
}

// *taken tells the caller who finishes: 0 with return code 0 means the ordinary solve should go
// on, 1 means the model already carries the outcome. A non-zero return is an error in either case.
int barsymm_solve(SolverModel* model, int method, WorkTimer* timer, int* taken) {
  *taken = 0;
  SolverEnv* env = model->Env;
  // The negative, automatic settings of the passes parameter leave here too; this route needs an
  // explicit positive value.
  if (param_int<kParPasses>(env) < 1 || model->Data->NumIntVars > 0 || never_reduced(model)) return 0;
  int verdict = 0;
  if (int rc = barsymm_reduce(model, &verdict, timer); rc != 0) {
    // The refinement reports limits through its return code, so these three values are separated
    // from real errors.
    if (rc != kStatusTimeLimit && rc != kStatusInterrupted && rc != kStatusWorkLimit) return rc;
    // A limit during the refinement is the solve's outcome.
    *taken = 1;
    model->Status = rc;
    model->Stats->ObjVal = model->Data->ObjSense * 1e100;
    return 0;
  }
  if (verdict <= 0) return 0;
  // Covers every return below. On the optimal path barsymm_map_back has already dropped the
  // reduction, and this second drop finds nothing left.
  struct Drop {
    SolverModel* m;
    ~Drop() { drop_reduction(m); }
  } drop{model};
  SolverModel* red = model->SymmetryReduced;
  SolverEnv* re = red->Env;
  const bool barrier = method >= 2;
  // Simplex methods need the crossover as well: a basic solution of the reduced LP is generally
  // not basic once expanded to the full model.
  const bool crossover = !barrier || param_int<kParCrossover>(env) != 0;
  param_int<kParPasses>(re) = 0;
  param_int<kParOutputFlag>(re) = 0;
  param_int<kParMethod>(re) = method;
  // A PreDual setting chosen by the user is respected. Left at -1, it becomes 1 for tall models:
  // 100 columns need at least 311 rows.
  if (param_int<kParPreDual>(re) == -1 && red->Data->NumConstrs > 3 * red->Data->NumVars + 10)
    param_int<kParPreDual>(re) = 1;
  if (barrier) {
    // The expanded point is crossed over on the model itself.
    param_int<kParCrossover>(re) = 0;
    if (crossover)
      param_dbl<kParBarConvTol>(re) = std::max(param_dbl<kParBarConvTol>(re) * kCrossoverConvShare, kMinConvTol);
  }
  if (int rc = subsolve_ops.solve_model(red, timer); rc != 0) return rc;
  int status = 0;
  if (int rc = QRXgetintattr(api(red), "Status", &status); rc != 0) return rc;
  if (status == kStatusOptimal) {
    *taken = 1;
    // The vertex re-solve is requested after a barrier run alone, since simplex already ends at a
    // vertex. From this call on red and re point to freed objects.
    if (int rc = barsymm_map_back(model, barrier && crossover, timer); rc != 0) return rc;
    if (!crossover || model->Status != kStatusOptimal) return 0;
    log_printf(env, "\nUse crossover to convert LP symmetric solution to basic solution...\n");
    // This is a reference into the environment, so the temporary value must be put back before any
    // return. Settings above 4 are replaced by -1 while crossover runs.
    std::int32_t& cross = param_int<kParCrossover>(env);
    const std::int32_t saved = cross;
    if (cross > 4) cross = -1;
    // Saved around the crossover so that the statistics still show the iterations of the reduced
    // barrier.
    const int iters = model->Stats->BarIterCount;
    const int rc = crossover_start(model, thread_default_threads(env), timer, 0.0);
    cross = saved;
    model->Stats->BarIterCount = iters;
    return rc;
  }
  // With these settings the verdict of the reduced LP is not enough, so *taken stays 0 and the
  // full model is solved. The first test relies on the numeric order of the status codes.
  const bool again = (status >= kStatusInfeasible && status <= kStatusUnbounded && param_int<kParInfUnbdInfo>(env) == 1) ||
                     ((status == kStatusInfOrUnbd || status == kStatusUnbounded) && param_int<kParLazy>(env) == 1);
  if (again) return 0;
  // A limit or a verdict of the reduced LP is the model's.
  *taken = 1;
  // Old simplex and barrier results go first, so that none of them remains beside the new status.
  work_release(&model->Simplex);
  model_free_barrier_result(model);
  model->Status = status;
  SolveStats* st = model->Stats;
  double iters = 0;
  (void)QRXgetdblattr(api(red), "IterCount", &iters);
  st->IterCount = iters;
  int bar = 0;
  (void)QRXgetintattr(api(red), "BarIterCount", &bar);
  st->BarIterCount = bar;
  // No point was expanded on this path, so the objective is the infinite value of its sense: 1e100
  // when minimising, -1e100 when maximising.
  st->ObjVal = model->Data->ObjSense * 1e100;
  return 0;
}
