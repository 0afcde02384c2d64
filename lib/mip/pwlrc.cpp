// Piecewise-linear reduced costs of singleton columns (see pwlrc.h).
//
// Build: mark the row of every usable singleton column; a marked row whose coefficients
// lie in [1e-4, 1e4] and that holds exactly one unusable column (its main column m)
// becomes a row of the set, its pieces sorted by objective cost per unit of x_m.
//
// Tighten, per row: the scan checks that the relaxation's point follows the cost order
// (one active piece off its cheap end, the later ones at theirs) and that the row holds;
// then two walks price moving x_m down (the active piece, then the cheaper ones) and up
// (the active piece, then the dearer ones) until the gap is spent. The walks only use
// room that exists: a walk is skipped when a piece on its far side could still move its
// way, which an exactly optimal point never shows.
#include "mip/pwlrc.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mip/adaptcons.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");

// Bounds beyond this are infinite.
constexpr double kInfBound = 1e30;
// A column whose range is at most this is fixed.
constexpr double kFixedRange = 1e-13;
// Row coefficients outside [kMinCoef, kMaxCoef] in magnitude make the row unusable:
// their ratios would price the pieces too loosely.
constexpr double kMinCoef = 1e-4;
constexpr double kMaxCoef = 1e4;
// A main column whose node range is below this is left alone.
constexpr double kMinRange = 1e-10;
// Unit costs within this of zero price both ends of a piece alike.
constexpr double kZeroCost = 1e-10;
// Consecutive unit costs must rise by at least this.
constexpr double kCostRise = 1e-6;
// Margin taken off every slope of a walk, and the room kept off every width.
constexpr double kSlopeMargin = 1e-6;
constexpr double kWidthMargin = 1e-10;
// The row must hold at the relaxation's point within this.
constexpr double kResidualTol = 1e-8;
// A new bound must move by more than this and stay below kHugeBound in magnitude.
constexpr double kMinMove = 1e-6;
constexpr double kHugeBound = 1e6;
// Share of a domain a new bound must cut: shallow, at depth 3, deeper.
constexpr double kCutShallow = 1e-4;
constexpr double kCutDepth3 = 0.01;
constexpr double kCutDeep = 0.5;
// Root records: least one-unit cost of a continuous column's pair record (one unit in
// the last place below 5e-6), and of an integer column's records.
constexpr double kMinPairCost = 4.9999999999999996e-6;
constexpr double kMinUnitCost = 1e-6;

bool infinite(double v) { return std::fabs(v) >= kInfBound; }

// The row's coefficient sign that gives its '<' form: rows of sense '>' are stored
// negated once the model says so (GreaterRows 1), else turned here.
double less_form_sign(const ModelData* d, int i) { return model_greater_unturned(d, d->Sense[i]) ? -1.0 : 1.0; }

PwlReducedCostSet* set_of(const SolverModel* model) { return static_cast<PwlReducedCostSet*>(model->RootCache); }

// One segment of a walk: its slope, and its width (negative: unlimited).
struct Walk {
  double g;                 // the gap
  double cost = 0.0;        // cost of the segments passed
  double covered = 0.0;     // their widths
  double unit_cost = 0.0;   // cost of the first unit, once passed
  bool unit_passed = false;  // a flag, not a sentinel: the margin can price the unit below zero
  double line_base = 0.0;   // tangent of the segment where the gap is met (or the last)
  double line_slope = 0.0;
  double reach = -1.0;      // distance at which the gap is met; -1 not met
  bool limited = true;

  // Adds a segment; false once nothing beyond it counts.
  bool step(double slope, double width) {
    const bool unlimited = width < 0;
    if (reach < 0) {
      line_base = cost - slope * covered;
      line_slope = slope;
    }
    if (!unit_passed && (unlimited || covered + width >= 1.0)) {
      unit_cost = cost + slope * (1.0 - covered);
      unit_passed = true;
    }
    if (reach < 0 && (unlimited || cost + slope * width >= g)) {
      if (slope > kSlopeMargin) reach = covered + (g - cost) / slope;
      else if (unlimited) limited = false;
    }
    if (unlimited) return false;
    cost += slope * width;
    covered += width;
    return reach < 0 || !unit_passed;
  }
  // The cost of the first unit when the walk ended short of it: moving that far is
  // impossible, and what was priced is a lower bound.
  double first_unit() const { return unit_passed ? unit_cost : cost; }
};

double down_slope(double u) { return u < 0 ? std::max(0.0, -u - kSlopeMargin) : -u - kSlopeMargin; }
double up_slope(double u) { return u > 0 ? std::max(0.0, u - kSlopeMargin) : u - kSlopeMargin; }

}  // namespace

