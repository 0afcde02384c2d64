// The NoRel driver (see norel.h): start-up, the iterations (display, stops, new
// incumbent, LP step, round of jobs, phase bookkeeping, migration, mode, callback),
// the pools and the strategy statistics. The jobs are in norel_job.cpp.
//
// Only the calling thread touches the pools, submits solutions and logs. A round's
// jobs are merged in job order after every task has been joined, and each job's seed
// depends on the iteration and job index only, so at one thread count a run under
// NoRelHeurWork repeats exactly.
#include "heuristics/norel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "barrier/subsolve.h"
#include "heuristics/cardtwoopt.h"
#include "heuristics/improve.h"
#include "heuristics/lagrange.h"
#include "heuristics/norel_job.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/heursource.h"
#include "mip/node.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_numeric.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/querycb.h"
#include "runtime/sort.h"
#include "runtime/status.h"
#include "runtime/thread.h"

namespace {

constexpr int kRowNoRelTime = param_row("NoRelHeurTime");
constexpr int kRowNoRelWork = param_row("NoRelHeurWork");
constexpr int kRowNoRelSols = param_row("QUOR_PAR_NORELHEURSOLS");
constexpr int kRowSubMIPNodes = param_row("SubMIPNodes");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowLazy = param_row("LazyConstraints");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowThreads = param_row("Threads");

// Values within this distance are the same; an entry this much better improves.
constexpr double kSameValue = 1e-6;
// An entry goes behind every entry not worse than it by more than this.
constexpr double kOrderTol = 1e-10;
// Unfilled slots hold this value, so values[0] of an empty pool compares worse than a real entry
// and needs no separate test.
constexpr double kEmpty = 1e100;
// LP chunks, and the rounding fraction's start, factors and range.
constexpr double kLpChunk = 1000;
constexpr double kRoundStart = 0.95, kRoundDown = 0.95, kRoundUp = 1.05, kRoundMin = 0.5, kRoundMax = 0.99;
// The fixing fractions' start and range.
constexpr double kFracStart = 0.9, kFracMin = 1e-6, kFracMax = 0.9;
// Job seeds.
constexpr std::uint64_t kSeedRound = 1932343, kSeedJob = 2112237;
// Rounds of the Lagrangian search that makes the first point.
constexpr int kStartRounds = 300;
// Entries beyond this magnitude in the first point are replaced.
constexpr double kHugeValue = 1e10;

bool concurrent_quiet(const SolverEnv* env) { return env->ConcurrentMark == 1; }

int pool_capacity(const SolverEnv* env) { return param_int<kRowLazy>(env) ? 1 : kNoRelPoolSlots; }

// If lo exceeds hi the result is hi, because the upper limit is applied last.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Offers x to the search under source 27; *accepted 1 when installed.
int offer(MipState* s, const double* x, int* accepted, WorkTimer* work) {
  // The raw install code is passed on, not a plain flag: norel_pool_add tells kInstallAccepted
  // from negative results. On an error *accepted keeps its old value.
  int result = 0;
  if (int rc = solutionset_install_incumbent(s, nullptr, x, 0, kHeurNoRel, 0, 0, 0, &result, work); rc != 0) return rc;
  *accepted = result;
  return 0;
}

// The user callback at where code 3 with the NoRel phase.
int report(MipState* s, WorkTimer* work) {
  // The callback sees the root state's figures. An error it returns travels up through run and
  // ends the heuristic.
  MipState* r = s->root ? s->root : s;
  SolverEnv* env = r->model->Env;
  if (!env->UserCallback) return 0;
  CbMipState mip{};
  node_fill_cb_state(r, &mip);
  mip.phase = 0;
  CbReport rep{};
  rep.mip = &mip;
  return querycb_invoke(env, &rep, kCbMip, work ? &work->work : nullptr);
}

}  // namespace

// This overwrites the pointers without freeing them, so it is for a new pool; norel_pool_clear is
// the one that releases vectors. Both round marks start equal at -1, which lets strategies 4 and 5
// pass their "changed since last use" test the first time.
void norel_pool_init(NoRelPool* pool) {
  pool->count = 0;
  pool->changed_at = pool->strategy_at = -1;
  for (int k = 0; k < kNoRelPoolSlots; ++k) {
    pool->values[k] = kEmpty;
    pool->hashes[k] = 0;
    pool->vectors[k] = nullptr;
  }
}

// Pointers are nulled after the free, so the driver's destructor can clear a pool again. The marks
// changed_at and strategy_at survive a clear.
void norel_pool_clear(SolverEnv* env, NoRelPool* pool) {
  for (int k = 0; k < kNoRelPoolSlots; ++k) {
    if (pool->vectors[k]) malloc_free(env, pool->vectors[k]);
    pool->vectors[k] = nullptr;
    pool->values[k] = kEmpty;
    pool->hashes[k] = 0;
  }
  pool->count = 0;
}

// Each non-continuous column adds its rounded value times (j+1)/(j+2), so (1, 0, 2) gives 0.5 + 0
// + 1.5 = 2. Different points can share a hash, for example (0, 3, 0), and continuous columns are
// left out. That is why norel_pool_add compares the values as well.
double norel_hash(const char* types, int n, const double* x) {
  double h = 0;
  for (int j = 0; j < n; ++j)
    if (types[j] != 'C') h += std::floor(x[j] + 0.5) * (j + 1.0) / (j + 2.0);
  return h;
}

