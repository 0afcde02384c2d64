// Fix-and-dive (see fixanddive.h).
//
// Set-up: a private dive (divenode.h) from the node, its first relaxation solved.
// Stages: R = 5 targets of fixed columns, evenly spread over the columns still free
// (the last one 95% of them, or all but 10 per row); per stage reduced-cost fixing
// against the cutoff, the variant's strategies in its order up to the target, a
// re-solve, and the two roundings on the new point. Final step: an integral
// relaxation is submitted as it stands; a fractional one leaves the engine's box to a
// sub-MIP. Models with bilinear terms get a product-term step per stage (the early
// stages split the product columns' domains, the later ones fix them) and a larger
// budget. A quadratically constrained relaxation is not solved for the first stage: the
// node's own optimal one is taken, and the dive has 3 stages. When the search holds
// quadratic constraints out of its relaxations, an integral point that breaks them
// leaves a box with the product columns fixed to a sub-MIP.
#include "heuristics/fixanddive.h"

#include <algorithm>
#include <cmath>

#include "heuristics/divenode.h"
#include "mip/heursource.h"
#include "presolve/propset.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/qcprelax.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/status.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowSeed = param_row("Seed");

// Tie-breaking noise added to every sort key.
constexpr double kTieNoise = 1e-8;
// Reduced costs at most this are zero; keys are at least this.
constexpr double kZeroCost = 1e-6;
// Row and side tests.
constexpr double kRowTol = 1e-6;
// A column whose range is at most this is fixed.
constexpr double kFixedRange = 1e-10;
// The excess a cover side must have: the double just below 1e-5.
constexpr double kCoverExcess = 9.999999999999999e-6;
// An SOS member is nonzero beyond this.
constexpr double kSosNonzero = 1e-5;
// Near-integral thresholds of the strategy lists: first pass, then any distance.
constexpr double kNearFirst = 0.05;
constexpr double kNearAny = 1e100;
// Steps of the cover strategy on one row, at most.
constexpr int kCoverSteps = 1000;
// Items between two termination tests (SOS constraints: kSosPoll).
constexpr int kPoll = 100;
constexpr int kSosPoll = 10;
// Stages of a dive; the last stage's share of the free columns and free per row.
constexpr int kStages = 5;
// Stages of a dive over a quadratically constrained relaxation.
constexpr int kQcStages = 3;
// Columns beyond the set-up's fixings that an integral point breaking quadratic
// constraints must have fixed before its sub-MIP.
constexpr int kQcFixMore = 10;
constexpr double kLastShare = 0.95;
constexpr int kFreePerRow = 10;
// A dive that has fixed all but this many of more than kLeaveFree columns stops early.
constexpr int kLeaveUnfixed = 50;
constexpr int kLeaveFree = 100;
// Budget per column and row beyond the search's work so far.
constexpr double kWorkPerSize = 1e4;
// Statistics entry counting first re-solves that stopped at a limit, and the first
// entry of the per-source call counts (entry 18 + s for source s).
constexpr int kStatFirstSolveLimited = 15;
constexpr int kStatSourceCalls = 18;

double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }
bool go_on(const FixDiveView& v) { return tree_check_termination(v.s, v.work) == kMipInProgress; }
double noise(const FixDiveView& v) { return v.rng ? misc_rand_double(v.rng) * kTieNoise : 0.0; }
bool is_integer(const FixDiveView& v, int j) { return v.s->col_types[j] != 'C'; }
bool is_free(const PropagationSet* e, int j) { return e->lb[j] < e->ub[j]; }
bool integral(double x, double tol) { return x - std::floor(x + tol) < tol; }

// Candidates with keys, sorted by key descending (equal keys keep their order).
struct Keyed {
  double key;
  int id;
};
struct CandList {
  EnvBuffer<Keyed> a;
  EnvBuffer<int> ids;
  int k = 0;
  bool init(SolverEnv* env, std::size_t cap) { return a.alloc_zeroed(env, cap + 1) && ids.alloc_zeroed(env, cap + 1); }
  void add(int id, double key) { a[k++] = Keyed{key, id}; }
  void sort(int from = 0) {
    std::stable_sort(a.data() + from, a.data() + k, [](const Keyed& p, const Keyed& q) { return p.key > q.key; });
  }
  const int* list() {
    for (int i = 0; i < k; ++i) ids[i] = a[i].id;
    return ids.data();
  }
};

// Integer columns, free on the engine, that pass the filter; keyed, sorted and fixed in order.
template <class Filter, class Key>
int fix_sorted_columns(const FixDiveView& v, PropagationSet* e, int t, Filter filter, Key key) {
  if (propset_change_count(e) >= t) return 0;
  SolverEnv* env = v.s->model->Env;
  const int n = v.s->model->Data->NumVars;
  CandList c;
  if (!c.init(env, n)) return 10001;
  for (int j = 0; j < n; ++j)
    if (is_integer(v, j) && is_free(e, j) && filter(j)) c.add(j, key(j) + noise(v));
  c.sort();
  int inf = 0;
  (void)fixanddive_fix_in_order(v, e, c.k, c.list(), t, v.x, &inf);
  return 0;
}