int pwlrc_column_kind(const ModelData* d, int j, double lb, double ub) {
  if (j < 0) return kPwlUsable;
  if (ub <= lb + kFixedRange) return kPwlFixed;
  if (ub >= kInfBound && lb <= -kInfBound) return kPwlUnusable;
  if (d->ColLen[j] != 1) return kPwlUnusable;
  if (d->PWLCount && d->PWLCount[j] > 0) return kPwlUnusable;
  // Quadratic or bilinear terms, SOS membership: the column does more than its row says.
  if (d->QOccStart && d->QOccStart[j + 1] > d->QOccStart[j]) return kPwlUnusable;
  if ((d->NumQConstrs > 0 || d->NumBilinear > 0) && !d->QOccStart) return kPwlUnusable;
  if (d->NumSOS > 0 && (!d->SOSAux1 || d->SOSAux1[j + 1] > d->SOSAux1[j])) return kPwlUnusable;
  return kPwlUsable;
}

void pwlrc_scale_range(double* lo, double* hi, double factor) {
  double a = infinite(*lo) ? (*lo < 0 ? -kInfBound : kInfBound) : *lo * factor;
  double b = infinite(*hi) ? (*hi < 0 ? -kInfBound : kInfBound) : *hi * factor;
  if (infinite(*lo) && factor < 0) a = -a;
  if (infinite(*hi) && factor < 0) b = -b;
  if (factor < 0) std::swap(a, b);
  *lo = a;
  *hi = b;
}

void pwlrc_free(SolverEnv* env, void** slot) {
  if (!slot || !*slot) return;
  auto* set = static_cast<PwlReducedCostSet*>(*slot);
  malloc_free(env, set->offset);
  malloc_free(env, set->coef);
  malloc_free(env, set->col);
  malloc_free(env, set->row_id);
  malloc_free(env, set);
  *slot = nullptr;
}

