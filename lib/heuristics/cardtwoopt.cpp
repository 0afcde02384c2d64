// Cardinality 2-opt (see cardtwoopt.h). The rows read are the stored ones ('>' rows
// negated, so each is '<' or '='); a slack rhs - a·x is feasible when at least -1e-6
// (for '=' also at most 1e-6). A trial flips B and F, lets each touched row's one-row
// column absorb what is left of its slack, and is kept when every touched row stays
// feasible and the objective falls by more than 1e-6. Work: 5 per entry scanned, 3 per
// row, 12 per row-check entry.
#include "heuristics/cardtwoopt.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Local search that tries to improve the incumbent by exchanging pairs of 0/1 columns inside the
// rows that pass tree_row_class_test. cardtwoopt_heuristic checks mode, work allowance and whether
// this incumbent objective was already tried, then copies the incumbent and hands the copy to
// cardtwoopt_exchange. That function fills an Exchange with a row-wise matrix, slacks and
// absorbing columns, and visits the candidate rows in random order until a pass changes nothing or
// a limit is hit. Exchange::trial only evaluates a pair; Exchange::apply then updates x and slack
// together, so later trials depend on both staying in step. An improved vector is re-evaluated and
// submitted.
constexpr int kRowCardTwoOpt = param_row("QUOR_PAR_CARDTWOOPT");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr double kSlackTol = 1e-6;
constexpr double kGain = 1e-6;
// Absorbing steps this small count as no move, so trial records nothing for them.
constexpr double kTinyStep = 1e-10;
constexpr double kBoundTol = 1e-6;
// Long rows: after this many out-candidates the partner scan covers a window this wide.
constexpr int kFullScans = 10;
constexpr int kWindow = 200;
constexpr std::uint64_t kSeedCycle = 20200427, kSeedExplored = 73;
constexpr double kWorkEntry = 5, kWorkRow = 3, kWorkCheck = 12;

// Working state of one exchange search. x belongs to the caller and is changed in place, while
// slack must equal rhs - a·x for that x at every trial. change, seen, touched, s_col and s_step
// are scratch that the next trial overwrites, so an accepted trial has to be applied before
// another one starts.
struct Exchange {
  MipState* s = nullptr;
  const ModelData* d = nullptr;
  const double* lb = nullptr;
  const double* ub = nullptr;
  double* x = nullptr;
  double int_tol = 0;
  EnvBuffer<std::int64_t> rs;    // row-wise copy
  EnvBuffer<int> rc;
  EnvBuffer<double> rv;
  EnvBuffer<double> slack;
  EnvBuffer<int> single;         // per row its one-row column, -1 none
  EnvBuffer<char> locked;
  EnvBuffer<double> change;      // per row, the trial's activity change
  EnvBuffer<char> seen;          // per row, touched by the trial
  EnvBuffer<int> touched;
  EnvBuffer<int> s_col;          // absorbing columns of the trial and their steps
  EnvBuffer<double> s_step;

  // One-row columns are excluded because they serve as absorbers; an exchange therefore never
  // flips a column that trial may also want to move.
  bool binary(int j) const { return lb[j] == 0 && ub[j] == 1 && d->ColLen[j] > 1 && !locked[j]; }
  bool feasible(int i, double sl) const {
    return sl >= -kSlackTol && (d->Sense[i] != '=' || sl <= kSlackTol);
  }