// Sums the linear rows' violations, then adds the nonlinear and lazy parts. This sum is the value
// of a phase 1 pool entry. *value stays at 1e101 when the computation fails.
int norel_violation(MipState* s, const double* x, double* value) {
  *value = 1e101;
  SolverModel* model = s->model;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<double> act;
  if (!act.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1)) return 10001;
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      act[d->RowIndex[q]] += d->ColValue[q] * x[j];
  double v = 0;
  for (int i = 0; i < m; ++i) {
    // A row that is not '=' is treated as '<', where only excess counts. With right side 5 and
    // activity 7 the slack is -2 and 2 is added; with activity 3 nothing is.
    const double slack = d->Rhs[i] - act[i];
    v += d->Sense[i] == '=' ? std::fabs(slack) : std::max(0.0, -slack);
  }
  // Quadratic and bilinear rows: their largest violation stands for them.
  if (d->NumQConstrs > 0 || d->NumBilinear > 0) {
    double vio = 0;
    if (int rc = quality_violations(model, x, 1, &vio, nullptr); rc != 0) return rc;
    if (vio > 1e-6) v += vio;
  }
  v += tree_max_lazy_violation(s, x);
  *value = v;
  return 0;
}

// Values x for the phase, drops duplicates, offers a promising point to the search, then inserts a
// copy in ascending order of value. The pool owns its copies and x stays the caller's. Entries of
// one pool must share a phase, since phase 1 values are violations and phase 2 values are
// objectives.
int norel_pool_add(MipState* s, int phase, int round, NoRelPool* pool, int first, const double* x, int* solutions,
                   WorkTimer* work) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  double value = 0;
  if (phase == 1) {
    if (int rc = norel_violation(s, x, &value); rc != 0) return rc;
  } else {
    value = quality_objective_value(model, x);
  }
  const double hash = norel_hash(s->col_types, n, x);
  for (int k = 0; k < pool->count; ++k)
    if (pool->hashes[k] == hash && std::fabs(pool->values[k] - value) <= kSameValue) return 0;
  // Taken before the insertion, so both the log line and the offer measure x against the pool's
  // previous best.
  const double best = pool->values[0];
  int result = kInstallRefused;
  bool offered = false;
  if (phase == 1) {
    if (first && value < best - kSameValue && !concurrent_quiet(env))
      log_printf(env, "Found phase-1 solution: relaxation %g\n", value);
    // In phase 1 a point is offered for being feasible enough, however it ranks in the pool; in
    // phase 2 it must beat the pool's best by more than 1e-6.
    offered = value <= param_dbl<kRowFeasTol>(env);
  } else {
    offered = value < best - kSameValue;
  }
  if (offered) {
    if (int rc = offer(s, x, &result, work); rc != 0) return rc;
    if (result == kInstallAccepted && solutions) ++*solutions;
    // With lazy constraints in phase 2, a point that got a negative install result stays out of a
    // pool that already holds an entry. An empty pool still takes it.
    if (param_int<kRowLazy>(env) && phase == 2 && pool->count > 0 && result < 0) return 0;
  }
  const int cap = pool_capacity(env);
  int pos = 0;
  while (pos < pool->count && pool->values[pos] <= value + kOrderTol) ++pos;
  // A full pool refuses a point that ranks behind its last entry. The offer above has already been
  // made by then.
  if (pos >= cap) return 0;
  // Allocating before the eviction leaves the pool intact when memory runs out.
  double* v = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(n) + 1)));
  if (!v) return 10001;
  std::memcpy(v, x, sizeof(double) * static_cast<std::size_t>(n));
  if (pool->count == cap) {
    malloc_free(env, pool->vectors[cap - 1]);
    pool->vectors[cap - 1] = nullptr;
    --pool->count;
  }
  // Shifting from the end moves each vector's ownership up one slot without overwriting an entry
  // not yet moved.
  for (int k = pool->count; k > pos; --k) {
    pool->values[k] = pool->values[k - 1];
    pool->hashes[k] = pool->hashes[k - 1];
    pool->vectors[k] = pool->vectors[k - 1];
  }
  pool->values[pos] = value;
  pool->hashes[pos] = hash;
  pool->vectors[pos] = v;
  ++pool->count;
  // Set only on a real insertion, so refused points and duplicates do not make the pool look
  // changed to strategies 4 and 5.
  pool->changed_at = round;
  return 0;
}

// run_round averages these factors per strategy and multiplies the strategy's fixing fraction by
// the mean. A job solved to the end without improving gives 0.9, which takes a fraction of 0.8 to
// 0.72; one that hit its time or work limit without improving gives 1.2. The presolved flag
// matters only for an improved optimal or cutoff result.
double norel_job_factor(int status, int improved, int presolved) {
  switch (status) {
    case kStatusOptimal:
    case kStatusCutoff: return improved ? (presolved ? 1.0 : 0.8) : 0.9;
    case kStatusNodeLimit: return improved ? 0.98 : 0.95;
    case kStatusTimeLimit:
    case kStatusWorkLimit: return improved ? 1.02 : 1.2;
    case kStatusInfeasible:
    case kStatusInfOrUnbd: return improved ? 1.0 : 0.9;
    default: return improved ? 1.0 : 1.02;
  }
}

int norel_fix_count(int L, double f) {
  if (L <= 10) return L;
  return std::max(10, static_cast<int>(std::floor(f * L)));
}

// Strategies 0 to 3 compete for the round. An enabled one that has never run is returned at once,
// lowest index first, with *fresh set and all scores 0. Strategies 4 and 5 are never returned;
// they are scored for run_round, which may give them single jobs.
int norel_choose_strategy(const int* enabled, const double* work_spent, const double* improvements,
                          const double* jobs_run, double* score, int* fresh) {
  for (int k = 0; k < kNoRelStrategies; ++k) score[k] = 0;
  *fresh = 0;
  for (int k = 0; k < 4; ++k)
    if (enabled[k] && jobs_run[k] == 0) {
      *fresh = 1;
      return k;
    }
  double N = 0;
  for (int k = 0; k < 4; ++k)
    if (enabled[k]) N += work_spent[k];
  auto ucb = [&](int k) {
    // Improvements per unit of work plus a bonus that shrinks as a strategy uses up work. With N =
    // 400, a strategy with 5 improvements in 100 units scores 0.05 + 0.35 = 0.40, while one with
    // none in 10 units scores 1.09 and is tried first.
    return work_spent[k] > 0 ? improvements[k] / work_spent[k] + std::sqrt(2 * std::log(N) / work_spent[k]) : 0.0;
  };
  int best = 0;
  double top = -1;
  for (int k = 0; k < 4; ++k) {
    score[k] = ucb(k);
    if (enabled[k] && score[k] > top) {
      top = score[k];
      best = k;
    }
  }
  // A score of 1e100 lets a strategy that has not run yet beat the chosen one as soon as its other
  // conditions hold.
  for (int k = 4; k < 6; ++k) score[k] = jobs_run[k] == 0 ? 1e100 : ucb(k);
  return best;
}

