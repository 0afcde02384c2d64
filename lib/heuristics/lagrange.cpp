// The Lagrangian penalty search and heuristic (see lagrange.h). All updates are
// incremental over the entries of the moved column and work is charged per entry, so
// the search stops at the same points on every run.
#include "heuristics/lagrange.h"

#include <algorithm>
#include <cmath>

#include "mip/heursource.h"
#include "heuristics/submip.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_numeric.h"
#include "runtime/timer.h"

namespace {

// Moves a point one column at a time to shrink a weighted violation, and turns a feasible result
// into a sub-MIP. lagrange_penalty_search keeps the slacks s, the objective f and the count in
// step with x. It prices each step with lagrange_move_penalty, which changes none of them, and
// applies it only if accepted. After each round the weights grow, and lagrange_total_penalty
// recomputes the totals from the slacks and x. lagrange_heuristic prepares the start point, runs
// the search with the cutoff as target, and fixes the integer columns if the count reaches 0.
constexpr double kTol = 1e-6;
// The smallest step a candidate may have: the largest double below 1e-5.
constexpr double kMinStep = 9.999999999999999e-6;
// Integer columns stay within this range.
constexpr double kIntRange = 2e9;
// Work between two looks at the solve's limits.
constexpr double kLimitLook = 1e7;

void charge(double* work, double units) {
  if (work) *work += units;
}

bool violated(char sense, double s) { return s < -kTol || (sense == '=' && s > kTol); }
// A slack of -3 gives 3 for either sense; a slack of 2 gives 2 for '=' and 0 for '<'.
double magnitude(char sense, double s) { return s < -kTol ? -s : sense == '=' && s > kTol ? s : 0.0; }

// The step that brings slack s to 0 through coefficient a, cut into the bounds and
// rounded for integer columns.
double row_step(double s, double a, double x, double l, double u, bool integer) {
  // Integer steps round away from zero so that the row is fully covered: s = -3 and a = 2 give
  // -1.5, rounded to -2, which leaves slack 1. Subtracting kTol first keeps a step of 2.0000001 at
  // 2 instead of 3.
  double st = s / a;
  st = std::min(std::max(st, l - x), u - x);
  if (integer) st = st > 0 ? std::ceil(st - kTol) : std::floor(st + kTol);
  return st;
}

}  // namespace

// Takes out the old share of each row the column touches and adds the new one, so a row violated
// before and after changes only the penalty. With slack -3, weight 2, coefficient 1 and d = -2,
// the slack becomes -1, the count change is 0 and the penalty change is 2 - 6 = -4.
void lagrange_move_penalty(const SolverModel* model, int j, const double* s, const double* w, int* dcount,
                           double* dpen, double* work, double d, double f, double T, double w0) {
  const ModelData* md = model->Data;
  int dc = 0;
  double dp = 0;
  for (std::int64_t k = md->ColStart[j]; k < md->ColStart[j] + md->ColLen[j]; ++k) {
    const int r = md->RowIndex[k];
    const char sn = md->Sense[r];
    const double before = s[r], after = s[r] - md->ColValue[k] * d;
    if (violated(sn, before)) {
      --dc;
      dp -= w[r] * magnitude(sn, before);
    }
    if (violated(sn, after)) {
      ++dc;
      dp += w[r] * magnitude(sn, after);
    }
  }
  charge(work, 4.0 * md->ColLen[j]);
  // The objective acts as one more row with weight w0, but without a tolerance: any excess over T
  // counts.
  if (f > T) {
    --dc;
    dp -= w0 * (f - T);
  }
  const double nf = f + md->Obj[j] * d;
  if (nf > T) {
    ++dc;
    dp += w0 * (nf - T);
  }
  *dcount = dc;
  *dpen = dp;
}

double lagrange_total_penalty(const SolverModel* model, const double* x, const double* s, const double* w,
                              int* count, double* pen, double* work, double T, double w0) {
  const ModelData* md = model->Data;
  int c = 0;
  double p = 0;
  for (int r = 0; r < md->NumConstrs; ++r)
    if (violated(md->Sense[r], s[r])) {
      ++c;
      p += w[r] * magnitude(md->Sense[r], s[r]);
    }
  charge(work, 3.0 * md->NumConstrs);
  // The constant term belongs in f because T is compared with the full objective; single moves
  // then need only add Obj[j] * d.
  double f = md->ObjCon;
  for (int j = 0; j < md->NumVars; ++j) f += md->Obj[j] * x[j];
  if (f > T) {
    ++c;
    p += w0 * (f - T);
  }
  *count = c;
  *pen = p;
  return f;
}