// The row entries of model row r as the engine keeps them.
struct RowSpan {
  const int* col;
  const double* val;
  std::int64_t len;
};
RowSpan row_of(const PropagationSet* e, int r) {
  const std::int64_t s = e->srow_start[r];
  return RowSpan{e->srow_col + s, e->srow_val + s, e->srow_start[r + 1] - s};
}

// Every free column of the row is integer and passes the coefficient test.
template <class Test>
bool free_columns_integer(const FixDiveView& v, const PropagationSet* e, const RowSpan& row, Test test) {
  for (std::int64_t k = 0; k < row.len; ++k) {
    const int j = row.col[k];
    if (e->lb[j] == e->ub[j]) continue;
    if (!is_integer(v, j) || !test(std::fabs(row.val[k]))) return false;
  }
  return true;
}

bool side_done(const PropagationSet* e, int r, int L) {
  return L > 0 ? e->max_act[r] < kRowTol : e->min_act[r] > -kRowTol;
}

// Pushes one row side by narrowing its columns to targets (see the cover and fill
// strategies): cover moves a unit away from the side's tight bound, fill moves to it.
void work_row_side(const FixDiveView& v, PropagationSet* e, int r, int L, bool cover) {
  double* w = work_of(v.work);
  const RowSpan row = row_of(e, r);
  const int steps = cover ? kCoverSteps : 1 << 30;
  for (int step = 0; step < steps; ++step) {
    if (cover && step % kPoll == 0 && !go_on(v)) return;
    int pick = -1;
    double target = 0, dist = 1e300;
    for (std::int64_t k = 0; k < row.len; ++k) {
      const int j = row.col[k];
      if (!(e->lb[j] < e->ub[j] - kFixedRange)) continue;
      const bool up = row.val[k] * L > 0;
      const double tj = cover ? (up ? e->ub[j] - 1 : e->lb[j] + 1) : (up ? e->ub[j] : e->lb[j]);
      const double dj = std::fabs(v.x[j] - tj);
      if (dj < dist) {
        dist = dj;
        pick = j;
        target = tj;
      }
    }
    if (pick < 0 || dist > (cover ? 1.0 : 0.5)) return;
    if (round_narrow_to_value(e, pick, w, target) || e->ub[pick] - e->lb[pick] > kFixedRange) return;
    if (side_done(e, r, L) || e->max_act[r] - e->min_act[r] < kFixedRange) return;
  }
}

// Lists the row sides of a row strategy, keyed by |dual|.
template <class Side>
int row_candidates(const FixDiveView& v, PropagationSet* e, CandList* c, Side side) {
  const ModelData* d = v.s->model->Data;
  const int m = d->NumConstrs;
  if (!c->init(v.s->model->Env, 2 * static_cast<std::size_t>(m))) return 10001;
  for (int r = 0; r < m; ++r) {
    if (e->min_inf[r] != 0 || e->max_inf[r] != 0) continue;
    const double key = (v.dual ? std::max(std::fabs(v.dual[r]), kZeroCost) : 0.0);
    if (d->Sense[r] == '=' && side(r, -1)) c->add(m + r, key + noise(v));
    if (side(r, +1)) c->add(r, key + noise(v));
  }
  c->sort();
  return 0;
}

// The strategy table of a variant.
enum class Strategy { NearFirst, Cover, Sos, Tight, ByRedcost, IntegralByLength, IntegralByRedcost, NearAny };
constexpr int kStrategies = 8;
constexpr Strategy kOrder[3][kStrategies] = {
    {Strategy::NearFirst, Strategy::Cover, Strategy::Sos, Strategy::Tight, Strategy::ByRedcost,
     Strategy::IntegralByLength, Strategy::IntegralByRedcost, Strategy::NearAny},
    {Strategy::ByRedcost, Strategy::NearFirst, Strategy::Cover, Strategy::IntegralByLength, Strategy::Sos,
     Strategy::Tight, Strategy::IntegralByRedcost, Strategy::NearAny},
    {Strategy::IntegralByRedcost, Strategy::NearFirst, Strategy::Cover, Strategy::ByRedcost,
     Strategy::IntegralByLength, Strategy::Sos, Strategy::Tight, Strategy::NearAny},
};