// Evaluates the Lagrangian bound for y: the constant, the right sides times the multipliers, and
// the smallest value each reduced cost can take over the box. For min x with -x <= -2, x in [0,
// 10] and y = -1 this gives 2 + 0 = 2. With y = -0.5 it gives 1, weaker but still valid.
double norel_dual_bound(const ModelData* d, const double* lb, const double* ub, const double* y) {
  const int n = d->NumVars, m = d->NumConstrs;
  double L = d->ObjCon;
  // In a minimisation a '<' row needs a multiplier of at most 0. Clipping positive ones to 0 keeps
  // the bound valid for inexact duals.
  auto mult = [&](int i) { return d->Sense[i] == '=' ? y[i] : std::min(y[i], 0.0); };
  for (int i = 0; i < m; ++i) L += d->Rhs[i] * mult(i);
  for (int j = 0; j < n; ++j) {
    double r = d->Obj[j];
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      r -= d->ColValue[q] * mult(d->RowIndex[q]);
    if (r > 0) {
      // A reduced cost pointing at an infinite bound has no finite minimum, so this y proves
      // nothing. A reduced cost of exactly 0 adds nothing, even on a free column.
      if (lb[j] <= -1e20) return -1e100;
      L += r * lb[j];
    } else if (r < 0) {
      if (ub[j] >= 1e20) return -1e100;
      L += r * ub[j];
    }
  }
  return L;
}

namespace {

// The run's state beside the context: statistics, LP copy and counters.
struct NoRelDriver {
  MipState* s = nullptr;
  MipNode* root = nullptr;
  WorkerContext* worker = nullptr;
  SolverModel* model = nullptr;
  SolverEnv* env = nullptr;
  WorkTimer* work = nullptr;
  NoRelContext c{};
  int enabled[kNoRelStrategies]{};
  double jobs_run[kNoRelStrategies]{};
  double work_spent[kNoRelStrategies]{};
  double improvements[kNoRelStrategies]{};
  // Owned by the driver and kept between iterations, so each lp_step solves the same LP object
  // again.
  SolverModel* lp = nullptr;
  std::uint64_t gen = 0;
  double round_fraction = kRoundStart;
  double lp_work = 0, round_work = 0;
  bool lp_enabled = true;
  int lp_solves = 0;
  // The incumbent objective improve_solution last ran for; run calls it again only when the
  // objective differs.
  double last_obj = 1e100;
  int last_improved = -1;
  int solutions = 0;
  int threads = 1;
  // Borrowed from a vector local to run, which sizes it for the largest round.
  EnvVector<NoRelJob>* jobs = nullptr;
  // The context keeps raw pointers into these two buffers, so they must live as long as the jobs
  // that walk the rows.
  EnvBuffer<std::int64_t> row_start;
  EnvBuffer<int> row_col;

  // Releases everything on each way out of run, including early errors. The LP and the mutex are
  // made partway through and may still be null.
  ~NoRelDriver() {
    for (auto& p : c.pools) norel_pool_clear(env, &p);
    if (lp) model_free(&lp);
    if (c.mutex) mutex_destroy(env, c.mutex);
  }

  // Also used at the change to phase 2, because gains measured as less violation say nothing about
  // gains in objective. Zero jobs_run makes the enabled strategies among 0 to 3 fresh again, so
  // each gets a round before scores decide.
  void reset_statistics() {
    for (int k = 0; k < kNoRelStrategies; ++k) {
      jobs_run[k] = work_spent[k] = improvements[k] = 0;
      c.fixing_fraction[k] = kFracStart;
    }
  }

  const double* incumbent() const { return tree_incumbent_vector(s); }

  // Each pool stores its own copy. Only pool 0 is flagged as first, which keeps the phase 1 log
  // line from appearing once per pool.
  int add_all(int phase, const double* x, int round) {
    for (auto& p : c.pools)
      if (int rc = norel_pool_add(s, phase, round, &p, &p == c.pools, x, &solutions, work); rc != 0) return rc;
    return 0;
  }

  // The row-wise copy of the stored rows the fix lists walk.
  int build_rows() {
    const ModelData* d = model->Data;
    const int n = d->NumVars, m = d->NumConstrs;
    if (!row_start.alloc_zeroed(env, static_cast<std::size_t>(m) + 2) ||
        !row_col.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1))
      return 10001;
    // Counts go one slot up, so the running sum turns them into starts: rows with 2, 0 and 3
    // entries give 0, 2, 2, 5.
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++row_start[d->RowIndex[q] + 1];
    for (int i = 0; i < m; ++i) row_start[i + 1] += row_start[i];
    // A separate cursor per row leaves row_start intact while the columns are placed. They land in
    // ascending order within each row.
    EnvBuffer<std::int64_t> fill;
    if (!fill.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
    for (int i = 0; i < m; ++i) fill[i] = row_start[i];
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) row_col[fill[d->RowIndex[q]]++] = j;
    c.row_start = row_start.data();
    c.row_col = row_col.data();
    return 0;
  }