int lagrange_penalty_search(SolverModel* model, std::uint64_t* gen, double* x, const char* types, const double* lb,
                            const double* ub, double* best, int* count, double T, int rounds, WorkMeter* meter,
                            double* work) {
  // Set before the allocations, so a return of 10001 leaves this value in *count.
  if (count) *count = kLagrangeNoCount;
  const ModelData* md = model->Data;
  SolverEnv* env = model->Env;
  const int n = md->NumVars, m = md->NumConstrs;
  EnvBuffer<double> s, w, mstep, start, rval;
  EnvBuffer<int> tried, listed, list, cand, mcol, rcol, fill;
  EnvBuffer<std::int64_t> rstart;
  EnvBuffer<double> cstep;
  const std::size_t nz = static_cast<std::size_t>(md->NumNZs) + 1;
  if (!s.alloc_zeroed(env, m + 1) || !w.alloc_zeroed(env, m + 1) || !mstep.alloc_zeroed(env, n + 1) ||
      !tried.alloc_zeroed(env, n + 1) || !listed.alloc_zeroed(env, m + 1) || !list.alloc_zeroed(env, m + 1) ||
      !cand.alloc_zeroed(env, n + 1) || !cstep.alloc_zeroed(env, n + 1) || !mcol.alloc_zeroed(env, n + 1) ||
      !rstart.alloc_zeroed(env, m + 2) || !rcol.alloc_zeroed(env, nz) || !rval.alloc_zeroed(env, nz) ||
      !fill.alloc_zeroed(env, m + 1) || (best && !start.alloc_zeroed(env, n + 1)))
    return 10001;
  // Row-wise copy of the rows (columns in index order).
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = md->ColStart[j]; k < md->ColStart[j] + md->ColLen[j]; ++k) ++rstart[md->RowIndex[k] + 1];
  // Prefix sums turn row lengths into start positions: lengths 2, 0, 3 give 0, 2, 2, 5. fill then
  // counts the entries already placed in each row.
  for (int r = 0; r < m; ++r) rstart[r + 1] += rstart[r];
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = md->ColStart[j]; k < md->ColStart[j] + md->ColLen[j]; ++k) {
      const int r = md->RowIndex[k];
      const std::int64_t p = rstart[r] + fill[r]++;
      rcol[p] = j;
      rval[p] = md->ColValue[k];
    }
  for (int r = 0; r < m; ++r) {
    s[r] = md->Rhs[r];
    w[r] = 1;
    // listed and tried hold the number of the last round that marked the entry. Rounds start at 0,
    // so -1 means not yet, and neither array needs clearing between rounds.
    listed[r] = -1;
  }
  for (int j = 0; j < n; ++j) {
    tried[j] = -1;
    for (std::int64_t k = md->ColStart[j]; k < md->ColStart[j] + md->ColLen[j]; ++k)
      s[md->RowIndex[k]] -= md->ColValue[k] * x[j];
  }
  charge(work, 2.0 * m + n);
  double w0 = 1;
  int cnt = 0;
  double pen = 0;
  double f = lagrange_total_penalty(model, x, s.data(), w.data(), &cnt, &pen, work, T, w0);
  int smallest = cnt;
  if (best)
    for (int j = 0; j < n; ++j) best[j] = x[j];
  double last_look = work ? *work : 0;
  bool limit = false;

  // x, f and s must change together, since pricing the next move reads f and s and trusts that
  // they match x.
  auto apply = [&](int k, double st) {
    x[k] += st;
    f += md->Obj[k] * st;
    for (std::int64_t q = md->ColStart[k]; q < md->ColStart[k] + md->ColLen[k]; ++q) s[md->RowIndex[q]] -= md->ColValue[q] * st;
  };
  // Every third round (r = 2, 5, 8) also takes a move that lowers the penalty while raising the
  // count: a count change of 1 with a penalty change of -4 is refused in round 0 but taken in
  // round 2.
  auto accept = [&](int dc, double dp, int r) { return dc < 0 || (dc == 0 && dp < 0) || (r % 3 == 2 && dp < 0); };

  for (int r = 0; r < rounds && !limit; ++r) {
    if (meter && meter_limit_reached(meter, work)) break;
    // The round's start is kept so that its best point can be rebuilt by replaying moves, which
    // avoids copying x at each improvement.
    if (best)
      for (int j = 0; j < n; ++j) start[j] = x[j];
    int nl = 0;
    for (int i = 0; i < m; ++i)
      if (violated(md->Sense[i], s[i])) {
        list[nl++] = i;
        listed[i] = r;
      }
    charge(work, 4.0 * m);
    int nm = 0, best_at = -1;
    // Tries the move of column k by st: taken when accepted, and recorded in order.
    auto try_move = [&](int k, double st) {
      int dc = 0;
      double dp = 0;
      lagrange_move_penalty(model, k, s.data(), w.data(), &dc, &dp, work, st, f, T, w0);
      // Marked before the acceptance test, so a refused column is not tried again this round
      // either.
      tried[k] = r;
      if (!accept(dc, dp, r)) return false;
      mcol[nm] = k;
      mstep[nm] = st;
      ++nm;
      apply(k, st);
      cnt += dc;
      if (cnt < smallest) {
        smallest = cnt;
        // best_at is a number of moves, taken after nm was raised, so the replay includes this
        // move.
        best_at = nm;
      }
      return true;
    };
    // nl can grow inside the loop: rows that an accepted move leaves violated are appended and
    // handled in the same round.
    for (int t = 0; t < nl && !limit; ++t) {
      const int i = list[t];
      if (!violated(md->Sense[i], s[i])) continue;
      int nc = 0;
      for (std::int64_t p = rstart[i]; p < rstart[i + 1]; ++p) {
        const int k = rcol[p];
        charge(work, 8.0);
        if (tried[k] == r) continue;
        const double st = row_step(s[i], rval[p], x[k], lb[k], ub[k], types[k] != 'C');
        if (std::fabs(st) >= kMinStep) {
          // Stores the offset within the row, which gives access to both the column and its
          // coefficient later.
          cand[nc] = static_cast<int>(p - rstart[i]);
          ++nc;
        }
      }
      // Shuffles the candidates from the back with the caller's generator; with fewer than two
      // candidates no random number is drawn.
      for (int q = nc - 1; q >= 1; --q)
        std::swap(cand[q], cand[static_cast<unsigned>(misc_rand_next(gen)) % static_cast<unsigned>(q + 1)]);
      charge(work, nc);
      for (int q = 0; q < nc && violated(md->Sense[i], s[i]); ++q) {
        const std::int64_t p = rstart[i] + cand[q];
        const int k = rcol[p];
        charge(work, 7.0);
        // Computed again because moves accepted earlier in this loop have changed s[i]; the first
        // value only served as a filter.
        double st = row_step(s[i], rval[p], x[k], lb[k], ub[k], types[k] != 'C');
        // For an unbounded integer column at 0, a step of 5e9 is cut to 2e9.
        if (types[k] != 'C') st = std::min(std::max(st, -kIntRange - x[k]), kIntRange - x[k]);
        if (std::fabs(st) < kMinStep) continue;
        if (!try_move(k, st)) continue;
        for (std::int64_t qq = md->ColStart[k]; qq < md->ColStart[k] + md->ColLen[k]; ++qq) {
          const int rr = md->RowIndex[qq];
          if (listed[rr] != r && violated(md->Sense[rr], s[rr]) && nl < m) {
            listed[rr] = r;
            list[nl++] = rr;
          }
        }
        charge(work, 5.0 * md->ColLen[k]);
      }
      if (work && *work - last_look > kLimitLook) {
        last_look = *work;
        if (meter && meter_limit_reached(meter, work)) limit = true;
      }
    }
    charge(work, 5.0 * nl);
    // Objective moves when the rows gave none.
    if (nm == 0 && !limit && f > T && n > 0) {
      // The scan starts at a random column and wraps around, so low indices are not favoured.
      const int first = static_cast<int>(static_cast<unsigned>(misc_rand_next(gen)) % static_cast<unsigned>(n));
      for (int t = 0; t < n && f > T; ++t) {
        const int k = (first + t) % n;
        charge(work, 7.0);
        if (tried[k] == r) continue;
        // A zero coefficient is replaced to keep the division finite; the resulting huge step is
        // then limited by the column's bounds.
        const double c = md->Obj[k] != 0 ? md->Obj[k] : 1e-13;
        double st = std::min(std::max((T - f) / c, lb[k] - x[k]), ub[k] - x[k]);
        if (types[k] != 'C') st = st > 0 ? std::ceil(st - kTol) : std::floor(st + kTol);
        if (std::fabs(st) < kMinStep) continue;
        (void)try_move(k, st);
      }
    }
    // A row still violated after three rounds in a row has gone from weight 1 to 8, so moves that
    // repair it outweigh others more and more.
    for (int i = 0; i < m; ++i)
      if (violated(md->Sense[i], s[i])) w[i] *= 2;
    if (f > T) w0 *= 2;
    // Needed after the weights changed, and it also replaces the incrementally updated f and cnt
    // with fresh sums.
    f = lagrange_total_penalty(model, x, s.data(), w.data(), &cnt, &pen, work, T, w0);
    if (cnt < smallest) {
      smallest = cnt;
      best_at = nm;
    }
    if (cnt == 0) {
      if (best)
        for (int j = 0; j < n; ++j) best[j] = x[j];
      break;
    }
    if (best && best_at >= 0) {
      // If the moves of round 2 bring the count from 7 to 5, 4 and 6, best_at is 2 and the third
      // move is left out of best.
      for (int j = 0; j < n; ++j) best[j] = start[j];
      for (int q = 0; q < best_at; ++q) best[mcol[q]] += mstep[q];
      charge(work, std::max(3.0, 3.0 * best_at));
    }
  }
  if (count) *count = smallest;
  return 0;
}