int run_strategy(Strategy k, const FixDiveView& v, PropagationSet* e, int t) {
  switch (k) {
    case Strategy::NearFirst: return fixanddive_fix_near_integral(v, e, t, kNearFirst);
    case Strategy::NearAny: return fixanddive_fix_near_integral(v, e, t, kNearAny);
    case Strategy::Cover: return fixanddive_cover_rows(v, e, t);
    case Strategy::Tight: return fixanddive_fill_tight_rows(v, e, t);
    case Strategy::Sos: return fixanddive_fix_sos(v, e, t);
    case Strategy::ByRedcost: return fixanddive_fix_by_redcost(v, e, t);
    case Strategy::IntegralByLength: return fixanddive_fix_integral_by_length(v, e, t);
    case Strategy::IntegralByRedcost: return fixanddive_fix_integral_by_redcost(v, e, t);
  }
  return 0;
}

// Fixes columns whose reduced cost proves them at a bound against the cutoff c from
// the dive node's bound b; then propagates once.
void fix_by_cutoff(const FixDiveView& v, PropagationSet* e, double c, double b) {
  if (!(c <= 1e100) || !v.rc) return;
  double* w = work_of(v.work);
  const int n = v.s->model->Data->NumVars;
  for (int j = 0; j < n && !e->infeasible; ++j) {
    if (j % kPoll == 0 && !go_on(v)) break;
    if (!is_integer(v, j) || !(e->lb[j] < e->ub[j])) continue;
    if (std::fabs(v.rc[j]) > c - b + kRowTol) {
      if (v.x[j] - e->lb[j] < e->ub[j] - v.x[j]) (void)propset_change_bound(e, j, '<', w, e->lb[j]);
      else (void)propset_change_bound(e, j, '>', w, e->ub[j]);
    }
  }
  if (!e->infeasible) (void)propset_propagate(e, w);
  if (!e->infeasible) propset_commit(e);
}

FixDiveView view_of(const DiveNode& dn, std::uint64_t* rng, WorkTimer* work) {
  return FixDiveView{dn.s, divenode_values(&dn), divenode_reduced_costs(&dn), divenode_duals(&dn), rng, work};
}

}  // namespace

int fixanddive_fix_in_order(const FixDiveView& v, PropagationSet* e, int K, const int* cand, int t,
                            const double* values, int* infeasible) {
  double* w = work_of(v.work);
  *infeasible = e->infeasible;
  for (int i = 0; i < K && !*infeasible && propset_change_count(e) < t; ++i) {
    if (i % kPoll == 0) {
      const int st = tree_check_termination(v.s, v.work);
      if (st != kMipInProgress) return st;
    }
    const int c = cand[i];
    if (!(e->lb[c] < e->ub[c])) continue;
    const double r = std::floor(values[c] + 0.5);
    const double val = r <= e->lb[c] ? e->lb[c] : std::min(r, e->ub[c]);
    *infeasible = round_narrow_to_value(e, c, w, val);
  }
  if (!*infeasible) propset_dual_tighten(e, -1, w);
  return kMipInProgress;
}

int fixanddive_fix_integral_by_redcost(const FixDiveView& v, PropagationSet* e, int t) {
  if (propset_change_count(e) >= t) return 0;
  SolverEnv* env = v.s->model->Env;
  const ModelData* d = v.s->model->Data;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  CandList c;
  if (!c.init(env, d->NumVars)) return 10001;
  for (int j = 0; j < d->NumVars; ++j)
    if (is_integer(v, j) && is_free(e, j) && integral(v.x[j], tol))
      c.add(j, (v.rc ? std::max(std::fabs(v.rc[j]), kZeroCost) : 0.0) + noise(v));
  c.sort();
  // Columns without a reduced cost worth the name go by their objective coefficient.
  int tail = 0;
  while (tail < c.k && c.a[tail].key > kZeroCost) ++tail;
  for (int p = tail; p < c.k; ++p) c.a[p].key = std::fabs(d->Obj[c.a[p].id]) + noise(v);
  c.sort(tail);
  int inf = 0;
  (void)fixanddive_fix_in_order(v, e, c.k, c.list(), t, v.x, &inf);
  return 0;
}

int fixanddive_fix_by_redcost(const FixDiveView& v, PropagationSet* e, int t) {
  if (!v.rc) return 0;
  return fix_sorted_columns(
      v, e, t, [&](int j) { return std::fabs(v.rc[j]) > kZeroCost; }, [&](int j) { return std::fabs(v.rc[j]); });
}

int fixanddive_fix_integral_by_length(const FixDiveView& v, PropagationSet* e, int t) {
  if (!v.rc) return 0;
  const double tol = param_dbl<kRowIntFeasTol>(v.s->model->Env);
  const ModelData* d = v.s->model->Data;
  return fix_sorted_columns(
      v, e, t, [&](int j) { return integral(v.x[j], tol) && std::fabs(v.rc[j]) < kZeroCost; },
      [&](int j) { return static_cast<double>(d->ColLen[j]); });
}