  // Allocates all arrays, transposes the column-wise matrix and sets the locks. single and slack
  // are only allocated here; the caller fills them afterwards, since choosing absorbers needs the
  // finished locks. Returns 10001 when an allocation is refused.
  int build(SolverEnv* env) {
    const int n = d->NumVars, m = d->NumConstrs;
    const std::size_t N = static_cast<std::size_t>(n) + 1, M = static_cast<std::size_t>(m) + 1;
    if (!rs.alloc_zeroed(env, M + 1) || !rc.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1) ||
        !rv.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1) || !slack.alloc_zeroed(env, M) ||
        !single.alloc_zeroed(env, M) || !locked.alloc_zeroed(env, N) || !change.alloc_zeroed(env, M) ||
        !seen.alloc_zeroed(env, M) || !touched.alloc_zeroed(env, M) || !s_col.alloc_zeroed(env, M) ||
        !s_step.alloc_zeroed(env, M))
      return 10001;
    // Counting each row's entries one place further along lets the prefix sum turn counts into
    // starts: rows with 2 and 3 entries give rs = 0, 2, 5.
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++rs[d->RowIndex[q] + 1];
    for (int i = 0; i < m; ++i) rs[i + 1] += rs[i];
    EnvBuffer<std::int64_t> fill;
    if (!fill.alloc_zeroed(env, M)) return 10001;
    // A separate cursor per row is advanced while filling, so rs keeps the row starts that the
    // search reads later.
    for (int i = 0; i < m; ++i) fill[i] = rs[i];
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
        const std::int64_t p = fill[d->RowIndex[q]]++;
        rc[p] = j;
        rv[p] = d->ColValue[q];
      }
    // Columns whose objective or feasibility depend on more than their rows never move.
    for (int k = 0; k < d->NumSOS; ++k)
      for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) locked[d->SOSMember[p]] = 1;
    for (int k = 0; k < d->NumQNZs; ++k) locked[d->QRow[k]] = locked[d->QCol[k]] = 1;
    for (int j = 0; j < n; ++j)
      if (s->col_types[j] == 'S' || s->col_types[j] == 'N') locked[j] = 1;
    // With quadratic constraints or bilinear terms the linear slacks do not describe feasibility,
    // so every column is locked and no exchange can take place.
    if (d->NumQConstrs > 0 || d->NumBilinear > 0)
      for (int j = 0; j < n; ++j) locked[j] = 1;
    return 0;
  }

  // Moves one-row column S of row i so that the new slack ns of i goes to zero as far
  // as its bounds and type allow; returns the step (0 when it does not move).
  double absorb(int S, int i, double ns) const {
    double a = 0;
    for (std::int64_t q = d->ColStart[S]; q < d->ColStart[S] + d->ColLen[S]; ++q)
      if (d->RowIndex[q] == i) a = d->ColValue[q];
    if (a == 0) return 0;
    // A step t changes the slack by -a·t, so ns / a brings it to zero: ns = -1 with a = 1 gives t
    // = -1.
    double t = ns / a;
    if (s->col_types[S] != 'C' && std::fabs(t - std::round(t)) > int_tol) {
      if (t > int_tol) t = std::ceil(t - int_tol);
      else if (t < -int_tol) t = std::floor(t + int_tol);
    }
    // The step is cut to the room left between x and its bounds: with x = 0, upper bound 3 and t =
    // 5 it becomes 3. What remains of the slack is judged by feasible in trial.
    t = std::min(std::max(t, lb[S] - x[S]), ub[S] - x[S]);
    return std::fabs(t) > kTinyStep ? t : 0;
  }

  // Trial flip of B and F: true with *delta the objective change when every touched
  // row stays feasible; the absorbing steps are left in s_col/s_step (*ns of them).
  bool trial(int B, int F, double* delta, int* ns_count, double* work) {
    const double* c = d->Obj;
    const double dB = 1 - 2 * std::round(x[B]), dF = 1 - 2 * std::round(x[F]);
    int T = 0;
    for (int col : {B, F}) {
      const double dx = col == B ? dB : dF;
      for (std::int64_t q = d->ColStart[col]; q < d->ColStart[col] + d->ColLen[col]; ++q) {
        const int i = d->RowIndex[q];
        // The first visit to a row clears its leftover change, so rows containing both columns add
        // up both contributions and are listed once.
        if (!seen[i]) {
          seen[i] = 1;
          change[i] = 0;
          touched[T++] = i;
        }
        change[i] += d->ColValue[q] * dx;
      }
    }
    double obj = dB * c[B] + dF * c[F];
    bool ok = true;
    int k = 0;
    for (int t = 0; t < T && ok; ++t) {
      const int i = touched[t];
      *work += kWorkCheck;
      // The flips cancel in this row, so its slack stays as it was and needs no check.
      if (change[i] == 0) continue;
      double ns = slack[i] - change[i];
      const int S = single[i];
      // The absorber is also moved when a '<' row has room left over, not just when the row is
      // violated; its cost enters the objective change either way.
      if (S >= 0 && S != B && S != F && std::fabs(ns) > kSlackTol) {
        const double step = absorb(S, i, ns);
        if (step != 0) {
          double a = 0;
          for (std::int64_t q = d->ColStart[S]; q < d->ColStart[S] + d->ColLen[S]; ++q)
            if (d->RowIndex[q] == i) a = d->ColValue[q];
          obj += c[S] * step;
          ns -= step * a;
          s_col[k] = S;
          s_step[k++] = step;
        }
      }
      ok = feasible(i, ns);
    }
    // Runs after a failed row too, and over all touched rows rather than just the checked ones; a
    // flag left set would make the next trial reuse a stale change.
    for (int t = 0; t < T; ++t) seen[touched[t]] = 0;
    *delta = obj;
    *ns_count = k;
    return ok;
  }

  // Keeps slack equal to rhs - a·x after a step, which is why x must not be changed any other way
  // during the search.
  void apply(int j, double step) {
    x[j] += step;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      slack[d->RowIndex[q]] -= d->ColValue[q] * step;
  }
};

}  // namespace

