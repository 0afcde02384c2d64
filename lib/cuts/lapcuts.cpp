// Lift-and-project cuts (see lapcuts.h).
//
// For a fractional integer column j with shifted value f, the point x' (columns strictly
// inside their bounds, integer ones shifted by the integer part of their value) lies in
// the hull of the disjunction x_j <= 0 or x_j >= 1 exactly when x' = f u + (1 - f) v with
// u_j = 1, v_j = 0 and both u and v satisfying the tight rows and the bounds. The
// membership LP maximises u_j over the u that leave v inside the bounds; a maximum below
// 1 proves x' outside, and the duals of that LP combine the model rows into a row whose
// mixed-integer rounding, with the complementation the disjunction suggests, cuts x' off.
#include "cuts/lapcuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "barrier/subsolve.h"
#include "lp/soptadv.h"
#include "cuts/cut.h"
#include "cuts/mirround.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kLapType = 28;
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowZero = param_row("QUOR_PAR_ZERO");
constexpr int kRowNumericFocus = param_row("NumericFocus");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kOptimal = 2;
// Candidates closer than this to an integer are not tried.
constexpr double kMinFrac = 0.01;
constexpr int kMinCandidates = 5;
// Applied to the list before the membership LP is built and once more to the sorted order.
constexpr int kMaxCandidates = 200;
// Tries after which a low success rate switches the family off.
constexpr int kTryFloor = 20;
// Used for columns near a bound and for row slacks near zero: both then count as lying at the
// bound and get no column in the membership LP.
constexpr double kAtBound = 1e-5;
constexpr double kTight = 1e-6;

constexpr int kMaxEstimated = 2000;
// A cutoff at or above this counts as no cutoff, so no column is fixed from estimates.
constexpr double kNoCutoff = 5e99;
constexpr double kNoObjective = -1e100;
constexpr double kScoreFloor = 1e-6;

// Fractional list: the first 2000 candidates are scored by the product of their
// branching estimates and the best 200 kept. A branch the estimate shows above the
// cutoff fixes the column instead (only with DualReductions on); then the bounds are
// propagated and false is returned: the relaxation must be solved again first.
bool select_by_estimates(MipNode* node, Relaxation* rel, const double* x, EnvVector<int>& cand, int dual_reductions,
                         double* work, int* rc) {
  *rc = 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  // Without an objective step or a relaxation to take estimates from, the list keeps its given
  // order and is merely cut to 200.
  if (s->obj_step == kNoObjective || !rel || !rel->model) {
    if (cand.size() > static_cast<std::size_t>(kMaxCandidates)) cand.resize(kMaxCandidates);
    return true;
  }
  const double cut_value = std::min(tree_cutoff_value(s), kNoCutoff);
  const bool use_cutoff = dual_reductions != 0 && cut_value < kNoCutoff;
  const double z = node->lp_obj;
  // Candidates past this limit are lost, not just unscored, because the list is replaced by the
  // scored ones at the end.
  const int limit = std::min(static_cast<int>(cand.size()), kMaxEstimated);
  EnvVector<double> score{EnvAllocator<double>(env)};
  EnvVector<int> kept{EnvAllocator<int>(env)};
  bool tightened = false;
  for (int t = 0; t < limit; ++t) {
    // The limits are looked at once per 100 candidates. Stopping here returns false, so the caller
    // leaves without separating.
    if (t % 100 == 0 && misc_check_limits(env, nullptr) != 0) return false;
    const int j = cand[static_cast<std::size_t>(t)];
    const double v = x[j];
    double down = 0, up = 0;
    (void)soptadv_tableau_row(rel->model, j, &down, &up, work, std::floor(v), std::floor(v) + 1);
    bool fixed = false;
    // With z = 100, down = 7 and a cutoff of 105, the down branch would reach 107 and cannot
    // improve. A column at 2.4 then gets the lower bound 3.
    if (use_cutoff && cut_value < z + down) {
      fixed = true;
      if (boundset_tighten_bound(s, j, '>', work, std::floor(v) + 1) != 0) return false;
    }
    // Both tests can succeed for one column. At 2.4 that asks for a lower bound of 3 and an upper
    // bound of 2, which leaves the column no value.
    if (use_cutoff && cut_value < z + up) {
      fixed = true;
      if (boundset_tighten_bound(s, j, '<', work, std::floor(v)) != 0) return false;
    }
    if (fixed) {
      tightened = true;
      continue;
    }
    // The floor keeps a zero estimate on one side from wiping out the other: 0 and 5 score about
    // 5e-6, still ahead of 0 and 1 at about 1e-6.
    kept.push_back(j);
    score.push_back((down + kScoreFloor) * (up + kScoreFloor));
  }
  // One fixing is enough to give up the whole list, since x now lies outside the new bounds: 2.4
  // is below a lower bound of 3.
  if (tightened) {
    (void)boundset_propagate(s, work);
    return false;
  }
  sort_dbl_desc_int(static_cast<int>(kept.size()), score.data(), kept.data());
  if (kept.size() > static_cast<std::size_t>(kMaxCandidates)) kept.resize(kMaxCandidates);
  cand.swap(kept);
  return true;
}