int pwlrc_build(MipState* s, double* work) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  pwlrc_free(env, &model->RootCache);
  const ModelData* d = model->Data;
  double scratch = 0.0;
  if (!work) work = &scratch;
  // Quadratic objectives and cones price columns beyond their reduced costs; scaled or
  // negated columns would need the caller's terms, which the relaxation result holds.
  if (d->NumQNZs > 0 || d->NumCones > 0 || d->NumGenConstrs > 0 || !s->domain) return 0;
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  const double* lb = s->domain->lb;
  const double* ub = s->domain->ub;
  if (!d->RowStart && (d->NumSOS > 0 || d->NumQConstrs > 0 || d->NumBilinear > 0))
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;

  EnvBuffer<signed char> kind;
  EnvBuffer<char> marked;
  EnvBuffer<int> order;
  if (!kind.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !marked.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !order.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return 10001;
  int nmarked = 0;
  for (int j = 0; j < n; ++j) {
    kind[static_cast<std::size_t>(j)] = static_cast<signed char>(pwlrc_column_kind(d, j, lb[j], ub[j]));
    if (kind[static_cast<std::size_t>(j)] != kPwlUsable) continue;
    const int i = d->RowIndex[d->ColStart[j]];
    if (marked[static_cast<std::size_t>(i)]) continue;
    marked[static_cast<std::size_t>(i)] = 1;
    order[static_cast<std::size_t>(nmarked++)] = i;
  }
  *work += 5.0 * n + m + 2.0 * nmarked;
  if (nmarked == 0) return 0;
  if (!d->RowStart) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    *work += 2.0 * static_cast<double>(d->NumNZs);
  }

  // Usable rows: their main column (or -1) and their position count.
  EnvBuffer<int> main_col, npos;
  if (!main_col.alloc_zeroed(env, static_cast<std::size_t>(nmarked)) ||
      !npos.alloc_zeroed(env, static_cast<std::size_t>(nmarked)))
    return 10001;
  int rows = 0, max_pieces = 0;
  std::int64_t total = 0;
  for (int r = 0; r < nmarked; ++r) {
    const int i = order[static_cast<std::size_t>(r)];
    int mc = -1, mains = 0;
    bool ok = true;
    for (std::int64_t e = d->RowStart[i]; e < d->RowEnd[i] && ok; ++e) {
      const double a = std::fabs(d->RowValue[e]);
      if (a < kMinCoef || a > kMaxCoef) ok = false;
      if (kind[static_cast<std::size_t>(d->RowColIndex[e])] == kPwlUnusable) mc = d->RowColIndex[e], ++mains;
    }
    *work += 4.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    main_col[static_cast<std::size_t>(r)] = -1;
    if (!ok || mains != 1) continue;
    main_col[static_cast<std::size_t>(r)] = mc;
    const int count = static_cast<int>(d->RowEnd[i] - d->RowStart[i]) + (d->Sense[i] != '=' ? 1 : 0);
    npos[static_cast<std::size_t>(r)] = count;
    ++rows;
    total += count;
    max_pieces = std::max(max_pieces, count);
  }
  *work += 4.0 * nmarked + 3.0 * rows;
  if (rows == 0) return 0;

  auto* set = static_cast<PwlReducedCostSet*>(malloc_calloc(env, 1, sizeof(PwlReducedCostSet)));
  if (!set) return 10001;
  void* slot = set;
  set->offset = static_cast<std::int64_t*>(malloc_alloc(env, (static_cast<std::size_t>(rows) + 1) * sizeof(std::int64_t)));
  set->coef = static_cast<double*>(malloc_alloc(env, static_cast<std::size_t>(total) * sizeof(double)));
  set->col = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(total) * sizeof(int)));
  set->row_id = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(rows) * sizeof(int)));
  EnvBuffer<double> unit;
  EnvBuffer<int> idx, moved;
  if (!set->offset || !set->coef || !set->col || !set->row_id ||
      !unit.alloc_zeroed(env, static_cast<std::size_t>(max_pieces)) ||
      !idx.alloc_zeroed(env, static_cast<std::size_t>(max_pieces)) ||
      !moved.alloc_zeroed(env, static_cast<std::size_t>(max_pieces))) {
    pwlrc_free(env, &slot);
    return 10001;
  }
  set->rows = rows;
  set->max_pieces = max_pieces;
  set->total_pieces = static_cast<int>(total);
  set->model_rows = m;
  set->model_nonzeros = d->NumNZs;
  std::int64_t at = 0;
  int r = 0;
  for (int q = 0; q < nmarked; ++q) {
    const int mc = main_col[static_cast<std::size_t>(q)];
    if (mc < 0) continue;
    const int i = order[static_cast<std::size_t>(q)];
    const double sg = less_form_sign(d, i);
    double am = 0.0;
    for (std::int64_t e = d->RowStart[i]; e < d->RowEnd[i]; ++e)
      if (d->RowColIndex[e] == mc) am = sg * d->RowValue[e];
    set->offset[r] = at;
    set->row_id[r] = i;
    set->col[at] = mc;
    set->coef[at] = sg * d->Rhs[i] / am;
    // Pieces in scratch first, then sorted into place by unit cost (ties by column).
    int k = 0;
    double* alpha = set->coef + at + 1;
    int* pcol = set->col + at + 1;
    for (std::int64_t e = d->RowStart[i]; e < d->RowEnd[i]; ++e) {
      const int j = d->RowColIndex[e];
      if (j == mc) continue;
      const double a = -sg * d->RowValue[e] / am;
      idx[static_cast<std::size_t>(k)] = k;
      alpha[k] = a;
      pcol[k] = j;
      unit[static_cast<std::size_t>(k)] = d->Obj[j] / a;
      ++k;
    }
    if (d->Sense[i] != '=') {
      idx[static_cast<std::size_t>(k)] = k;
      alpha[k] = -1.0 / am;
      pcol[k] = -1;
      unit[static_cast<std::size_t>(k)] = 0.0;
      ++k;
    }
    std::sort(idx.data(), idx.data() + k, [&](int a, int b) {
      const double ua = unit[static_cast<std::size_t>(a)], ub2 = unit[static_cast<std::size_t>(b)];
      return ua != ub2 ? ua < ub2 : pcol[a] < pcol[b];
    });
    // The permutation applied through the unit costs' room (they are done with).
    for (int t = 0; t < k; ++t) {
      const auto tt = static_cast<std::size_t>(t);
      unit[tt] = alpha[idx[tt]];
      moved[tt] = pcol[idx[tt]];
    }
    for (int t = 0; t < k; ++t) {
      alpha[t] = unit[static_cast<std::size_t>(t)];
      pcol[t] = moved[static_cast<std::size_t>(t)];
    }
    at += 1 + k;
    ++r;
    *work += 6.0 + 11.0 * (1 + k);
  }
  set->offset[rows] = at;
  model->RootCache = set;
  return 0;
}