// Improves x in place and adds each accepted change to *obj. limit is the work granted on top of
// what *work already holds. Returns 0 also when nothing was done, so the caller has to compare
// objectives; 10001 means a refused allocation.
int cardtwoopt_exchange(MipState* s, MipNode* node, double* obj, double* x, double* work, double limit) {
  (void)node;
  if (!tree_has_special_rows(s) || !s->structure || !s->structure->row_class) return 0;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  double local = 0;
  if (!work) work = &local;
  const double w_end = *work + limit;
  Exchange e;
  e.s = s;
  e.d = d;
  e.lb = tree_local_lower_bounds(s);
  e.ub = tree_local_upper_bounds(s);
  e.x = x;
  e.int_tol = param_dbl<kRowIntFeasTol>(env);
  if (!e.lb || !e.ub) {
    e.lb = d->Lb;
    e.ub = d->Ub;
  }
  EnvBuffer<int> cand;
  if (!cand.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  int K = 0;
  for (int i = 0; i < m; ++i)
    if (tree_row_class_test(s->structure->row_class[i])) cand[K++] = i;
  if (K == 0) return 0;
  // A point outside the current bounds is left unchanged, since the absorbing steps are measured
  // from x to those bounds.
  for (int j = 0; j < n; ++j)
    if (x[j] < e.lb[j] - kBoundTol || x[j] > e.ub[j] + kBoundTol) return 0;
  if (int rc = e.build(env); rc != 0) return rc;
  bool any_single = false, all_eq = true;
  for (int i = 0; i < m; ++i) {
    e.single[i] = -1;
    if (d->Sense[i] != '=') all_eq = false;
  }
  // When a row has several unlocked one-row columns, the one with the highest index is kept.
  for (int j = 0; j < n; ++j)
    if (d->ColLen[j] == 1 && !e.locked[j]) {
      e.single[d->RowIndex[d->ColStart[j]]] = j;
      any_single = true;
    }
  if (!any_single && all_eq) return 0;
  for (int i = 0; i < m; ++i) e.slack[i] = d->Rhs[i];
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) e.slack[d->RowIndex[q]] -= d->ColValue[q] * x[j];
  *work += static_cast<double>(d->NumNZs);

  // The seed depends only on solver state and the Seed parameter, so equal states give the same
  // row order and windows. Clamping explored at 0 keeps the conversion to unsigned defined.
  std::uint64_t gen = static_cast<std::uint64_t>(s->root_cycle) * kSeedCycle +
                      static_cast<std::uint64_t>(param_int<kRowSeed>(env)) +
                      kSeedExplored * static_cast<std::uint64_t>(std::max(s->explored, 0.0));
  auto limit_reached = [&]() { return *work > w_end || misc_check_limits(env, nullptr) != 0; };
  const double* c = d->Obj;
  // Each accepted exchange lowers the objective by more than kGain, so passes cannot cycle between
  // the same points.
  for (bool applied = true; applied;) {
    applied = false;
    for (int pos = K - 1; pos >= 1; --pos)
      std::swap(cand[pos], cand[static_cast<std::uint64_t>(misc_rand_next(&gen)) % static_cast<std::uint64_t>(pos + 1)]);
    bool stop = false;
    for (int r = 0; r < K && !stop; ++r) {
      const int i = cand[r];
      const std::int64_t b = e.rs[i], len = e.rs[i + 1] - b;
      *work += kWorkRow;
      // Smallest objective change of an out-candidate that found no partner worth a trial. Later
      // candidates at or above it are skipped, as a costlier flip has no better prospects.
      double ref = 1e100;
      int outs = 0;
      for (std::int64_t p = b; p < b + len; ++p) {
        const int B = e.rc[p];
        const double a = e.rv[p];
        *work += kWorkEntry;
        // B is a column whose flip lowers the row's activity, or leaves it alone for a zero entry:
        // 1 to 0 with a > 0, or 0 to 1 with a <= 0. The partner test below asks for the opposite
        // direction, so the two flips offset each other in this row.
        if (!((a > 0 && x[B] > 0.5) || (a <= 0 && x[B] <= 0.5)) || !e.binary(B)) continue;
        const double dB = (1 - 2 * std::round(x[B])) * c[B];
        if (dB >= ref) continue;
        ++outs;
        std::int64_t from = b, count = len;
        // The test len > kWindow keeps the modulus positive, and the random start keeps the window
        // inside the row.
        if (outs > kFullScans && len > kWindow) {
          from = b + static_cast<std::uint64_t>(misc_rand_next(&gen)) % static_cast<std::uint64_t>(len - kWindow);
          count = kWindow;
        }
        bool tried = false;
        for (std::int64_t q = from; q < from + count; ++q) {
          const int F = e.rc[q];
          const double aF = e.rv[q];
          *work += kWorkEntry;
          if (F == B || !((aF > 0 && x[F] < 0.5) || (aF <= 0 && x[F] >= 0.5)) || !e.binary(F)) continue;
          // Without absorbing columns the two flips are the whole objective change, so a pair that
          // does not gain is dropped before the dearer trial.
          if (!any_single && dB + (1 - 2 * std::round(x[F])) * c[F] >= -kGain) continue;
          tried = true;
          double delta = 0;
          int ks = 0;
          if (!e.trial(B, F, &delta, &ks, work) || delta >= -kGain) continue;
          const double dxB = 1 - 2 * std::round(x[B]), dxF = 1 - 2 * std::round(x[F]);
          e.apply(B, dxB);
          e.apply(F, dxF);
          for (int t = 0; t < ks; ++t) e.apply(e.s_col[t], e.s_step[t]);
          *obj += delta;
          // x has changed, so candidates skipped under the old reference deserve a scan again.
          ref = 1e100;
          applied = true;
          break;
        }
        if (!tried) ref = dB;
        if (limit_reached()) {
          stop = true;
          break;
        }
      }
      if (!stop && limit_reached()) stop = true;
    }
  }
  return 0;
}