int fixanddive_fix_near_integral(const FixDiveView& v, PropagationSet* e, int t, double threshold) {
  const double tol = param_dbl<kRowIntFeasTol>(v.s->model->Env);
  const auto dist = [&](int j) { return std::fabs(v.x[j] - std::floor(v.x[j] + 0.5)); };
  return fix_sorted_columns(
      v, e, t, [&](int j) { return !integral(v.x[j], tol) && dist(j) < threshold; }, [&](int j) { return -dist(j); });
}

int fixanddive_cover_rows(const FixDiveView& v, PropagationSet* e, int t) {
  const int m = v.s->model->Data->NumConstrs;
  if (2.0 * m > 2e9 || propset_change_count(e) >= t) return 0;
  double* w = work_of(v.work);
  CandList c;
  // A side whose whole excess one unit move of any free column removes.
  const auto side = [&](int r, int L) {
    const double A = L > 0 ? e->max_act[r] : -e->min_act[r];
    const double B = L > 0 ? e->min_act[r] : -e->max_act[r];
    if (!(A > kCoverExcess && B < kRowTol)) return false;
    return free_columns_integer(v, e, row_of(e, r), [&](double a) { return a >= A - kRowTol; });
  };
  if (int rc = row_candidates(v, e, &c, side); rc != 0) return rc;
  for (int i = 0; i < c.k && !e->infeasible; ++i) {
    if (propset_change_count(e) >= t) break;
    if (!go_on(v)) return 0;
    const int id = c.a[i].id;
    const int r = id < m ? id : id - m;
    const int L = id < m ? 1 : -1;
    if (side_done(e, r, L)) continue;
    work_row_side(v, e, r, L, true);
  }
  if (!e->infeasible) propset_dual_tighten(e, -1, w);
  return 0;
}

int fixanddive_fill_tight_rows(const FixDiveView& v, PropagationSet* e, int t) {
  const ModelData* d = v.s->model->Data;
  const int m = d->NumConstrs;
  if (2.0 * m > 2e9 || propset_change_count(e) >= t) return 0;
  double* w = work_of(v.work);
  CandList c;
  const auto tight_at_x = [&](int r) {
    const RowSpan row = row_of(e, r);
    double act = 0;
    for (std::int64_t k = 0; k < row.len; ++k) act += row.val[k] * v.x[row.col[k]];
    return act > d->Rhs[r] - kRowTol && e->min_act[r] < e->max_act[r] - kRowTol;
  };
  // A side whose remaining room one unit move of any free column uses up.
  const auto side = [&](int r, int L) {
    const double C = L > 0 ? e->min_act[r] : -e->max_act[r];
    if (!(C < -kRowTol) || !tight_at_x(r)) return false;
    return free_columns_integer(v, e, row_of(e, r), [&](double a) { return a + C >= -kRowTol; });
  };
  if (int rc = row_candidates(v, e, &c, side); rc != 0) return rc;
  for (int i = 0; i < c.k && !e->infeasible; ++i) {
    if (propset_change_count(e) >= t) break;
    if (i % kPoll == 0 && !go_on(v)) return 0;
    const int id = c.a[i].id;
    const int r = id < m ? id : id - m;
    const int L = id < m ? 1 : -1;
    if (side_done(e, r, L)) continue;
    work_row_side(v, e, r, L, false);
  }
  if (!e->infeasible) propset_dual_tighten(e, -1, w);
  return 0;
}

int fixanddive_fix_sos(const FixDiveView& v, PropagationSet* e, int t) {
  const ModelData* d = v.s->model->Data;
  double* w = work_of(v.work);
  for (int k = 0; k < d->NumSOS && !e->infeasible; ++k) {
    if (propset_change_count(e) >= t) break;
    if (k % kSosPoll == 0 && !go_on(v)) return 0;
    const int* mem = d->SOSMember + d->SOSStart[k];
    const int len = d->SOSStart[k + 1] - d->SOSStart[k];
    const int type = d->SOSType[k];
    // Already satisfied: at most one member (two neighbours for type 2) may be nonzero.
    int first = -1, last = -1, open = 0;
    for (int p = 0; p < len; ++p) {
      const int j = mem[p];
      if (e->ub[j] > kSosNonzero || e->lb[j] < -kSosNonzero) {
        if (first < 0) first = p;
        last = p;
        ++open;
      }
    }
    if (open <= 1 || (type == 2 && open == 2 && last == first + 1)) continue;
    int anchor = -1;
    for (int p = 0; p < len && anchor < 0; ++p)
      if (e->lb[mem[p]] > kSosNonzero || e->ub[mem[p]] < -kSosNonzero) anchor = p;
    if (anchor < 0) {
      anchor = 0;
      for (int p = 1; p < len; ++p)
        if (std::fabs(v.x[mem[p]]) > std::fabs(v.x[mem[anchor]])) anchor = p;
    }
    int width = 1;
    if (type == 2) {
      if (anchor > 0 && (anchor == len - 1 || std::fabs(v.x[mem[anchor - 1]]) > std::fabs(v.x[mem[anchor + 1]])))
        --anchor;
      width = 2;
    }
    for (int p = 0; p < len; ++p) {
      if (p >= anchor && p < anchor + width) continue;
      if (propset_change_bound(e, mem[p], '<', w, 0.0)) break;
    }
    if (!e->infeasible) (void)propset_propagate(e, w);
    if (!e->infeasible) propset_commit(e);
  }
  if (!e->infeasible) propset_dual_tighten(e, -1, w);
  return 0;
}