  // The LP copy: the presolved model over the global bounds, every column continuous.
  int build_lp() {
    const ModelData* d = model->Data;
    const int n = d->NumVars, m = d->NumConstrs;
    // Only linear rows, bounds and the objective go into the copy. Leaving out the other
    // constraints relaxes the model, so a bound proven on the LP also holds for the model.
    EnvBuffer<char> sense, types;
    EnvBuffer<int> len;
    if (!sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !types.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
        !len.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
      return 10001;
    for (int i = 0; i < m; ++i) sense[i] = d->Sense[i] == '=' ? '=' : '<';
    for (int j = 0; j < n; ++j) types[j] = 'C', len[j] = d->ColLen[j];
    if (int rc = model_load_quiet(env, &lp, 1, 0, "norel_lp", n, m, QRX_MINIMIZE, d->ObjCon, d->Obj, sense.data(),
                                  d->Rhs, d->ColStart, len.data(), d->RowIndex, d->ColValue, c.lower, c.upper,
                                  types.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        rc != 0)
      return rc;
    if (d->NumQNZs > 0) {
      EnvBuffer<double> half;
      if (!half.alloc_zeroed(env, static_cast<std::size_t>(d->NumQNZs))) return 10001;
      for (std::int64_t k = 0; k < d->NumQNZs; ++k) half[k] = 0.5 * d->QVal[k];
      if (int rc = QRXaddqpterms(lp, static_cast<int>(d->NumQNZs), d->QRow, d->QCol, half.data()); rc != 0) return rc;
      if (int rc = QRXupdatemodel(lp); rc != 0) return rc;
    }
    SolverEnv* le = lp->Env;
    // The limit applies to one solve, so lp_step comes back after about 1000 iterations and the
    // jobs get their turn.
    param_dbl<kRowIterationLimit>(le) = kLpChunk;
    param_int<kRowOutputFlag>(le) = 0;
    param_int<kRowThreads>(le) = 1;
    return 0;
  }

  // One LP chunk, its bound, and the rounding of its point.
  int lp_step(int round) {
    const ModelData* d = model->Data;
    const int n = d->NumVars, m = d->NumConstrs;
    const double w0 = work->work;
    if (int rc = subsolve_ops.solve_model(lp, work); rc != 0) return rc;
    lp_work += work->work - w0;
    ++lp_solves;
    double iters = 0;
    // Fewer iterations than a full chunk mean the solve ended by itself, so repeating it gains
    // little. run then skips the LP step once there is an incumbent, but keeps calling it while
    // there is none.
    if (QRXgetdblattr(lp, "IterCount", &iters) != 0 || iters < kLpChunk) lp_enabled = false;
    EnvBuffer<double> x, y;
    if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !y.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
      return 10001;
    // The bound is recomputed from the duals and the original costs: a run's own dual
    // objective may lie above the LP optimum when it ended on perturbed or shifted costs.
    int status = 0, count = 0;
    // A failed query counts as "no result": the bound is skipped and the fallback point below is
    // used, with no error returned.
    if (QRXgetintattr(lp, "Status", &status) != 0 || QRXgetintattr(lp, "SolCount", &count) != 0) status = count = 0;
    // The bound formula covers a linear objective only, so models with quadratic objective terms
    // skip it.
    if (d->NumQNZs == 0 && status == kStatusOptimal && (m == 0 || QRXgetdblattrarray(lp, "Pi", 0, m, y.data()) == 0)) {
      const double L = norel_dual_bound(d, c.lower, c.upper, y.data());
      if (L > -1e100) tree_raise_best_bound(s, L);
    }
    // Without an LP point, each column takes its lower bound or, if that is infinite, the value
    // nearest 0 in its box.
    if (n == 0 || count == 0 || QRXgetdblattrarray(lp, "X", 0, n, x.data()) != 0)
      for (int j = 0; j < n; ++j) x[j] = c.lower[j] > -1e20 ? c.lower[j] : clamp(0.0, c.lower[j], c.upper[j]);
    // The first solve is never rounded; from the second one on, each LP point is.
    if (lp_solves > 1) {
      EnvBuffer<double> key, vals;
      EnvBuffer<int> cols, order;
      if (!key.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !vals.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
          !cols.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !order.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
        return 10001;
      int K = 0;
      for (int j = 0; j < n; ++j) {
        // Drawn before the type test, so a pass uses n random numbers whatever the column types.
        // The draw is scaled to 1e-6 and in effect only breaks ties.
        const double u = misc_rand_double(&gen) * 1e-6;
        if (s->col_types[j] == 'C') continue;  // left to the completion
        const double lo = c.lower[j], hi = c.upper[j];
        double k;
        if (x[j] < lo - 1e-6 || x[j] > hi + 1e-6) {
          k = -1e-6 + u;
        } else {
          const double v = clamp(x[j], lo, hi), f = v - std::floor(v);
          // Ascending keys put nearly integral columns first: 2.95 gets about 0.05 and 0.4 about
          // 0.4. The extra 1e-6 moves columns that round to 0 behind equally integral ones that do
          // not.
          k = std::min(f, 1 - f) + (std::floor(x[j] + 0.5) == 0 ? 1e-6 : 0) + u;
        }
        key[K] = k;
        cols[K] = j;
        ++K;
      }
      for (int p = 0; p < K; ++p) order[p] = p;
      sort_index_by_dbl_asc(K, key.data(), order.data());
      EnvBuffer<int> sorted;
      if (!sorted.alloc_zeroed(env, static_cast<std::size_t>(K) + 1)) return 10001;
      for (int p = 0; p < K; ++p) {
        const int j = cols[order[p]];
        sorted[p] = j;
        // Rounding can leave the box, so the value is clamped: 3.6 in [0, 3] rounds to 4 and
        // becomes 3. vals is filled in sorted order to match sorted.
        vals[p] = clamp(std::floor(x[j] + 0.5), c.lower[j], c.upper[j]);
      }
      const double r0 = work->work;
      double best = 1e100;
      if (K > 0) {
        if (int rc = round_fix_and_complete(kHeurNoRel, root, worker, K, sorted.data(), nullptr, vals.data(), 0,
                                            round_fraction, c.work_budget, 0, 0, &best, nullptr, nullptr, work);
            rc != 0)
          return rc;
      }
      if (best < 1e100) ++solutions;
      round_work += work->work - r0;
      // While rounding has used no more work than the LP solves, the fraction shrinks by 5
      // percent; otherwise it grows by 5 percent. It stays between 0.5 and 0.99.
      round_fraction = clamp(round_fraction * (round_work <= lp_work ? kRoundDown : kRoundUp), kRoundMin, kRoundMax);
    }
    const double* inc = incumbent();
    if (inc && tree_incumbent_objective(s) < c.pools[0].values[0] - kOrderTol && c.phase == 2)
      if (int rc = norel_pool_add(s, 2, round, &c.pools[0], 1, inc, &solutions, work); rc != 0) return rc;
    return 0;
  }

  // One round of jobs; 0 or the first error.
  int run_round(int k, int mode) {
    double score[kNoRelStrategies];
    int fresh = 0;
    const int chosen = norel_choose_strategy(enabled, work_spent, improvements, jobs_run, score, &fresh);
    // Equal zero scores make the comparison with strategies 4 and 5 below fail, so a fresh
    // strategy gets the whole round.
    if (fresh)
      for (double& sc : score) sc = 0;
    const int T = threads;
    // With 4 threads the modes give 4, 8 and 32 jobs. The largest, 8 per thread, is what run sized
    // the job vector for.
    const int J = mode == 1 ? T : mode == 2 ? 2 * T : 8 * T;
    const bool lazy = param_int<kRowLazy>(env) != 0;
    auto& jobs = *this->jobs;
    for (int j = 0; j < J; ++j) {
      NoRelJob& job = jobs[static_cast<std::size_t>(j)];
      job.result.reset();
      job.seed = static_cast<std::uint64_t>(k) * kSeedRound + static_cast<std::uint64_t>(j) * kSeedJob;
      const int r = misc_rand_next(&gen);
      // Remainders 3 to 9 fall back to pool 0, as does an empty pool, so pools 1 and 2 each get
      // about a tenth of the jobs.
      job.pool = r % 10;
      if (job.pool > 2 || c.pools[job.pool].count == 0) job.pool = 0;
      job.strategy = chosen;
      job.member = 0;
      if (mode == 3) {
        // Nested draws favour the front of the pool. With 10 entries and r = 27, r1 is 7, r2 lies
        // in 0 to 7 and the member in 0 to r2.
        const int r1 = r % std::max(c.pools[job.pool].count, 1);
        const int r2 = misc_rand_next(&gen) % (r1 + 1);
        job.member = misc_rand_next(&gen) % (r2 + 1);
      }
      for (int alt = 4; alt <= 5; ++alt) {
        const NoRelPool& p = c.pools[job.pool];
        // Strategy 4 can only go to job 0 and strategy 5 to job 1. Each needs a full pool that has
        // not stood still since such a strategy last ran on it, as well as a better score than the
        // chosen strategy.
        if (j == alt - 4 && enabled[alt] && score[chosen] < score[alt] && p.count == kNoRelPoolSlots &&
            p.strategy_at <= p.changed_at) {
          job.strategy = alt;
          job.member = 0;
        }
      }
      if (lazy) job.pool = job.member = 0;
      job.factor = 1.0;
      job.work = job.exchange_work = 0;
      job.result_value = 1e100;
    }
    // The exchange share follows relative success rates. 3 of 9 exchanges and 1 of 9 jobs improved
    // give 0.3 / 0.401, about 0.75. The +1 and 0.001 avoid division by zero, and the clamp keeps
    // both kinds of work alive.
    const double s_ex = c.exchanges_improved / (c.exchanges_run + 1.0);
    const double i_ex = c.jobs_improved / (c.jobs_done + 1.0);
    c.exchange_share = clamp(s_ex / (s_ex + i_ex + 0.001), 0.01, 0.9);
    // The shared fields must be complete before the first submit, because a task may start reading
    // the context at once.
    c.job_count = J;
    c.next_job = 0;
    c.jobs = jobs.data();
    timer_copy(&c.timer, work);
    const int P = std::min(T, J);
    if (P < 2) {
      norel_solve_submodel(&c, 1);
    } else {
      EnvBuffer<PoolTask*> tasks;
      int submitted = 0;
      if (!tasks.alloc_zeroed(env, static_cast<std::size_t>(P) + 1)) return 10001;
      // The calling thread works as well, so only P - 1 tasks are submitted. If a submit fails,
      // the error is recorded under the mutex and the tasks already started are still joined
      // below.
      for (int t = 1; t < P; ++t) {
        tasks[t] = thread_pool_submit(env, model_pool(model), norel_thread_entry, &c);
        if (!tasks[t]) {
          mutex_lock(c.mutex);
          if (c.error == 0) c.error = 10001;
          mutex_unlock(c.mutex);
          break;
        }
        ++submitted;
      }
      norel_solve_submodel(&c, 1);
      // Tasks use the context and the jobs, so all of them must be joined before results are read
      // or an error is returned.
      for (int t = 1; t <= submitted; ++t) thread_pool_wait(env, tasks[t]);
    }
    if (const int e = std::atomic_ref<int>(c.error).load(std::memory_order_acquire); e != 0) return e;
    // Accounting: the caller pays the jobs' work over the effective parallelism.
    const double p = 0.8 * (P - 1) + 1;
    double sum = 0, ex = 0;
    for (int j = 0; j < J; ++j) {
      sum += jobs[static_cast<std::size_t>(j)].work;
      ex += jobs[static_cast<std::size_t>(j)].exchange_work;
      work_spent[jobs[static_cast<std::size_t>(j)].strategy] += jobs[static_cast<std::size_t>(j)].work;
    }
    c.submodel_work_total += sum / p;
    work->work = c.timer.work + sum / p;
    c.exchange_work_total += ex / p;
    double factor_sum[kNoRelStrategies]{}, factor_n[kNoRelStrategies]{};
    for (int j = 0; j < J; ++j) {
      NoRelJob& job = jobs[static_cast<std::size_t>(j)];
      jobs_run[job.strategy] += 1;
      factor_sum[job.strategy] += job.factor;
      factor_n[job.strategy] += 1;
      if (job.result.data()) {
        // Compared before the job's own point is merged, so a later job in the same round must
        // also beat what earlier ones put in this pool.
        if (job.result_value < c.pools[job.pool].values[0] - kSameValue) improvements[job.strategy] += 1;
        if (int rc = norel_pool_add(s, c.phase, k, &c.pools[job.pool], job.pool == 0, job.result.data(), &solutions, work); rc != 0)
          return rc;
        job.result.reset();
      }
      // Set after the merge: if the pool gained nothing in this round, strategy_at is now above
      // changed_at and strategies 4 and 5 wait for a new entry.
      if (job.strategy >= 4) c.pools[job.pool].strategy_at = k;
    }
    // The mean factor scales the fraction, so jobs with 0.9 and 0.95 take 0.8 to 0.74. Strategies
    // without a job this round keep theirs.
    for (int t = 0; t < kNoRelStrategies; ++t)
      if (factor_n[t] > 0) c.fixing_fraction[t] = clamp(c.fixing_fraction[t] * factor_sum[t] / factor_n[t], kFracMin, kFracMax);
    return 0;
  }
};

enum class Stop { No, Quiet, Complete };

int run(NoRelDriver& dv, int* improved) {
  MipState* s = dv.s;
  SolverEnv* env = dv.env;
  WorkTimer* work = dv.work;
  const ModelData* d = dv.model->Data;
  const int n = d->NumVars;
  const double time_limit = param_dbl<kRowNoRelTime>(env), work_limit = param_dbl<kRowNoRelWork>(env);
  const double t0 = malloc_wallclock(), w0 = work->work;
  double search_work = 0;
  // Work the search did before NoRel, counted into the work budget of each iteration below.
  for (int k = 0; k < kMipSearchMeters; ++k) search_work += meter_current_work(&s->meters[k], &work->work);
  const double start_obj = tree_incumbent_objective(s);

  dv.reset_statistics();
  // Strategies 1 and 5 need a continuous column, and strategy 2 fewer than ten columns per row.
  // Strategy 3 stays off.
  dv.enabled[0] = dv.enabled[4] = 1;
  dv.enabled[1] = dv.enabled[5] = d->NumIntVars < d->NumVars;
  dv.enabled[2] = d->NumVars < 10.0 * d->NumConstrs;
  if (!concurrent_quiet(env)) log_printf(env, "Starting NoRel heuristic\n");
  dv.gen = static_cast<std::uint64_t>(param_int<kRowSeed>(env));
  if (int rc = dv.build_rows(); rc != 0) return rc;
  if (int rc = dv.build_lp(); rc != 0) return rc;

  if (!dv.incumbent()) {
    EnvBuffer<double> x;
    if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
    for (int j = 0; j < n; ++j)
      x[j] = dv.c.lower[j] > -1e20 ? dv.c.lower[j] : dv.c.upper[j] < 1e20 ? dv.c.upper[j] : 0.0;
    int count = 1;
    if (int rc = lagrange_penalty_search(dv.model, &dv.gen, x.data(), s->col_types, dv.c.lower, dv.c.upper, nullptr,
                                         &count, 1e100, kStartRounds, nullptr, &work->work);
        rc != 0)
      return rc;
    // vio stays at 1e100 unless the search returned count 0, so other points are not offered and
    // serve only as a phase 1 start.
    double vio = 1e100;
    if (count == 0) {
      double row = 0, integrality = 0;
      if (int rc = quality_violations(dv.model, x.data(), 0, &row, &integrality); rc != 0) return rc;
      vio = std::max(row, integrality);
    }
    if (vio <= param_dbl<kRowFeasTol>(env)) {
      int result = 0;
      if (int rc = offer(s, x.data(), &result, work); rc != 0) return rc;
      if (result == kInstallAccepted) ++dv.solutions;
    }
    if (!dv.incumbent()) {
      const double* start = s->best_candidate;
      if (!start) {
        for (int j = 0; j < n; ++j)
          if (std::fabs(x[j]) > kHugeValue) {
            const double lo = dv.c.lower[j], hi = dv.c.upper[j];
            // If the box excludes 0, the bound of smaller magnitude is used, so 3e12 in [5, 1e100]
            // becomes 5; otherwise the entry becomes 0.
            x[j] = lo > 0 || hi < 0 ? (std::fabs(lo) < std::fabs(hi) ? lo : hi) : 0.0;
          }
        start = x.data();
      }
      if (int rc = dv.add_all(1, start, -1); rc != 0) return rc;
    }
  }
  if (int rc = report(s, work); rc != 0) return rc;
  dv.threads = std::max(1, thread_default_threads(env));
  // Declared after the driver, so the vector is gone before the driver's destructor runs, which
  // does not touch it.
  EnvVector<NoRelJob> jobs{EnvAllocator<NoRelJob>(env)};
  try {
    jobs.resize(static_cast<std::size_t>(8 * dv.threads));
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  dv.jobs = &jobs;
  if (int rc = mutex_create(env, &dv.c.mutex); rc != 0) return rc;
  if (const double* inc = dv.incumbent()) {
    // Phase 1 entries carry violations as values, which must not be ranked against the objectives
    // stored from here on.
    for (auto& p : dv.c.pools) norel_pool_clear(env, &p);
    if (int rc = dv.add_all(2, inc, -1); rc != 0) return rc;
    dv.c.phase = 2;
  } else {
    dv.c.phase = 1;
  }
  int mode = 1;
  double last_display = 0;
  const int display = param_int<kRowDisplayInterval>(env);
  // The node limit is raised during the run only when SubMIPNodes is 500; another value is kept as
  // given.
  const int node_limit_fixed = param_int<kRowSubMIPNodes>(env) != 500;
  const int max_solutions = param_int<kRowNoRelSols>(env);
  const bool lazy = param_int<kRowLazy>(env) != 0;
  const double feastol = param_dbl<kRowFeasTol>(env);

  for (int k = 0;; ++k) {
    const double elapsed = malloc_wallclock() - t0;
    if (elapsed - last_display > display) {
      last_display = elapsed;
      const double bb = tree_best_bound(s, 0);
      if (concurrent_quiet(env)) {
      } else if (bb > -1e100) {
        log_printf(env, "Elapsed time for NoRel heuristic: %.0fs (best bound %g)\n", elapsed, bb * d->ObjSense);
      } else {
        log_printf(env, "Elapsed time for NoRel heuristic: %.0fs\n", elapsed);
      }
    }
    // NoRelHeurWork counts in units of 1e9. The limits are tested between iterations, so a round
    // in progress is finished first.
    if ((time_limit > 0 && elapsed > time_limit) || (work_limit > 0 && work->work - w0 > work_limit * 1e9) ||
        dv.solutions >= max_solutions)
      return 0;
    if (tree_check_termination(s, work) != kMipInProgress) {
      log_printf(env, "NoRel heuristic complete\n");
      return 0;
    }
    if (const double* inc = dv.incumbent()) {
      const double obj = tree_incumbent_objective(s);
      if (obj != dv.last_obj) {
        dv.last_obj = obj;
        double best = 1e100;
        if (int rc = improve_solution(s, dv.root, dv.worker, inc, kHeurNoRel, &best, work, obj); rc != 0) return rc;
        if (best < 1e100) ++dv.solutions;
      }
      // Iterations since pool 0 last improved; last_improved starts at -1, so the count begins at
      // 1. A gap of 20 raises the fractions by half, 25 halves them, and 49, 99 and so on may
      // raise the node limit.
      const int gap = k - dv.last_improved;
      double mult = 1;
      if (gap == 20) mult = 1.5;
      if (gap == 25) mult = 0.5;
      if (gap % 50 == 49 && !node_limit_fixed) {
        const double nl = dv.c.node_limit;
        // The steps are 100, 500, 1000 and 5000. A limit already above 1000 stays, and then the
        // fractions are not cut either.
        const double next = nl <= 1 ? 100 : nl <= 100 ? 500 : nl <= 500 ? 1000 : nl <= 1000 ? 5000 : nl;
        if (next != nl) {
          dv.c.node_limit = next;
          mult *= 0.8;
        }
      }
      for (double& f : dv.c.fixing_fraction) f = clamp(f * mult, kFracMin, kFracMax);
    }
    // A twentieth of the work so far plus a floor: after 2e9 units the budget is 1e8 + 1e8 = 2e8.
    dv.c.work_budget = 0.05 * (work->work - w0 + search_work) + 1e8;
    // With an incumbent, the LP and its rounding may use up to a tenth of the jobs' work. Both
    // start at 0, so the first iteration takes an LP step.
    if (!dv.incumbent() || (dv.lp_enabled && 10 * (dv.lp_work + dv.round_work) <= dv.c.submodel_work_total))
      if (int rc = dv.lp_step(k); rc != 0) return rc;
    // Pool 0's best before the round; the choice of the next mode compares against it.
    const double b = dv.c.pools[0].values[0];
    if (dv.c.pools[0].count > 0)
      if (int rc = dv.run_round(k, mode); rc != 0) return rc;
    if (dv.c.phase == 1) {
      NoRelPool& p0 = dv.c.pools[0];
      // The value includes the lazy constraint violation, which can change after the point was
      // stored, so it is measured again.
      if (lazy && p0.count > 0)
        if (int rc = norel_violation(s, p0.vectors[0], &p0.values[0]); rc != 0) return rc;
      if (!dv.incumbent() && p0.count > 0 && p0.values[0] <= feastol) {
        int result = 0;
        if (int rc = offer(s, p0.vectors[0], &result, work); rc != 0) return rc;
        if (result == kInstallAccepted) ++dv.solutions;
      }
      // Without lazy constraints, a relaxation of practically 0 is enough to go on to objectives
      // even if the search did not install the point.
      if (dv.incumbent() || (!lazy && p0.count > 0 && p0.values[0] <= 1e-10)) {
        if (!concurrent_quiet(env)) log_printf(env, "Transition to phase 2\n");
        EnvBuffer<double> keep;
        const double* from = dv.incumbent();
        if (!from) {
          if (!keep.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
          // Clearing the pools frees this vector, so it is copied out first.
          std::copy(p0.vectors[0], p0.vectors[0] + n, keep.data());
          from = keep.data();
        }
        for (auto& p : dv.c.pools) norel_pool_clear(env, &p);
        if (!keep.data()) {
          if (!keep.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
          // add_all may offer the point back to the search, so it works from a private copy and
          // not from the incumbent's own storage.
          std::copy(from, from + n, keep.data());
        }
        dv.c.phase = 2;
        if (int rc = dv.add_all(2, keep.data(), k); rc != 0) return rc;
        dv.reset_statistics();
      }
    }
    // Migration into pool 0.
    for (int q = 1; q < 3; ++q) {
      NoRelPool& p = dv.c.pools[q];
      if (p.count > 0 && p.values[0] < dv.c.pools[0].values[0] - kSameValue)
        if (int rc = norel_pool_add(s, dv.c.phase, k, &dv.c.pools[0], 1, p.vectors[0], &dv.solutions, work); rc != 0)
          return rc;
    }
    if (const double* inc = dv.incumbent(); inc && dv.c.phase == 2 &&
                                            tree_incumbent_objective(s) < dv.c.pools[0].values[0] - kOrderTol)
      if (int rc = norel_pool_add(s, 2, k, &dv.c.pools[0], 1, inc, &dv.solutions, work); rc != 0) return rc;
    const double a = dv.c.pools[0].values[0];
    if (a < b) {
      dv.last_improved = k;
      // A gain above about 1 percent returns to short rounds: from 100 to 95 gives mode 1, from
      // 100 to 99.5 gives mode 2.
      mode = std::fabs(b - a) > 0.01 * (1 + std::fabs(b)) ? 1 : 2;
    } else {
      // More than two iterations without a gain switch to mode 3, with many jobs that also start
      // from entries behind the best.
      mode = dv.c.pools[0].count == 0 ? 1 : k - dv.last_improved > 2 ? 3 : 2;
    }
    if (int rc = report(s, work); rc != 0) return rc;
    if (std::atomic_ref<std::int32_t>(env->Proceed).load(std::memory_order_acquire) != 0) {
      // The request is used up here, so it does not carry over to whatever reads the flag next.
      std::atomic_ref<std::int32_t>(env->Proceed).store(0, std::memory_order_release);
      log_printf(env, "NoRel heuristic complete\n");
      return 0;
    }
    if (improved && tree_incumbent_objective(s) < start_obj) *improved = 1;
  }
}

}  // namespace

int norel_heuristic(MipNode* root, WorkerContext* worker, WorkTimer* work, int* improved) {
  if (improved) *improved = 0;
  MipState* s = root->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  // NoRel is off unless a time or a work limit is set.
  if (param_dbl<kRowNoRelTime>(env) == 0 && param_dbl<kRowNoRelWork>(env) == 0) return 0;
  WorkTimer local;
  if (!work) {
    timer_init(&local, 1);
    work = &local;
  }
  const double start_obj = tree_incumbent_objective(s);
  int rc = 0;
  {
    // The inner block destroys the driver, with its pools, LP and mutex, before the thread pool is
    // shut down. That shutdown also happens after an error.
    NoRelDriver dv;
    dv.s = s;
    dv.root = root;
    dv.worker = worker;
    dv.model = model;
    dv.env = env;
    dv.work = work;
    dv.c.s = s;
    dv.c.model = model;
    dv.c.types = s->col_types;
    dv.c.root = root;
    dv.c.lower = tree_local_lower_bounds(s);
    dv.c.upper = tree_local_upper_bounds(s);
    // If either array is missing, both come from the model, so the two bounds always belong
    // together.
    if (!dv.c.lower || !dv.c.upper) {
      dv.c.lower = model->Data->Lb;
      dv.c.upper = model->Data->Ub;
    }
    dv.c.node_limit = param_int<kRowSubMIPNodes>(env);
    // The pools must be initialised before run, because the driver's destructor frees whatever
    // non-null vectors it finds.
    for (auto& p : dv.c.pools) norel_pool_init(&p);
    try {
      rc = run(dv, improved);
    } catch (const std::bad_alloc&) {
      rc = 10001;
    }
  }
  thread_pool_shutdown(env, model_pool(model), 1);
  // run returns from its stop tests without updating the flag for the last step, so the comparison
  // is made again here, after errors too.
  if (improved && tree_incumbent_objective(s) < start_obj) *improved = 1;
  return rc;
}

namespace {
constexpr int kRowCardTwoOpt = param_row("QUOR_PAR_CARDTWOOPT");
// Meters: the heuristics' phase and each heuristic's own.
constexpr int kHeurPhase = 4;

// Does nothing unless the parameter is positive and the search already holds a solution vector. rc
// is kept until both meters are stopped, so a failure does not leave them running.
int card_two_opt_step(MipNode* node, WorkerContext* worker, WorkTimer* work) {
  MipState* s = node->owner;
  if (param_int<kRowCardTwoOpt>(s->model->Env) <= 0 || !tree_pool_has_vector(s)) return 0;
  double* base = work ? &work->work : nullptr;
  WorkMeter* own = &s->meters[kHeurMeterBase + kHeurCardTwoOpt];
  meter_start(&s->meters[kHeurPhase], base);
  meter_start(own, base);
  const int rc = cardtwoopt_heuristic(node, worker, own, &s->card_two_opt_obj, nullptr, work, 1e100);
  meter_stop(own, base);
  meter_stop(&s->meters[kHeurPhase], base);
  return rc;
}
}  // namespace

// The two-opt step runs on each call, even with NoRel off. NoRel itself runs at most once per root
// state, before nodes are explored and not inside a sub-MIP.
int norel_root_step(MipNode* node, WorkerContext* worker, WorkTimer* work) {
  MipState* s = node->owner;
  MipState* r = s->root ? s->root : s;
  SolverEnv* env = s->model->Env;
  if (int rc = card_two_opt_step(node, worker, work); rc != 0) return rc;
  if ((param_dbl<kRowNoRelTime>(env) == 0 && param_dbl<kRowNoRelWork>(env) == 0) || r->explored > 0 ||
      r->norel_done || env->SubMipLevel != 0)
    return 0;
  double* base = work ? &work->work : nullptr;
  WorkMeter* own = &s->meters[kHeurMeterBase + kHeurNoRel];
  meter_start(&s->meters[kHeurPhase], base);
  meter_start(own, base);
  int improved = 0;
  const int rc = norel_heuristic(node, worker, work, &improved);
  meter_stop(own, base);
  meter_stop(&s->meters[kHeurPhase], base);
  // Set before the error check, so a failed run is not repeated either.
  r->norel_done = 1;
  if (rc != 0) return rc;
  // A better incumbent gives the two-opt step a new starting point, so it runs a second time.
  return improved ? card_two_opt_step(node, worker, work) : 0;
}