// Runs the exchange on a copy of the incumbent and submits the result if it is better. *best stays
// 1e100 unless a submission returned 0.
int cardtwoopt_heuristic(MipNode* node, WorkerContext* worker, WorkMeter* meter, double* last, double* best,
                         WorkTimer* work, double budget) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const int mode = param_int<kRowCardTwoOpt>(env);
  const double* inc = tree_incumbent_vector(s);
  if (!tree_has_special_rows(s) || !inc || mode == 0) return 0;
  double* base = work ? &work->work : nullptr;
  double total = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) total += meter_current_work(&s->meters[k], base);
  // For a total of 1e10 the allowance is 1.5e9 in mode 1 and 3e8 in the modes other than 1 and 2.
  // Work already on this heuristic's meter is deducted, and the caller's budget caps the rest.
  const double allowance = mode == 2 ? 1e100 : mode == 1 ? 1e9 + 0.05 * total : 1e8 + 0.02 * total;
  const double limit = std::min(allowance - (meter ? meter_current_work(meter, base) : 0.0), budget);
  const double obj0 = tree_incumbent_objective(s);
  // *last: the state's mark outside a round, the worker's own inside one.
  if (limit < 0 || std::atomic_ref<double>(*last).exchange(obj0, std::memory_order_relaxed) == obj0) return 0;
  const int n = s->model->Data->NumVars;
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  std::copy(inc, inc + n, x.data());
  const double z0 = quality_objective_value(s->model, x.data());
  double z = z0;
  double scratch = 0;
  if (int rc = cardtwoopt_exchange(s, node, &z, x.data(), base ? base : &scratch, limit); rc != 0) return rc;
  if (z >= z0 - 1e-10) return 0;
  // Recomputed from the vector, so rounding gathered while adding up the deltas does not reach the
  // submitted objective.
  const double zz = quality_objective_value(s->model, x.data());
  if (int rc = sideeffect_submit_heuristic_solution(node, worker, x.data(), zz, kHeurCardTwoOpt, nullptr, work);
      rc != 0)
    return rc;
  *best = zz;
  return 0;
}