namespace {

// Bounds at or beyond this are infinite.
constexpr double kInfiniteBound = 1e30;
// Columns whose range exceeds this are free for the product steps.
constexpr double kProductFree = 1e-10;
// A column's list of partners is scanned this far ahead for the next column.
constexpr int kOrderScan = 99;
// Work units of the ordering: per pair, per adjacency step, per scanned position.
constexpr double kOrderPairWork = 8.0;
constexpr double kOrderAdjWork = 3.0;
constexpr double kOrderScanWork = 2.0;
// Extra budget of a dive over bilinear terms, whose products the roundings seldom meet.
constexpr double kBilinearBudget = 5e8;

// Per column, the other column of each pair it is in (itself for a square); pairs with
// a negative column are left out.
struct Partners {
  EnvBuffer<int> start, list;
  bool build(SolverEnv* env, int n, int K, const int* first, const int* second) {
    if (!start.alloc_zeroed(env, static_cast<std::size_t>(n) + 2)) return false;
    std::size_t total = 0;
    for (int k = 0; k < K; ++k) {
      const int a = first[k], b = second[k];
      if (a < 0 || b < 0 || a >= n || b >= n) continue;
      ++start[static_cast<std::size_t>(a) + 2];
      ++start[static_cast<std::size_t>(b) + 2];
      total += 2;
    }
    if (!list.alloc_zeroed(env, total + 1)) return false;
    for (int j = 0; j < n; ++j) start[static_cast<std::size_t>(j) + 2] += start[static_cast<std::size_t>(j) + 1];
    for (int k = 0; k < K; ++k) {
      const int a = first[k], b = second[k];
      if (a < 0 || b < 0 || a >= n || b >= n) continue;
      list[static_cast<std::size_t>(start[static_cast<std::size_t>(a) + 1]++)] = b;
      list[static_cast<std::size_t>(start[static_cast<std::size_t>(b) + 1]++)] = a;
    }
    return true;
  }
  const int* begin(int j) const { return list.data() + start[static_cast<std::size_t>(j)]; }
  const int* end(int j) const { return list.data() + start[static_cast<std::size_t>(j) + 1]; }
  // Whether some partner of j passes ok.
  template <class Ok>
  bool any(int j, Ok ok) const {
    for (const int* o = begin(j); o != end(j); ++o)
      if (*o >= 0 && ok(*o)) return true;
    return false;
  }
};

bool free_col(const double* lb, const double* ub, int j) { return ub[j] - lb[j] > kProductFree; }

// The model's product pairs of one kind: bilinear terms, or every quadratic-constraint term.
struct ProductPairs {
  int K = 0;
  const int* first = nullptr;
  const int* second = nullptr;
};
ProductPairs bilinear_pairs(const ModelData* d) {
  if (d->NumBilinear <= 0 || !d->BLVar1 || !d->BLVar2) return {};
  return ProductPairs{d->NumBilinear, d->BLVar1, d->BLVar2};
}
ProductPairs qconstr_pairs(const ModelData* d) {
  if (d->NumQConstrs <= 0 || !d->QCQuadStart || !d->QCQuadRow || !d->QCQuadCol) return {};
  return ProductPairs{d->QCQuadStart[d->NumQConstrs], d->QCQuadRow, d->QCQuadCol};
}

// The ordered product columns of the pairs over the engine's bounds.
int ordered_columns(const FixDiveView& v, const PropagationSet* e, int K, const int* first, const int* second,
                    EnvBuffer<int>* order, int* count) {
  SolverEnv* env = v.s->model->Env;
  const int n = v.s->model->Data->NumVars;
  *count = 0;
  if (!order->alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  std::uint64_t local = 1;
  return fixanddive_order_product_columns(env, v.rng ? v.rng : &local, n, e->lb, e->ub, K, first, second, count,
                                          order->data(), work_of(v.work));
}

// What a pass over the product columns starts from: their order and each one's partners.
int product_scan(const FixDiveView& v, const PropagationSet* e, int K, const int* first, const int* second,
                 EnvBuffer<int>* order, int* count, Partners* adj) {
  if (int rc = ordered_columns(v, e, K, first, second, order, count); rc != 0) return rc;
  return adj->build(v.s->model->Env, v.s->model->Data->NumVars, K, first, second) ? 0 : 10001;
}

}  // namespace

int fixanddive_order_product_columns(SolverEnv* env, std::uint64_t* rng, int n, const double* lb, const double* ub,
                                     int K, const int* first, const int* second, int* count, int* order,
                                     double* work) {
  *count = 0;
  EnvBuffer<int> deg, a, b;
  if (!deg.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !a.alloc_zeroed(env, static_cast<std::size_t>(K) + 1) ||
      !b.alloc_zeroed(env, static_cast<std::size_t>(K) + 1))
    return 10001;
  // The pairs whose two columns are free, their columns listed by first appearance.
  int open = 0, c = 0;
  for (int k = 0; k < K; ++k) {
    const int p = first[k], q = second[k];
    if (p < 0 || q < 0 || p >= n || q >= n || !free_col(lb, ub, p) || !free_col(lb, ub, q)) continue;
    a[static_cast<std::size_t>(open)] = p;
    b[static_cast<std::size_t>(open)] = q;
    ++open;
    for (const int j : {p, q})
      if (deg[static_cast<std::size_t>(j)]++ == 0) order[c++] = j;
  }
  if (work) *work += kOrderPairWork * K;
  Partners adj;
  if (!adj.build(env, n, open, a.data(), b.data())) return 10001;
  std::stable_sort(order, order + c,
                   [&](int x, int y) { return deg[static_cast<std::size_t>(x)] > deg[static_cast<std::size_t>(y)]; });
  // Equal degrees in random order.
  for (int s = 0; s < c;) {
    int e = s + 1;
    while (e < c && deg[static_cast<std::size_t>(order[e])] == deg[static_cast<std::size_t>(order[s])]) ++e;
    for (int p = s + 1; p < e; ++p) std::swap(order[p], order[s + misc_rand_next(rng) % (p - s + 1)]);
    s = e;
  }
  // Each next column: the one sharing the most pairs not yet covered, within reach.
  for (int j = 0; j + 1 < c; ++j) {
    const int col = order[j];
    const int d = deg[static_cast<std::size_t>(col)];
    for (const int* o = adj.begin(col); o != adj.end(col); ++o) --deg[static_cast<std::size_t>(*o)];
    if (work) *work += kOrderAdjWork * static_cast<double>(adj.end(col) - adj.begin(col));
    const int last = std::min(j + kOrderScan, c - 1);
    int pick = -1, best = 0;
    bool stopped = false;
    for (int q = j + 1; q <= last; ++q) {
      if (work) *work += kOrderScanWork;
      const int dq = deg[static_cast<std::size_t>(order[q])];
      if (pick < 0 || dq > best) {
        pick = q;
        best = dq;
        if (best == d) {
          stopped = true;
          break;
        }
      }
    }
    if (stopped && j + kOrderScan < c && deg[static_cast<std::size_t>(order[j + kOrderScan])] > d) pick = j + kOrderScan;
    if (pick > j + 1) std::swap(order[j + 1], order[pick]);
  }
  *count = c;
  return 0;
}

int fixanddive_split_product_columns(const FixDiveView& v, PropagationSet* e, int K, const int* first,
                                     const int* second, int t, int* splits) {
  *splits = 0;
  SolverEnv* env = v.s->model->Env;
  const int n = v.s->model->Data->NumVars;
  double* w = work_of(v.work);
  EnvBuffer<int> order;
  int count = 0;
  Partners adj;
  if (int rc = product_scan(v, e, K, first, second, &order, &count, &adj); rc != 0) return rc;
  EnvBuffer<double> slb, sub;
  if (!slb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !sub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  std::copy(e->lb, e->lb + n, slb.data());
  std::copy(e->ub, e->ub + n, sub.data());
  const auto moved = [&](int j) {
    return e->lb[j] > slb[static_cast<std::size_t>(j)] + kProductFree ||
           e->ub[j] < sub[static_cast<std::size_t>(j)] - kProductFree;
  };
  const int entry = propset_change_count(e);
  for (int i = 0; i < count && entry + *splits < t && !e->infeasible; ++i) {
    const int j = order[static_cast<std::size_t>(i)];
    if (moved(j)) continue;
    if (!adj.any(j, [&](int o) { return !moved(o); })) continue;
    // Only a finite range has a midpoint.
    if (std::fabs(e->lb[j]) >= kInfiniteBound || std::fabs(e->ub[j]) >= kInfiniteBound) continue;
    const double mid = 0.5 * (e->lb[j] + e->ub[j]);
    const bool integer = is_integer(v, j);
    const double low_end = integer ? std::floor(mid + 0.25) : mid;
    const double high_start = integer ? std::ceil(mid - 0.25) : mid;
    propset_commit(e);
    const bool down = mid >= v.x[j];
    if (propset_tighten(e, j, down ? '<' : '>', w, down ? low_end : high_start)) {
      propset_undo(e, w);
      if (propset_tighten(e, j, down ? '>' : '<', w, down ? high_start : low_end)) break;
    }
    ++*splits;
  }
  if (!e->infeasible) propset_commit(e);
  return 0;
}

int fixanddive_fix_product_columns(const FixDiveView& v, PropagationSet* e, int K, const int* first,
                                   const int* second, int t, int* changes) {
  *changes = 0;
  double* w = work_of(v.work);
  EnvBuffer<int> order;
  int count = 0;
  Partners adj;
  if (int rc = product_scan(v, e, K, first, second, &order, &count, &adj); rc != 0) return rc;
  const int entry = propset_change_count(e);
  for (int i = 0; i < count && !e->infeasible && propset_change_count(e) < t; ++i) {
    const int j = order[static_cast<std::size_t>(i)];
    if (!free_col(e->lb, e->ub, j)) continue;
    if (!adj.any(j, [&](int o) { return free_col(e->lb, e->ub, o); })) continue;
    double val = is_integer(v, j) ? std::floor(v.x[j] + 0.5) : v.x[j];
    if (val <= e->lb[j]) val = e->lb[j];
    val = std::min(e->ub[j], val);
    if (propset_tighten(e, j, '<', w, val) || propset_tighten(e, j, '>', w, val)) break;
  }
  if (!e->infeasible) propset_commit(e);
  *changes = propset_change_count(e) - entry;
  return 0;
}

int fixanddive_split_bilinear_columns(const FixDiveView& v, PropagationSet* e, int t, int* splits) {
  const ProductPairs p = bilinear_pairs(v.s->model->Data);
  *splits = 0;
  return p.K > 0 ? fixanddive_split_product_columns(v, e, p.K, p.first, p.second, t, splits) : 0;
}

int fixanddive_split_qconstr_columns(const FixDiveView& v, PropagationSet* e, int t, int* splits) {
  const ProductPairs p = qconstr_pairs(v.s->model->Data);
  *splits = 0;
  return p.K > 0 ? fixanddive_split_product_columns(v, e, p.K, p.first, p.second, t, splits) : 0;
}

int fixanddive_fix_bilinear_columns(const FixDiveView& v, PropagationSet* e, int t, int* changes) {
  const ProductPairs p = bilinear_pairs(v.s->model->Data);
  *changes = 0;
  return p.K > 0 ? fixanddive_fix_product_columns(v, e, p.K, p.first, p.second, t, changes) : 0;
}

int fixanddive_fix_qconstr_columns(const FixDiveView& v, PropagationSet* e, int t, int* changes) {
  const ProductPairs p = qconstr_pairs(v.s->model->Data);
  *changes = 0;
  return p.K > 0 ? fixanddive_fix_product_columns(v, e, p.K, p.first, p.second, t, changes) : 0;
}

namespace {

// The product-term step of a stage: early stages split the product columns' domains
// while the first re-solves rarely stop at a limit; later ones fix them.
int product_step(const FixDiveView& v, PropagationSet* e, int r, int R, int t, const double* stats) {
  const double S = stats ? stats[kStatSourceCalls + kHeurFixDive0] + stats[kStatSourceCalls + kHeurFixDive0 + 1] +
                               stats[kStatSourceCalls + kHeurFixDive0 + 2]
                         : 0.0;
  const double limited = stats ? stats[kStatFirstSolveLimited] : 0.0;
  int made = 0;
  if (r < R - 2 && limited <= 0.5 * S) {
    if (int rc = fixanddive_split_bilinear_columns(v, e, t, &made); rc != 0) return rc;
    if (!e->infeasible && made == 0)
      if (int rc = fixanddive_split_qconstr_columns(v, e, t, &made); rc != 0) return rc;
    return 0;
  }
  if (int rc = fixanddive_fix_bilinear_columns(v, e, t, &made); rc != 0) return rc;
  if (!e->infeasible && made == 0)
    if (int rc = fixanddive_fix_qconstr_columns(v, e, t, &made); rc != 0) return rc;
  return 0;
}

}  // namespace

int fixanddive_heuristic(MipNode* node, WorkerContext* worker, Relaxation* node_rel, double* stats, int source, double* best,
                         WorkTimer* work, double budget, HeurOutcome* outcome, DivePath* path) {
  DivePath path_local;
  if (!path) path = &path_local;
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (outcome) *outcome = HeurOutcome::DidNotRun;
  MipState* s = node->owner;
  const ModelData* md = s->model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  if (n == 0) return 0;
  double* w = work_of(work);
  const double B = std::min(budget, tree_sum_work_timers(s, w) + kWorkPerSize * (static_cast<double>(n) + m) +
                                        (md->NumBilinear > 0 ? kBilinearBudget : 0.0));
  if (outcome) *outcome = HeurOutcome::NotFound;

  std::uint64_t rng = static_cast<std::uint64_t>(param_int<kRowSeed>(s->model->Env)) * 1000003u +
                      node_repeatable_key(node) * 131u + static_cast<std::uint64_t>(source);
  DiveNode dn;
  int rc = divenode_open(node, worker, B, work, &dn);
  int status = 0;
  int f0 = 0;
  int R = kStages;
  bool final_step = false;
  if (rc != 0 || dn.e->infeasible) goto end;
  if (misc_model_is_qcp(dn.rel->model)) {
    // A quadratically constrained relaxation: the node's own optimal one stands in for
    // the first solve, and fewer stages re-solve it.
    int st = kStatusOptimal;
    if (node_rel && node_rel->model && QRXgetintattr(node_rel->model, "Status", &st) != 0) st = 0;
    if (st != kStatusOptimal) goto end;
    if ((rc = divenode_adopt_node_result(&dn)) != 0) goto end;
    R = kQcStages;
  } else if ((rc = relsolve_solve_relaxation(dn.dive, dn.rel, work)) != 0) {
    goto end;
  }
  if (divenode_status(&dn) != kDiveFractional) goto end;
  {
    f0 = propset_change_count(dn.e);
    const int F = n - f0;
    const int variant = source - kHeurFixDive0;
    for (int r = 0; r < R; ++r) {
      const int t = r < R - 1
                        ? static_cast<int>(f0 + static_cast<double>(F) * (r + 1) / R)
                        : static_cast<int>(std::max(f0 + kLastShare * F, static_cast<double>(n - kFreePerRow * m)));
      const FixDiveView v = view_of(dn, &rng, work);
      fix_by_cutoff(v, dn.e, context_best_bound(worker, s), dn.dive->lower_bound);
      if (dn.e->infeasible) goto end;
      if (variant >= 0 && variant < 3) {
        for (Strategy k : kOrder[variant]) {
          if ((rc = run_strategy(k, v, dn.e, t)) != 0) goto end;
          if (dn.e->infeasible) goto end;
        }
      }
      if ((rc = product_step(v, dn.e, r, R, t, stats)) != 0) goto end;
      if (dn.e->infeasible) goto end;
      if ((rc = divenode_resolve(&dn, work)) != 0) goto end;
      ++path->resolves;
      status = divenode_status(&dn);
      if (r == 0 && status == kDiveInterrupted && stats) stats[kStatFirstSolveLimited] += 1;
      if (status == kDiveIntegral) break;
      if (status != kDiveFractional) goto end;
      if (F > kLeaveFree && n - propset_change_count(dn.e) < kLeaveUnfixed) break;
      double b = 1e100;
      if ((rc = round_lp_solution(dn.dive, worker, &b, 1, work)) != 0) goto end;
      *best = std::min(*best, b);
      if ((rc = round_and_repair(dn.dive, worker, 1, &b, work, 1e100)) != 0) goto end;
      *best = std::min(*best, b);
      if (tree_check_termination(s, work) != kMipInProgress) goto end;
    }
    final_step = true;
  }
  if (final_step) {
    status = divenode_status(&dn);
    bool to_submip = false;
    if (status == kDiveIntegral) {
      path->point_submitted = 1;
      rc = divenode_submit_point(&dn, worker, source, best, work);
      // The point may break quadratic constraints the relaxation left out: with the
      // product columns fixed as well, a sub-MIP looks for a point that keeps them.
      if (rc == 0 && *best >= 1e100 && !tree_defers_global_changes(s) && md->NumQConstrs > 0 &&
          qcprelax_outer_mode(s)) {
        if (propset_change_count(dn.e) <= f0 + kQcFixMore - 1) {
          const FixDiveView v = view_of(dn, &rng, work);
          int made = 0;
          rc = fixanddive_fix_bilinear_columns(v, dn.e, f0 + kQcFixMore, &made);
          if (rc == 0 && !dn.e->infeasible) rc = fixanddive_fix_qconstr_columns(v, dn.e, f0 + kQcFixMore, &made);
        }
        to_submip = rc == 0 && !dn.e->infeasible;
      }
    } else if (status == kDiveFractional && propset_change_count(dn.e) > f0 && !dn.e->infeasible) {
      to_submip = true;
    }
    if (to_submip) {
      propset_dual_tighten(dn.e, -1, w);
      if (!dn.e->infeasible) {
        double b = 1e100;
        path->submip = 1;
        rc = submip_solve(source, node, worker, dn.e->lb, dn.e->ub, -1, 1, &b, B, nullptr, nullptr, nullptr, work);
        *best = std::min(*best, b);
      }
    }
  }
end:
  divenode_close(&dn);
  if (outcome && rc == 0) *outcome = heur_outcome_of(*best);
  return rc;
}