int pwlrc_tighten_bounds(MipState* s, MipNode* node, BoundChangeList** list, Relaxation* rel, int* count,
                         double* work) {
  *count = 0;
  SolverModel* model = s->model;
  const PwlReducedCostSet* set = set_of(model);
  const ModelData* d = model->Data;
  const NodeLpResult* res = node->result;
  if (!set || set->rows == 0 || set->model_rows != d->NumConstrs || set->model_nonzeros != d->NumNZs) return 0;
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal) return 0;
  const double cutoff = tree_cutoff_value(s);
  const bool at_root = list == nullptr;
  if (cutoff >= kSolverInfinity && node != s->root_node) return 0;
  if (at_root && !s->domain) return 0;
  SolverEnv* env = model->Env;
  const int n = d->NumVars;
  const double* x = res->solution;
  const double* dj = x + n + res->rows;
  const double* pi = dj + n;
  const double f = node->lp_obj;
  const double g = cutoff - f;
  if (!(g > 0)) return 0;
  const double tau = param_dbl<kRowIntFeasTol>(env);
  const double phi = param_dbl<kRowFeasTol>(env);
  const double lambda = node->depth < 3 ? kCutShallow : node->depth == 3 ? kCutDepth3 : kCutDeep;
  double scratch = 0.0;
  if (!work) work = &scratch;

  EnvBuffer<double> u, lo, hi, pos;
  const std::size_t mp = static_cast<std::size_t>(set->max_pieces) + 1;
  if (!u.alloc_zeroed(env, mp) || !lo.alloc_zeroed(env, mp) || !hi.alloc_zeroed(env, mp) || !pos.alloc_zeroed(env, mp))
    return 10001;
  int improved = 0;

  for (int r = 0; r < set->rows; ++r) {
    // Bounds read afresh: an earlier row may have moved them.
    const double* lb = at_root ? s->domain->lb : node_lower_bounds(node);
    const double* ub = at_root ? s->domain->ub : node_upper_bounds(node);
    *work += 7.0;
    const std::int64_t off = set->offset[r];
    const int pieces = static_cast<int>(set->offset[r + 1] - off) - 1;
    const int i = set->row_id[r];
    const int mc = set->col[off];
    if (ub[mc] - lb[mc] < kMinRange || pieces + 1 < 2 || i >= res->rows) {
      *work += 8.0;
      continue;
    }
    // A row the relaxation rewrote is not the row its dual belongs to.
    if (adaptcons_contains(s->adapt_set, i) &&
        (!rel || adaptcons_row_local_flag(s->adapt_set, rel->adapt, i) ||
         adaptcons_row_changed_flag(s->adapt_set, rel->adapt, i)))
      continue;
    // The row's dual in its '<' form (the result's duals are the caller's: y = -pi).
    const double y = (d->Sense[i] == '>' ? 1.0 : -1.0) * pi[i];
    // Positions, unit costs and ranges; the slack's position is what the others leave.
    bool usable = true;
    int slack = -1;
    double sum = 0.0;
    for (int k = 0; k < pieces && usable; ++k) {
      const int c = set->col[off + 1 + k];
      const double a = set->coef[off + 1 + k];
      const auto kk = static_cast<std::size_t>(k);
      if (c < 0) {
        slack = k;
        u[kk] = y / a;
        lo[kk] = 0.0;
        hi[kk] = kInfBound;
        pwlrc_scale_range(&lo[kk], &hi[kk], a);
        continue;
      }
      if (pwlrc_column_kind(d, c, lb[c], ub[c]) != kPwlUsable) usable = false;
      u[kk] = dj[c] / a;
      lo[kk] = lb[c];
      hi[kk] = ub[c];
      pwlrc_scale_range(&lo[kk], &hi[kk], a);
      pos[kk] = x[c] * a;
      sum += pos[kk];
    }
    *work += 8.0 * pieces;
    if (!usable) continue;
    double residual = set->coef[off] - x[mc] + sum;
    if (slack >= 0) {
      pos[static_cast<std::size_t>(slack)] = -residual;
      residual = 0.0;
    }
    // The scan: rising costs, one active piece off its cheap end, the later ones at theirs.
    int active = -1;
    for (int k = 0; k < pieces && usable; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      if (k > 0 && !(u[kk] - u[kk - 1] >= kCostRise)) usable = false;
      const double above = pos[kk] - lo[kk], below = hi[kk] - pos[kk];
      // Off its cheap end: above the low end for a positive cost, below the high end for
      // a negative one; a costless piece has both ends cheap.
      bool off_low = above > phi, off_high = below > phi;
      if (u[kk] > kZeroCost) off_high = false;
      else if (u[kk] < -kZeroCost) off_low = false;
      if (active < 0) {
        if (off_low || off_high) active = k;
      } else if (std::fabs(u[kk]) <= kZeroCost ? off_low && off_high : off_low || off_high) {
        usable = false;
      }
    }
    if (!usable || active < 0 || !(std::fabs(residual) <= kResidualTol)) continue;
    const auto pa = static_cast<std::size_t>(active);
    const char type = s->col_types[mc];
    const bool integral = type != 'C';
    const double range = ub[mc] - lb[mc];

    // Downward: the active piece's room below its position, then the cheaper pieces.
    // Skipped when a dearer piece still has room below (a point off the cost order).
    Walk down{g};
    const bool down_ok = active + 1 >= pieces || u[pa + 1] > kZeroCost;
    if (down_ok) {
      double w = infinite(lo[pa]) ? -1.0 : std::max(0.0, pos[pa] - lo[pa] - kWidthMargin);
      bool more = down.step(down_slope(u[pa]), w);
      for (int k = active - 1; k >= 0 && more; --k) {
        const auto kk = static_cast<std::size_t>(k);
        w = infinite(lo[kk]) || infinite(hi[kk]) ? -1.0 : std::max(0.0, hi[kk] - lo[kk] - kWidthMargin);
        more = down.step(down_slope(u[kk]), w);
        *work += 5.0;
      }
    }
    // Upward, symmetric; only from an active piece that does not gain by rising.
    Walk up{g};
    const bool up_ok = u[pa] >= -kZeroCost && (active == 0 || u[pa - 1] < -kZeroCost);
    if (up_ok) {
      double w = infinite(hi[pa]) ? -1.0 : std::max(0.0, hi[pa] - pos[pa] - kWidthMargin);
      bool more = up.step(up_slope(u[pa]), w);
      for (int k = active + 1; k < pieces && more; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        w = infinite(lo[kk]) || infinite(hi[kk]) ? -1.0 : std::max(0.0, hi[kk] - lo[kk] - kWidthMargin);
        more = up.step(up_slope(u[kk]), w);
        *work += 5.0;
      }
    }

    // New bounds.
    for (const char sense : {'>', '<'}) {
      const Walk& wk = sense == '>' ? down : up;
      if ((sense == '>' ? !down_ok : !up_ok) || wk.reach < 0) continue;
      double v = sense == '>' ? x[mc] - wk.reach : x[mc] + wk.reach;
      if (integral) v = sense == '>' ? std::ceil(v - tau) : std::floor(v + tau);
      const double kept = sense == '>' ? (ub[mc] - v) / range : (v - lb[mc]) / range;
      const double move = sense == '>' ? v - lb[mc] : ub[mc] - v;
      if (!(kept <= 1.0 - lambda) || !(move > kMinMove) || !(std::fabs(v) < kHugeBound)) continue;
      if (at_root) {
        ++*count;
        if (boundset_tighten_bound(s, mc, sense, work, v)) return 0;
      } else {
        if (int rc = node_record_bound_changes(node, list, 1, &mc, &v, &sense, 0, work); rc != 0) return rc;
        ++*count;
      }
    }

    // Cutoff records at the root, for later incumbents.
    if (!at_root || node != s->root_node) continue;
    const bool at_lb = x[mc] - lb[mc] <= kMinRange, at_ub = x[mc] - ub[mc] >= -kMinRange;
    if (!integral) {
      if (at_lb && up_ok && up.first_unit() > kMinPairCost)
        boundset_record_cutoff_bound_pair(s, mc, '<', &improved, f + up.line_base, up.line_slope + kSlopeMargin);
      else if (at_ub && down_ok && down.first_unit() > kMinPairCost)
        boundset_record_cutoff_bound_pair(s, mc, '>', &improved, f + down.line_base, down.line_slope + kSlopeMargin);
      continue;
    }
    if (at_lb && up_ok && up.first_unit() > kMinUnitCost) {
      const double c1 = up.first_unit();
      boundset_record_cutoff_bound(s, mc, '<', &improved, f + c1, lb[mc]);
      if (type != 'B') boundset_record_cutoff_bound_pair(s, mc, '<', &improved, f, c1 + kSlopeMargin);
    } else if (at_ub && down_ok && down.first_unit() > kMinUnitCost) {
      const double c1 = down.first_unit();
      boundset_record_cutoff_bound(s, mc, '>', &improved, f + c1, ub[mc]);
      if (type != 'B') boundset_record_cutoff_bound_pair(s, mc, '>', &improved, f, c1 + kSlopeMargin);
    }
  }
  return 0;
}