// Frees the membership LP on each way out of the function, error returns and a failed allocation
// included.
struct LpOwner {
  SolverModel* model = nullptr;
  ~LpOwner() {
    if (model) model_free(&model);
  }
};

}  // namespace

// One membership LP is built and then reused: for each candidate its bounds and one objective
// entry change, it is solved again, and its duals weight the model rows that go to the rounding.
// The LP lives in a shifted space without the columns at their bounds, while the rounding works on
// the unshifted point with one slack per row. Only the duals and the bound choices pass from one
// space to the other.
int lapcuts_separate(MipNode* node, Relaxation* rel, const double* x, int count, const int* list, int mode, int pass,
                     int* cut_count, double* work) {
  (void)pass;
  if (!node || !node->owner || !x || count <= 0 || !list) return 0;
  MipState* state = node->owner;
  SolverModel* model = state->model;
  if (!model || !model->Data) return 0;
  ModelData* d = model->Data;
  if (!cut_stored_form_is_plain(d)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n < 3 || m < 1) return 0;
  if (misc_model_is_qp(model) || misc_model_is_qcp(model)) return 0;
  if (rel && rel->model && (misc_model_is_qp(rel->model) || misc_model_is_qcp(rel->model))) return 0;
  SolverEnv* env = model->Env;
  double scratch_work = 0;
  // Null counters are pointed at local ones, so the additions further down need no test.
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  // A reference into the node's state: setting it to 0 in the main loop outlasts this call.
  int& level = state->cut.level[kCutLiftProject];
  const double inf = env->Param[kRowInfBound].d;
  const double zero = env->Param[kRowZero].d;
  const double feas = env->Param[kRowFeasTol].d;
  const double int_tol = env->Param[kRowIntFeasTol].d;
  const int focus = env->Param[kRowNumericFocus].i;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  const char* types = state->col_types;
  // The point must lie within its bounds.
  for (int j = 0; j < n; ++j) {
    *work += 2;
    // A wide tolerance: at a feasibility tolerance of 1e-6, a point up to 1e-4 outside a bound is
    // still accepted.
    if (x[j] < lb[j] - 100 * feas || x[j] > ub[j] + 100 * feas) return 0;
  }
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  const double start_work = *work;
  // With 2e9 units already counted, the budget is 1e8 + 1e8 = 2e8 units for this call.
  double budget = 1e8 + 0.05 * start_work;
  bool budget_raised = false;
  const int dual_reductions = env->Param[kRowDualReductions].i;

  try {
    const EnvAllocator<int> ai(env);
    const EnvAllocator<double> ad(env);
    // Candidates.
    EnvVector<int> cand(ai);
    for (int t = 0; t < count; ++t) {
      const int j = list[t];
      if (j < 0 || j >= n || types[j] == 'C') continue;
      const double f = x[j] - std::floor(x[j]);
      *work += 4;
      // The distance counts from both sides: 3.995 is 0.005 from 4 and is skipped, 3.98 is kept.
      if (std::min(f, 1 - f) < kMinFrac) continue;
      // Mode 0 also wants a finite lower bound, a distance of 0.01 from both bounds and a value of
      // at most 1e6 in size.
      if (mode == 0 && (lb[j] <= -inf || x[j] < lb[j] + kMinFrac || x[j] > ub[j] - kMinFrac || std::fabs(x[j]) > 1e6))
        continue;
      cand.push_back(j);
    }
    if (mode == 0 && !cand.empty()) {
      int rc = 0;
      if (!select_by_estimates(node, rel, x, cand, dual_reductions, work, &rc)) return rc;
    }
    if (static_cast<int>(cand.size()) < kMinCandidates) return 0;
    if (misc_check_limits(env, nullptr) != 0) return 0;

    // Reduced space: status -1 at the lower bound, -2 at the upper, 0 inner.
    const int N = n + m;
    // Index j below n is a column and n + i is the slack of row i. v holds the shifted point, wl
    // and wu its shifted bounds, and shift the integer part taken off a column.
    EnvVector<double> v(static_cast<std::size_t>(N), 0.0, ad), wl(static_cast<std::size_t>(N), 0.0, ad),
        wu(static_cast<std::size_t>(N), 0.0, ad), shift(static_cast<std::size_t>(n), 0.0, ad);
    EnvVector<int> status(static_cast<std::size_t>(N), -1, ai);
    int inner = 0;
    for (int j = 0; j < n; ++j) {
      *work += 4;
      // The lower bound is tested first, so a column with equal bounds gets status -1. The value
      // is set to the bound itself, which removes the small distance from it.
      if (x[j] - lb[j] <= kAtBound) {
        v[j] = lb[j];
        status[j] = -1;
      } else if (ub[j] - x[j] <= kAtBound) {
        v[j] = ub[j];
        status[j] = -2;
      } else {
        v[j] = x[j];
        status[j] = 0;
        ++inner;
      }
      wl[j] = lb[j];
      wu[j] = ub[j];
      // An integer column at 3.4 with bounds 0 and 10 gets shift 3, value 0.4 and bounds -3 and 7.
      // Infinite bounds stay as they are. After this, v of a candidate is its fractional part.
      if (status[j] == 0 && types[j] != 'C') {
        const double fl = std::floor(x[j]);
        shift[j] = fl;
        v[j] -= fl;
        if (wl[j] > -inf) wl[j] -= fl;
        if (wu[j] < inf) wu[j] -= fl;
      }
    }
    if (inner == 0) return 0;
    // Rows: the inner activity at the point, its range, and the slack.
    EnvVector<double> rrhs(static_cast<std::size_t>(m), 0.0, ad), act(static_cast<std::size_t>(m), 0.0, ad),
        amin(static_cast<std::size_t>(m), 0.0, ad), amax(static_cast<std::size_t>(m), 0.0, ad);
    EnvVector<int> rinner(static_cast<std::size_t>(m), 0, ai), keep(static_cast<std::size_t>(m), -1, ai);
    EnvVector<int> kept_rows(ai);
    // b becomes the right-hand side left for the shifted inner columns: columns at a bound are
    // moved over with their full value, inner ones with their shift. Any row that is not an
    // equality is read as a x <= b with slack b - a x.
    for (int i = 0; i < m; ++i) {
      double b = d->Rhs[i], a_in = 0, lo = 0, hi = 0;
      for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
        const int j = d->RowColIndex[q];
        const double a = d->RowValue[q];
        *work += 3;
        if (status[j] != 0) {
          b -= a * v[j];
          continue;
        }
        b -= a * shift[j];
        a_in += a * v[j];
        ++rinner[i];
        // The sign of the coefficient decides which bound gives the smallest and which the largest
        // contribution. For a = -2 on a column between 0 and 3, the row minimum takes the 3 and
        // adds -6.
        const double bl = a > 0 ? wl[j] : wu[j], bu = a > 0 ? wu[j] : wl[j];
        // Once an infinite bound has entered, the sum stays at -1e100, so later finite terms
        // cannot make it look finite. The maximum works the same way.
        lo = (std::fabs(bl) >= inf || lo <= -1e100) ? -1e100 : lo + a * bl;
        hi = (std::fabs(bu) >= inf || hi >= 1e100) ? 1e100 : hi + a * bu;
      }
      rrhs[i] = b;
      act[i] = a_in;
      amin[i] = lo;
      amax[i] = hi;
      const bool eq = d->Sense[i] == '=';
      const double s = eq ? 0.0 : b - a_in;
      v[static_cast<std::size_t>(n + i)] = s > kAtBound ? s : 0.0;
      status[static_cast<std::size_t>(n + i)] = s > kAtBound ? 0 : -1;
      wl[static_cast<std::size_t>(n + i)] = 0;
      wu[static_cast<std::size_t>(n + i)] = eq ? 0.0 : inf;
      if (rinner[i] == 0) continue;
      // An inequality is redundant when its largest activity stays within b. An equality must also
      // have its smallest activity at b, otherwise it still restricts the columns.
      if (hi <= b + 1e-6 && !(eq && lo < b - 1e-6)) continue;  // redundant
      // The row must balance at the point after rounding the slack. A slack of 5e-6 was set to 0
      // above, leaves a residual of 5e-6 and drops the row.
      if (std::fabs(b - a_in - v[static_cast<std::size_t>(n + i)]) > kTight) continue;
      keep[i] = static_cast<int>(kept_rows.size());
      kept_rows.push_back(i);
    }
    const int K = static_cast<int>(kept_rows.size());
    if (K == 0) return 0;
    // Below level 2 the LP has to stay small: with 1000 model rows, at most 210 may be kept.
    if (level < 2 && K > 0.2 * m + 10) return 0;

    // The membership LP: inner columns, then inner slacks of kept rows.
    EnvVector<int> mcol(static_cast<std::size_t>(N), -1, ai), mback(ai);
    // mcol leads from the extended index to the LP column, or to -1 when there is none, and mback
    // leads back. Columns at a bound need no place, as b already contains them.
    for (int j = 0; j < n; ++j)
      if (status[j] == 0) {
        mcol[j] = static_cast<int>(mback.size());
        mback.push_back(j);
      }
    // Slacks of dropped rows stay out, since no LP row would hold them.
    for (int i : kept_rows)
      if (status[static_cast<std::size_t>(n + i)] == 0) {
        mcol[static_cast<std::size_t>(n + i)] = static_cast<int>(mback.size());
        mback.push_back(n + i);
      }
    const int NV = static_cast<int>(mback.size());
    EnvVector<double> obj(static_cast<std::size_t>(NV), 0.0, ad), mlb(static_cast<std::size_t>(NV), 0.0, ad),
        mub(static_cast<std::size_t>(NV), 0.0, ad);
    EnvVector<char> vt(static_cast<std::size_t>(NV), 'C', EnvAllocator<char>(env));
    LpOwner lp;
    // Objective and bounds are zero here as placeholders; the main loop sets them before each
    // solve.
    if (int rc = model_new_core(env, &lp.model, 0, "mlp", NV, obj.data(), mlb.data(), mub.data(), vt.data(), nullptr);
        rc != 0)
      return rc;
    // Nobody reads the membership LP's warm-start record and its next solve drops
    // computed dual norms: an update must not spend a BTRAN per basic row on them.
    lp.model->SearchRelaxation = 1;
    SolverEnv* lenv = lp.model->Env;
    lenv->Param[kRowOutputFlag].i = 0;
    lenv->Param[kRowDump].i = 0;
    lenv->Param[kRowThreads].i = 1;
    // The first solve uses the dual simplex method, 1. The main loop may switch to the primal, 0,
    // and back.
    lenv->Param[kRowMethod].i = 1;
    // A membership LP that stalls or cycles must not hold up the search: it ends at a
    // limit and the family moves on.
    param_dbl<kRowIterationLimit>(lenv) = 10.0 * (static_cast<double>(NV) + static_cast<double>(K));
    auto* qm = reinterpret_cast<QRXmodel*>(lp.model);
    {
      EnvVector<std::int64_t> beg{EnvAllocator<std::int64_t>(env)};
      EnvVector<int> ind(ai);
      EnvVector<double> val(ad), rhs(ad);
      EnvVector<char> sense{EnvAllocator<char>(env)};
      for (int i : kept_rows) {
        beg.push_back(static_cast<std::int64_t>(ind.size()));
        for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
          const int j = d->RowColIndex[q];
          if (mcol[j] < 0) continue;
          ind.push_back(mcol[j]);
          val.push_back(d->RowValue[q]);
        }
        if (mcol[static_cast<std::size_t>(n + i)] >= 0) {
          ind.push_back(mcol[static_cast<std::size_t>(n + i)]);
          val.push_back(1.0);
        }
        // The right-hand side is the row's value at the shifted point, not b, so the point
        // satisfies the LP rows by construction even where b differs by up to 1e-6.
        rhs.push_back(act[i] + v[static_cast<std::size_t>(n + i)]);
        sense.push_back('=');
        *work += 5.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
      }
      if (int rc = lpchg_add_constrs_core(lp.model, K, static_cast<std::int64_t>(ind.size()), beg.data(), ind.data(),
                                          val.data(), sense.data(), nullptr, rhs.data(), nullptr);
          rc != 0)
        return rc;
    }
    // Candidates in the LP, by decreasing fractional part.
    EnvVector<int> order(ai);
    EnvVector<double> key(ad);
    for (int j : cand)
      if (mcol[j] >= 0) {
        order.push_back(j);
        // The key is negated because the sort ascends: a fractional part of 0.8 then comes before
        // 0.5.
        key.push_back(-v[j]);
      }
    if (static_cast<int>(order.size()) < kMinCandidates) return 0;
    {
      EnvVector<int> idx(order.size(), 0, ai);
      for (std::size_t t = 0; t < idx.size(); ++t) idx[t] = static_cast<int>(t);
      sort_index_by_dbl_asc(static_cast<int>(idx.size()), key.data(), idx.data());
      EnvVector<int> sorted(ai);
      for (int t : idx) sorted.push_back(order[static_cast<std::size_t>(t)]);
      if (sorted.size() > static_cast<std::size_t>(kMaxCandidates)) sorted.resize(kMaxCandidates);
      order.swap(sorted);
    }
    // Variable-upper-bound partners for the rounding.
    EnvVector<int> partner(static_cast<std::size_t>(N), -1, ai);
    {
      EnvVector<double> pv(static_cast<std::size_t>(N), 0.0, ad);
      int picked = 0;
      boundset_pick_vub_binaries(state, x, partner.data(), pv.data(), n, &picked);
      // Slacks take part in the rounding as columns but have no binary partner.
      for (int j = n; j < N; ++j) partner[static_cast<std::size_t>(j)] = -1;
    }
    // Extended space for the rounding: columns, then model-row slacks.
    EnvVector<std::int64_t> rstart(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<std::int64_t>(env));
    EnvVector<int> rlen(static_cast<std::size_t>(m), 0, ai), rind(ai);
    EnvVector<double> rval(ad), xe(static_cast<std::size_t>(N), 0.0, ad), le(static_cast<std::size_t>(N), 0.0, ad),
        ue(static_cast<std::size_t>(N), 0.0, ad);
    EnvVector<char> te(static_cast<std::size_t>(N), 'C', EnvAllocator<char>(env));
    // From here on the point is unshifted again. All types but 'C' are handed over as 'I'.
    for (int j = 0; j < n; ++j) {
      xe[j] = x[j];
      le[j] = lb[j];
      ue[j] = ub[j];
      te[j] = types[j] == 'C' ? 'C' : 'I';
    }
    for (int i = 0; i < m; ++i) {
      rstart[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(rind.size());
      double a_x = 0;
      for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
        rind.push_back(d->RowColIndex[q]);
        rval.push_back(d->RowValue[q]);
        a_x += d->RowValue[q] * x[d->RowColIndex[q]];
      }
      // With its slack the row reads a x + s = b, so it may later be multiplied by a dual of
      // either sign. An equality gets no slack entry, and the slack's upper bound is 0.
      if (d->Sense[i] != '=') {
        rind.push_back(n + i);
        rval.push_back(1.0);
      }
      rlen[static_cast<std::size_t>(i)] = static_cast<int>(rind.size() - static_cast<std::size_t>(rstart[static_cast<std::size_t>(i)]));
      // A row violated within tolerance would give a negative slack, below the bound of 0, so it
      // is clipped.
      xe[static_cast<std::size_t>(n + i)] = std::max(d->Rhs[i] - a_x, 0.0);
      le[static_cast<std::size_t>(n + i)] = 0;
      ue[static_cast<std::size_t>(n + i)] = d->Sense[i] == '=' ? 0.0 : inf;
    }
    const MirRows rows{n, rstart.data(), rlen.data(), rind.data(), rval.data(), d->Rhs};
    const double min_eff = level >= 2 ? 1e-6 : 1e-4;
    const double rel_f = level >= 2 ? 1e-6 : 1e-4, term_f = level >= 2 ? 0.0 : 1e-4;
    // dense and out_val are shared by all candidates and must hold the empty marker at the start
    // of each rounding. The loop puts it back after use rather than filling N entries of dense
    // each time.
    EnvVector<double> dense(static_cast<std::size_t>(N), kMirEmpty, ad), out_val(static_cast<std::size_t>(N), kMirEmpty, ad),
        cand_buf(static_cast<std::size_t>(mir_candidate_room(N, N)) + static_cast<std::size_t>(N), 0.0, ad),
        e_dist(2 * static_cast<std::size_t>(N) + 2, 0.0, ad), e_coef(2 * static_cast<std::size_t>(N) + 2, 0.0, ad),
        compact(static_cast<std::size_t>(N) + 1, 0.0, ad), sol(static_cast<std::size_t>(NV), 0.0, ad),
        pi(static_cast<std::size_t>(K), 0.0, ad);
    EnvVector<int> out_ind(2 * static_cast<std::size_t>(N) + 2, 0, ai), e_col(2 * static_cast<std::size_t>(N) + 2, 0, ai),
        e_kind(2 * static_cast<std::size_t>(N) + 2, 0, ai), ind(ai), choice(static_cast<std::size_t>(N), -1, ai),
        pruned(static_cast<std::size_t>(n), 0, ai);
    WorkTimer timer{};
    timer_init(&timer, 0);
    int tried = 0, made = 0;
    // Primal and dual iterations and solves, after the first solve.
    long long iters[2] = {0, 0}, solves[2] = {0, 0};
    for (std::size_t p = 0; p < order.size(); ++p) {
      // A try counts once its duals are accepted for aggregation. With 24 tries, 5 successes stop
      // the family (20 < 24) and 6 let it go on.
      if (tried > kTryFloor && 4 * made < tried) {
        level = 0;  // the family stops itself
        break;
      }
      // The LP solves count on the timer, so both counters go into the comparison.
      if (*work - start_work + timer.work >= budget) {
        // A family that cuts at nearly every try may spend four times as much, once.
        const std::size_t pp = p;
        // For a list of 100, at position 30 more than 27 candidates must have given a cut. The
        // flag keeps this from happening twice.
        if (pp > 4 && !budget_raised && 4 * pp > order.size() && 10 * static_cast<std::size_t>(made) > 9 * pp) {
          budget *= 4;
          budget_raised = true;
        } else {
          break;
        }
      }
      const int j = order[p];
      // An earlier LP solution already showed that this column gives no cut.
      if (pruned[j]) continue;
      const double f = v[j];
      // Bounds keeping the complementary point inside the column bounds.
      for (int c = 0; c < NV; ++c) {
        const int e = mback[static_cast<std::size_t>(c)];
        // With x' = f u + (1 - f) v, keeping v at or below the upper bound U means u >= U + (x' -
        // U) / f, and keeping it at or above the lower bound L means u <= L + (x' - L) / f. For x'
        // = 0.6, f = 0.5 and bounds 0 and 1, the lower limit rises to 0.2, while the upper limit
        // 1.2 is weaker than 1. Bit 1 records that the first limit is binding, bit 2 that the
        // second is not.
        const double vv = v[static_cast<std::size_t>(e)], l = wl[static_cast<std::size_t>(e)],
                     u = wu[static_cast<std::size_t>(e)];
        double lo = std::min(vv, l), hi = std::max(vv, u);
        int code = 0;
        if (u < inf && u + (vv - u) / f > lo) {
          lo = u + (vv - u) / f;
          code |= 1;
        }
        if (l > -inf && l + (vv - l) / f < hi) hi = l + (vv - l) / f;
        else code |= 2;
        // A slack has lower bound 0 and no upper bound, so its range is 0 to x' / f. Its code does
        // not matter, because slacks get the lower bound later.
        if (e >= n) {
          lo = 0;
          hi = vv / f;
          code = 0;
        }
        mlb[static_cast<std::size_t>(c)] = lo <= -inf ? -1e100 : lo;
        mub[static_cast<std::size_t>(c)] = hi >= inf ? 1e100 : hi;
        // For now choice holds these bits; once the sign of the aggregated coefficient is known,
        // it is turned into a bound.
        choice[static_cast<std::size_t>(e)] = code;
        *work += 6;
      }
      // After the first solve the method with fewer iterations per solve goes on.
      if (p >= 1 && (iters[0] + iters[1]) / static_cast<long long>(p + 1) > 5) {
        const long long Ip = iters[0], Id = iters[1], np = solves[0], nd = solves[1];
        int method = 0;
        // With at least ten solves of each, the lower average wins and a tie goes to the dual.
        // Until then the primal is tried when it has no solve yet, or when the dual has ten and it
        // has not.
        if (np >= 10 && nd >= 10) method = Ip / np >= Id / nd ? 1 : 0;
        else if ((nd >= 10 && np < 10) || np == 0) method = 0;
        else method = Ip / np > 5 && Ip > Id ? 1 : 0;
        lenv->Param[kRowMethod].i = method;
      }
      int rc = QRXsetdblattrarray(qm, "LB", 0, NV, mlb.data());
      if (rc == 0) rc = QRXsetdblattrarray(qm, "UB", 0, NV, mub.data());
      // The entry is set back to 0 at the end of the pass, so just one column is in the objective.
      // The exits by break skip this, as the LP is not solved again after them.
      if (rc == 0) rc = QRXsetdblattrelement(qm, "Obj", mcol[j], 1.0);
      if (rc == 0) rc = QRXsetintattr(qm, "ModelSense", -1);
      if (rc == 0) rc = lpchg_update_model(lp.model);
      if (rc == 0) rc = subsolve_ops.solve_model(lp.model, &timer);
      int st = 0;
      if (rc == 0) rc = QRXgetintattr(qm, "Status", &st);
      double it = 0;
      if (rc == 0) rc = QRXgetdblattr(qm, "IterCount", &it);
      if (rc != 0) return rc;
      // The first solve has no earlier solve of this LP to start from and would distort the
      // averages.
      if (p >= 1) {
        const int used = lenv->Param[kRowMethod].i == 0 ? 0 : 1;
        iters[used] += static_cast<long long>(it);
        ++solves[used];
      }
      if (st >= 7 && st <= 11) break;
      // A solve that is not optimal ends the loop for all remaining candidates, not just this one.
      // Cuts already added stay and the call returns 0.
      if (st != kOptimal) break;
      double wv = 0;
      if ((rc = QRXgetdblattr(qm, "ObjVal", &wv)) != 0) return rc;
      if ((rc = QRXgetdblattrarray(qm, "X", 0, NV, sol.data())) != 0) return rc;
      // The maximum has to lie clearly between 0 and 1: 0.7 gives a cut, 0.995 is too close to 1,
      // and 1 or more means the point is not separated.
      const bool gives = std::floor(wv) == 0.0 && std::min(wv, 1 - wv) > 0.01;
      if (std::floor(wv) == 0.0 && !gives) {
        // Later candidates the solution already puts at an integer on both sides.
        for (std::size_t q = p + 1; q < order.size(); ++q) {
          const int k = order[q];
          const double r = std::floor(v[k]), a = sol[static_cast<std::size_t>(mcol[k])] - r,
                       b = (v[k] - f * sol[static_cast<std::size_t>(mcol[k])]) / (1 - f) - r;
          // The LP solution and its complementary point may split the point on column k as well.
          // With f = 0.5, a value of 0.5 and a solution of 1, the other side is (0.5 - 0.5) / 0.5
          // = 0, so k is satisfied too and needs no solve.
          if ((a >= 0.99 && b <= 0.01) || (a <= 0.01 && b >= 0.99)) pruned[k] = 1;
        }
      }
      if (gives) {
        if ((rc = QRXgetdblattrarray(qm, "Pi", 0, K, pi.data())) != 0) return rc;
        double small = 1e100, large = 0;
        for (double y : pi)
          if (y != 0) {
            small = std::min(small, std::fabs(y));
            large = std::max(large, std::fabs(y));
          }
        const double dyn = focus == 1 ? 1e-13 : focus == 2 ? 1e-10 : focus >= 3 ? 1e-7 : 0.0;
        // Duals that are all zero give no row. With NumericFocus at 3, duals of 1e-9 and 1 are too
        // far apart (1e-9 < 1e-7); at 0 the factor is 0 and the spread is not limited.
        if (large > 0 && !(small < large * dyn)) {
          ++tried;
          for (double& y : pi)
            if (std::fabs(y) <= zero * std::max(1.0, large)) y = 0;
          // Aggregate the rows in the extended space: sum pi (a x + s) = sum pi b.
          ind.clear();
          double rhs = 0;
          for (int t = 0; t < K; ++t) {
            const double y = pi[static_cast<std::size_t>(t)];
            if (y == 0) continue;
            const int i = kept_rows[static_cast<std::size_t>(t)];
            for (int q = 0; q < rlen[static_cast<std::size_t>(i)]; ++q) {
              const std::size_t pos = static_cast<std::size_t>(rstart[static_cast<std::size_t>(i)]) + static_cast<std::size_t>(q);
              const int c = rind[pos];
              // The first touch replaces the marker by 0 and lists the column, so ind names each
              // column once however many rows contain it.
              if (mir_is_empty(dense[static_cast<std::size_t>(c)])) {
                dense[static_cast<std::size_t>(c)] = 0;
                ind.push_back(c);
              }
              dense[static_cast<std::size_t>(c)] += y * rval[pos];
            }
            rhs += y * d->Rhs[i];
            *work += 4.0 * rlen[static_cast<std::size_t>(i)];
          }
          // Bound choice: the side of the disjunction each column leans to.
          std::size_t kk = 0;
          bool ok = true;
          double big = 0;
          for (int c : ind) {
            double& g = dense[static_cast<std::size_t>(c)];
            if (std::fabs(g) <= zero) {
              g = kMirEmpty;
              continue;
            }
            big = std::max(big, std::fabs(g));
            // The list is compacted in place; kk cannot pass the reading position, so no unread
            // entry is overwritten.
            ind[kk++] = c;
            if (c >= n) choice[static_cast<std::size_t>(c)] = -1;
            else if (c == j) choice[static_cast<std::size_t>(c)] = -1;
            else if (status[static_cast<std::size_t>(c)] == 0) {
              const int code = choice[static_cast<std::size_t>(c)];
              // A column leans to its upper bound when bit 1 meets a positive coefficient or bit 2
              // a negative one, otherwise to its lower bound.
              choice[static_cast<std::size_t>(c)] = ((code & 1) && g > 0) || ((code & 2) && g < 0) ? -2 : -1;
            } else {
              choice[static_cast<std::size_t>(c)] = status[static_cast<std::size_t>(c)];
            }
          }
          ind.resize(kk);
          // The rounding is skipped for such a row, but the cleanup below still runs because cn
          // stays 0.
          if (big >= 1e8) ok = false;
          // kChoiceLower is -1; any other value but the substitution marker means the upper bound.
          for (int c : ind)
            if (choice[static_cast<std::size_t>(c)] == -2) choice[static_cast<std::size_t>(c)] = 1;
          int cn = 0;
          double crhs = 0;
          if (ok && !ind.empty()) {
            std::sort(ind.begin(), ind.end());
            MirEntries ent{e_dist.data(), e_col.data(), e_coef.data(), e_kind.data(), 2 * N + 2};
            mir_round(static_cast<int>(ind.size()), ind.data(), dense.data(), rhs, le.data(), ue.data(),
                      partner.data(), xe.data(), te.data(), choice.data(), inf, int_tol, min_eff, N, &ent,
                      cand_buf.data(), out_ind.data(), out_val.data(), &cn, &crhs, work);
          }
          // Entries dropped from ind were reset when they were dropped, so this empties all that
          // the aggregation wrote.
          for (int c : ind) dense[static_cast<std::size_t>(c)] = kMirEmpty;
          if (cn > 0) {
            int before = *cut_count;
            rc = mir_finish_cut(node, xe.data(), le.data(), ue.data(), &rows, &cn, out_ind.data(), out_val.data(),
                                compact.data(), crhs, rel_f, term_f, 1e6, kLapType, level >= 2 ? 1 : 99, cut_count,
                                work);
            if (rc != 0) return rc;
            // A rounded row can still be rejected when it is finished, so success is read from the
            // raised count and not from cn.
            if (*cut_count > before) ++made;
          } else {
            for (int t = 0; t < N; ++t) out_val[static_cast<std::size_t>(t)] = kMirEmpty;
          }
        }
      }
      if ((rc = QRXsetdblattrelement(qm, "Obj", mcol[j], 0.0)) != 0) return rc;
    }
  } catch (const std::bad_alloc&) {
    // The vectors report a failed allocation by throwing; here it becomes the error code the
    // callers expect.
    return 10001;
  }
  return 0;
}