int lagrange_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, const double* startv,
                       double* best_vector, int rounds, WorkTimer* work, double limit, double* found) {
  if (found) *found = 1e100;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  const ModelData* md = model->Data;
  if (md->NumSOS > 0 || misc_model_is_qcp(model) || md->NumQConstrs > 0) return 0;
  // The stored rows are read as '<' or '='; a model still holding '>' rows is skipped.
  for (int r = 0; r < md->NumConstrs; ++r)
    if (md->Sense[r] == '>') return 0;
  SolverEnv* env = model->Env;
  double* wk = work ? &work->work : nullptr;
  const int n = md->NumVars;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  WorkMeter meter;
  meter_init_start(&meter, wk, 0);
  meter_set_limit(&meter, limit);
  EnvBuffer<double> x, lb, ub;
  if (!x.alloc_zeroed(env, n + 1) || !lb.alloc_zeroed(env, n + 1) || !ub.alloc_zeroed(env, n + 1)) return 10001;
  for (int j = 0; j < n; ++j) {
    // Clipped first, then rounded to nearest: a start of 7.6 in [0, 7] gives 7, and 2.5 in the
    // same range gives 3.
    double v = std::min(std::max(startv[j], glb[j]), gub[j]);
    if (s->col_types[j] != 'C') v = std::floor(v + 0.5);
    x[j] = v;
  }
  charge(wk, 5.0 * n);
  int cnt = kLagrangeNoCount;
  const double T = context_best_bound(worker, s);
  if (int rc = lagrange_penalty_search(model, gen, x.data(), s->col_types, glb, gub, best_vector, &cnt, T, rounds,
                                       &meter, wk);
      rc != 0)
    return rc;
  // A count of 0 also means the objective is at most T, so a point that satisfies the rows but
  // misses the cutoff ends here too.
  if (cnt != 0) return 0;
  for (int j = 0; j < n; ++j) {
    lb[j] = glb[j];
    ub[j] = gub[j];
    // Continuous columns keep their global range, so the sub-MIP chooses them anew rather than
    // taking the search's values.
    if (s->col_types[j] != 'C') lb[j] = ub[j] = x[j];
  }
  charge(wk, 4.0 * n);
  return submip_solve(kHeurLagrange, node, worker, lb.data(), ub.data(), -1, 1, found, 1e100, nullptr, nullptr,
                      nullptr, work);
}
