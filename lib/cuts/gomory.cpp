// Gomory mixed-integer cuts (see gomory.h).
//
// Everything is read in the relaxation's own terms (unscaled, rows as written): the
// column space is the n columns followed by one slack per row, s_i = rhs_i - a_i x, with
// bounds [0, inf) for '<', (-inf, 0] for '>' and [0, 0] for '=' rows. The tableau row
// of a basic column j is y' [A I] with y the row of the basis inverse at j's position,
// which the basis service hands over unscaled, so cancellation happens on a scaled LP as
// on an unscaled one. The steps of a call, in order: preconditions; the row-wise copy;
// types, bounds and statuses of the extended columns; the substitution rows; the
// candidates, their branching estimates and the cutoff fixing; row ranks; then per
// candidate the tableau row, its checks, the multiplier search, the cut in the original
// columns with the slacks substituted out, and its acceptance.
//
// A cut is derived with the relaxation's bounds; it is global because those bounds
// contain the global domain (checked: otherwise the call does nothing).
#include "cuts/gomory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

#include "cuts/cut.h"
#include "mip/standin_sideeffect.h"
#include "model/attrget.h"
#include "lp/lpsol.h"
#include "lp/soptadv.h"
#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "simplex/real.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

#if defined(__x86_64__)
#if __has_include(<quadmath.h>)
#include <quadmath.h>
#else
extern "C" __float128 floorq(__float128) noexcept;
extern "C" __float128 sqrtq(__float128) noexcept;
#endif
#endif

namespace {

constexpr int kRowZero = param_row("QUOR_PAR_ZERO");
constexpr int kRowNumericFocus = param_row("NumericFocus");

// The cut type of the family.
constexpr int kGomoryType = 2;
// The LP status of an optimal relaxation.
constexpr int kLpOptimal = 2;
// Candidates that get a branching estimate, and tableau rows formed, per call.
constexpr int kMaxEstimated = 2000;
constexpr int kMaxRows = 200;
// A candidate lies this far inside its bounds and has at least this fraction.
constexpr double kCandMargin = 0.001;
constexpr double kCandMaxValue = 1e6;
// Rows with a coefficient, and columns or slacks with a value, this large give rank-limit rows.
constexpr double kHugeEntry = 1e8;
// Beyond this the cutoff counts as absent.
constexpr double kNoCutoff = 5e99;
// The objective granularity that marks an objective without coefficients.
constexpr double kNoObjective = -1e100;
// Integrality test: v - floor(v + eps) < eps; a row counts integral only while its
// rounding errors times the column ranges stay below kIntegralRowSlop.
constexpr double kIntEps = 1e-10;
constexpr double kIntegralRowSlop = 1e-9;
// Values within this of a bound sit at it; ranges below it are fixed columns; tableau
// entries below it are noise.
constexpr double kAtBound = 1e-10;
// A nonbasic column of the point farther than this (relative) from its bound means the
// point is not the basis's.
constexpr double kPointMismatch = 1e-6;
// Substitution and upper-bound steps act on entries above this share of QUOR_PAR_ZERO.
constexpr double kSubstShare = 1e-5;
// Multiplier search: multipliers 1..kMaxMultiplier, fractions kept away from 0 and 1.
constexpr int kMaxMultiplier = 7;
constexpr double kMinFraction = 0.001;
constexpr double kStrongFraction = 0.003;
constexpr double kMaxNormSquare = 1e12;
constexpr double kBetter = 1.1;
constexpr double kMinEfficacy = 1e-6;
constexpr double kStopEfficacy = 1e9;
// Slack coefficients of a cut below this are moved out rather than substituted.
constexpr double kTinySlack = 1e-13;
// Cut coefficients below this are moved into the right-hand side.
constexpr double kTinyCoef = 1e-10;
// Largest spread of cut coefficients; after substituting a cut row's slack.
constexpr double kMaxSpread = 1e7;
constexpr double kMaxSpreadCutRow = 1e4;
// Multipliers spread more than this: the right-hand side is relaxed by kRhsRelax.
constexpr double kMultSpread = 1e6;
constexpr double kRhsRelax = 1e-6;
// Acceptance: violation relative to the largest free coefficient times the free terms.
constexpr double kTermTol = 1e-4;
// Scores of the estimates.
constexpr double kScoreFloor = 1e-6;

template <class Real>
Real real_floor(Real v) {
  if constexpr (std::is_same_v<Real, double>) {
    return std::floor(v);
  } else {
#if defined(__x86_64__)
    return floorq(v);
#else
    return std::floor(v);
#endif
  }
}

template <class Real>
Real root_of(Real v) {
  if constexpr (std::is_same_v<Real, double>) {
    return std::sqrt(v);
  } else {
#if defined(__x86_64__)
    return sqrtq(v);
#else
    return std::sqrt(v);
#endif
  }
}

template <class Real>
Real real_trunc(Real v) {
  return v < 0 ? -real_floor(-v) : real_floor(v);
}

bool integral(double v) { return v - std::floor(v + kIntEps) < kIntEps; }
double round_err(double v) { return std::fabs(v - std::round(v)); }

// The candidate order: by score, largest first, ties in list order.
void sort_by_score(int count, int* col, double* score) {
  for (int a = 1; a < count; ++a) {
    const int c = col[a];
    const double v = score[a];
    int b = a;
    for (; b > 0 && score[b - 1] < v; --b) {
      col[b] = col[b - 1];
      score[b] = score[b - 1];
    }
    col[b] = c;
    score[b] = v;
  }
}

}  // namespace

template <class Real>
Real gomory_coef_gmi(Real a, Real f0) {
  const Real fa = a - real_floor(a);
  return fa < f0 ? fa / f0 : (Real(1) - fa) / (Real(1) - f0);
}

template <class Real>
Real gomory_coef_strong(Real a, Real f0) {
  const Real eps = Real(1) / Real(4503599627370496.0);  // 2^-52
  const Real fa = a - real_floor(a + eps);
  if (fa <= f0 + eps) return fa / f0;
  const Real one(1);
  const Real k = real_trunc(one / f0);
  const Real g1 = real_trunc(k * (fa - f0) / (one - f0));
  const Real g2 = real_trunc((k + one) * (fa - f0) / (one - f0));
  const Real r = (fa - (g1 + one) / (k + one)) / f0;
  const Real L = one / (Real(0.001) * (k + one)) - one;
  if (g1 == g2) {
    const Real s = one - g1 / k + (f0 + (one - f0) * g1 / k - fa) * L / f0;
    return r > s ? r : s;
  }
  const Real s = (k - g1 - one) / k + (f0 + (one - f0) * (g1 + one) / k - fa) * L / f0;
  return r < s ? r : s;
}

namespace {

// The working data of one call; every array is freed with it.
template <class Real>
struct GomoryData {
  explicit GomoryData(SolverEnv* e) : env(e) {}
  SolverEnv* env;
  int n = 0, m = 0, m0 = 0;
  // The rows in the caller's terms: a_i x + s_i = rhs_i.
  EnvBuffer<std::int64_t> rbeg;
  EnvBuffer<int> rind;
  EnvBuffer<double> rval, rhs;
  // Per extended column (n columns, m slacks).
  EnvBuffer<double> lb, ub;
  EnvBuffer<char> type;
  EnvBuffer<int> status;   // basis position, or -1 at lower, -2 at upper, -3 elsewhere
  EnvBuffer<int> code;     // -2 continuous or used, -1 integer and free, r or -3-r: eliminated by row r
  EnvBuffer<double> subst_coef;  // the eliminated column's coefficient in its row
  EnvBuffer<int> rank;     // per row
  // Candidates.
  EnvBuffer<int> cand;
  EnvBuffer<double> score;
  // The tableau row: dense values, an in-use flag and the list of entries in use.
  EnvBuffer<Real> acc;
  EnvBuffer<char> used;
  EnvBuffer<int> list;
  int list_count = 0;
  EnvBuffer<Real> y;
  // The stored entries of a row and the cut.
  EnvBuffer<int> sind;
  EnvBuffer<Real> sval;
  EnvBuffer<double> cut_dense;
  EnvBuffer<char> cut_used;
  EnvBuffer<int> cut_list;
  EnvBuffer<int> out_ind;
  EnvBuffer<double> out_val;
  // Scratch of the set-up.
  EnvBuffer<std::int64_t> cbeg;
  EnvBuffer<int> clen, cind, vb, cb, head, pos;
  EnvBuffer<double> cval;

  void touch(int k, Real v) {
    if (!used[static_cast<std::size_t>(k)]) {
      used[static_cast<std::size_t>(k)] = 1;
      acc[static_cast<std::size_t>(k)] = 0;
      list[static_cast<std::size_t>(list_count++)] = k;
    }
    acc[static_cast<std::size_t>(k)] += v;
  }
  void clear_row() {
    for (int t = 0; t < list_count; ++t) used[static_cast<std::size_t>(list[static_cast<std::size_t>(t)])] = 0;
    list_count = 0;
  }
};

template <class Real>
bool alloc_all(GomoryData<Real>& g, std::size_t nnz, int frac_count) {
  SolverEnv* env = g.env;
  const auto n = static_cast<std::size_t>(g.n), m = static_cast<std::size_t>(g.m), nm = n + m;
  return g.rbeg.alloc_zeroed(env, m + 1) && g.rind.alloc_zeroed(env, nnz + 1) && g.rval.alloc_zeroed(env, nnz + 1) &&
         g.rhs.alloc_zeroed(env, m + 1) && g.lb.alloc_zeroed(env, nm) && g.ub.alloc_zeroed(env, nm) &&
         g.type.alloc_zeroed(env, nm) && g.status.alloc_zeroed(env, nm) && g.code.alloc_zeroed(env, nm) &&
         g.subst_coef.alloc_zeroed(env, nm) && g.rank.alloc_zeroed(env, m + 1) &&
         g.cand.alloc_zeroed(env, static_cast<std::size_t>(frac_count) + 1) &&
         g.score.alloc_zeroed(env, static_cast<std::size_t>(frac_count) + 1) && g.acc.alloc_zeroed(env, nm) &&
         g.used.alloc_zeroed(env, nm) && g.list.alloc_zeroed(env, nm) && g.y.alloc_zeroed(env, m + 1) &&
         g.sind.alloc_zeroed(env, nm + 1) && g.sval.alloc_zeroed(env, nm + 1) && g.cut_dense.alloc_zeroed(env, nm) &&
         g.cut_used.alloc_zeroed(env, nm) && g.cut_list.alloc_zeroed(env, nm) && g.out_ind.alloc_zeroed(env, nm + 1) &&
         g.out_val.alloc_zeroed(env, nm + 1) && g.cbeg.alloc_zeroed(env, n + 1) && g.clen.alloc_zeroed(env, n + 1) &&
         g.cind.alloc_zeroed(env, nnz + 1) && g.cval.alloc_zeroed(env, nnz + 1) && g.vb.alloc_zeroed(env, n + 1) &&
         g.cb.alloc_zeroed(env, m + 1) && g.head.alloc_zeroed(env, m + 1) && g.pos.alloc_zeroed(env, nm);
}

// The row-wise copy of the relaxation's matrix in the caller's terms (unscaled), tiny
// coefficients dropped.
template <class Real>
void build_rows(GomoryData<Real>& g, const ModelData* d, double zero) {
  const int n = g.n, m = g.m;
  attrget_columns(d, g.cbeg.data(), g.clen.data(), g.cind.data(), g.cval.data());
  std::int64_t* rb = g.rbeg.data();
  std::fill(rb, rb + m + 1, 0);
  for (int j = 0; j < n; ++j)
    for (std::int64_t e = g.cbeg[j]; e < g.cbeg[j] + g.clen[j]; ++e)
      if (std::fabs(g.cval[static_cast<std::size_t>(e)]) > zero) ++rb[g.cind[static_cast<std::size_t>(e)] + 1];
  for (int i = 0; i < m; ++i) rb[i + 1] += rb[i];
  // Fill, using the row starts as cursors, then shift them back.
  for (int j = 0; j < n; ++j)
    for (std::int64_t e = g.cbeg[j]; e < g.cbeg[j] + g.clen[j]; ++e) {
      const double a = g.cval[static_cast<std::size_t>(e)];
      if (std::fabs(a) <= zero) continue;
      const int i = g.cind[static_cast<std::size_t>(e)];
      const std::int64_t p = rb[i]++;
      g.rind[static_cast<std::size_t>(p)] = j;
      g.rval[static_cast<std::size_t>(p)] = a;
    }
  for (int i = m; i > 0; --i) rb[i] = rb[i - 1];
  rb[0] = 0;
}

// Whether the row's coefficients are integral on integer columns with an integral
// right-hand side (within the rounding allowance); cols_integral: every column must be
// integer-typed.
template <class Real>
bool row_integral(const GomoryData<Real>& g, int i, const double* glb, const double* gub) {
  if (!integral(g.rhs[static_cast<std::size_t>(i)])) return false;
  double slop = round_err(g.rhs[static_cast<std::size_t>(i)]);
  for (std::int64_t e = g.rbeg[i]; e < g.rbeg[i + 1]; ++e) {
    const int k = g.rind[static_cast<std::size_t>(e)];
    const double a = g.rval[static_cast<std::size_t>(e)];
    if (g.type[static_cast<std::size_t>(k)] == 'C' || !integral(a)) return false;
    const double err = round_err(a);
    if (err > 0) {
      const double range = gub[k] - glb[k];
      if (!(range < 1e30)) return false;
      slop += err * range;
    }
  }
  return slop < kIntegralRowSlop;
}

// Propagates x_j + sum over the stored entries of g x = b against the global bounds,
// both sides, tightening the nonbasic columns only (slack positions carry their row
// sense's bounds; x_j's bound is what the cut of the same row states). A tableau row is exact only up to rounding, so every derived bound is
// relaxed by a margin scaled by the row's terms, and integer bounds are rounded only
// past it. Returns the number of bounds tightened, or -1 when the domain is empty.
template <class Real>
int propagate_tableau_row(MipState* s, const GomoryData<Real>& g, int j, int ns, Real b_real, const double* glb,
                          const double* gub, double* work, GomoryTrace* tr) {
  const int n = g.n;
  const double b = static_cast<double>(b_real);
  auto lo = [&](int k) { return k < n ? glb[k] : g.lb[static_cast<std::size_t>(k)]; };
  auto up = [&](int k) { return k < n ? gub[k] : g.ub[static_cast<std::size_t>(k)]; };
  auto coef = [&](int q) { return q < ns ? static_cast<double>(g.sval[q]) : 1.0; };
  auto pos = [&](int q) { return q < ns ? g.sind[q] : j; };
  const int len = ns + 1;
  double scale = std::fabs(b);
  for (int q = 0; q < len; ++q) {
    const double a = std::fabs(coef(q));
    const double l = lo(pos(q)), u = up(pos(q));
    scale += a * std::max(std::fabs(l) < 1e30 ? std::fabs(l) : 0.0, std::fabs(u) < 1e30 ? std::fabs(u) : 0.0);
  }
  // Entries the extraction dropped as tiny still move within their ranges.
  double dropped = 0;
  for (int q = 0; q < g.list_count; ++q) {
    const int k = g.list[q];
    const double gk = std::fabs(static_cast<double>(g.acc[k]));
    if (k == j || gk == 0.0 || gk >= kAtBound) continue;
    const double range = up(k) - lo(k);
    if (!(range < 1e30)) return 0;
    dropped += gk * range;
  }
  const double margin = 1e-9 * (1.0 + scale) + dropped;
  int tightened = 0;
  for (int side = 0; side < 2; ++side) {
    // side 0 reads the row as <= b, side 1 as >= b (negated).
    const double sg = side == 0 ? 1.0 : -1.0;
    double minact = 0;
    int inf_count = 0, inf_at = -1;
    for (int q = 0; q < len; ++q) {
      const double a = sg * coef(q);
      const double bd = a > 0 ? lo(pos(q)) : up(pos(q));
      if (std::fabs(bd) >= 1e30) {
        ++inf_count;
        inf_at = q;
      } else {
        minact += a * bd;
      }
    }
    *work += 2.0 * len;
    if (inf_count > 1) continue;
    for (int q = 0; q < len; ++q) {
      if (inf_count == 1 && q != inf_at) continue;
      const int k = pos(q);
      // The row's own basic column is left to the cut the row gives, which rounds it.
      if (k >= n || k == j) continue;
      const double a = sg * coef(q);
      if (std::fabs(a) < 1e-9) continue;
      const double own = inf_count == 1 ? 0.0 : a * (a > 0 ? lo(k) : up(k));
      const double rest = minact - own;
      double v = (sg * b - rest) / a;
      const double slack = margin / std::fabs(a);
      const bool integer = s->col_types[k] != 'C';
      char sense;
      if (a > 0) {
        sense = '<';
        v += slack;
        if (integer) v = std::floor(v + 1e-6);
        if (!(v < gub[k] - 1e-6)) continue;
      } else {
        sense = '>';
        v -= slack;
        if (integer) v = std::ceil(v - 1e-6);
        if (!(v > glb[k] + 1e-6)) continue;
      }
      ++tightened;
      ++tr->propagated;
      if (boundset_tighten_bound(s, k, sense, work, v)) return -1;
    }
  }
  if (tightened > 0 && boundset_propagate(s, work)) return -1;
  return tightened;
}

}  // namespace

template <class Real>
int gomory_generate(MipNode* node, Relaxation* rel, const double* x, int frac_count, const int* frac, int max_rank,
                    int use_cutoff, int* cand_count, int* cand_out, int* cut_count, double* work, GomoryTrace* trace) {
  GomoryTrace scratch{};
  GomoryTrace& tr = trace ? *trace : scratch;
  tr = GomoryTrace{};
  if (cand_count) *cand_count = 0;
  int own_count = 0, own_cuts = 0;
  if (!cand_count) cand_count = &own_count;
  if (!cut_count) cut_count = &own_cuts;
  // Only with a relaxation, a point and fractional columns.
  if (!node || !rel || !rel->model || !x || frac_count <= 0 || !frac) return 0;
  MipState* s = node->owner;
  SolverModel* lp = rel->model;
  const ModelData* d = lp->Data;
  SimplexWork* w = work_model_simplex(lp);
  // Only with a simplex work area holding an optimal basis of a linear objective.
  if (!w || !d || lp->Status != kLpOptimal || misc_model_is_qp(lp)) return 0;
  // Only from a factor without updates: the rows of the basis inverse are read through it.
  if (sopt_factor_update_count(w) != 0) return 0;
  const int n = d->NumVars, m = d->NumConstrs, m0 = s->model->Data->NumConstrs;
  if (m < 1 || n < 3 || n != s->model->Data->NumVars || m < m0 || w->Rows != m || w->Cols != n) return 0;
  SolverEnv* env = s->model->Env;
  const double zero = param_dbl<kRowZero>(env);
  const int focus = param_int<kRowNumericFocus>(env);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;

  GomoryData<Real> g(env);
  g.n = n;
  g.m = m;
  g.m0 = m0;
  const std::int64_t nnz = n > 0 ? d->ColStart[n - 1] + d->ColLen[n - 1] : 0;
  if (!alloc_all(g, static_cast<std::size_t>(nnz), frac_count)) return 10001;
  build_rows(g, d, zero);
  attrget_rhs(lp, 0, m, nullptr, g.rhs.data());

  // Bounds of the extended columns; the relaxation's must contain the global domain.
  attrget_lb(lp, 0, n, nullptr, g.lb.data());
  attrget_ub(lp, 0, n, nullptr, g.ub.data());
  for (int j = 0; j < n; ++j) {
    if (g.lb[j] > glb[j] + kAtBound * (1 + std::fabs(glb[j])) || g.ub[j] < gub[j] - kAtBound * (1 + std::fabs(gub[j])))
      return 0;
  }
  for (int i = 0; i < m; ++i) {
    const char sense = d->Sense[i];
    g.lb[static_cast<std::size_t>(n + i)] = sense == '>' ? -1e30 : 0.0;
    g.ub[static_cast<std::size_t>(n + i)] = sense == '<' ? 1e30 : 0.0;
  }

  // Types: the state's for the columns and model slacks; a cut row's slack is integer
  // when the row is integral.
  for (int j = 0; j < n + m0; ++j) g.type[static_cast<std::size_t>(j)] = s->col_types[j] == 'C' ? 'C' : 'I';
  for (int i = m0; i < m; ++i) g.type[static_cast<std::size_t>(n + i)] = row_integral(g, i, glb, gub) ? 'I' : 'C';

  // Statuses from the basis; a point whose nonbasic columns are off their bounds is not
  // this basis's point.
  if (lpsol_get_basis(lp, g.vb.data(), g.cb.data()) != 0 || soptadv_basis_head(lp, g.head.data()) != 0) return 0;
  std::fill(g.pos.data(), g.pos.data() + n + m, -1);
  for (int p = 0; p < m; ++p) {
    const int v = g.head[p];
    if (v < 0 || v >= n + m) return 0;
    g.pos[v] = p;
  }
  for (int k = 0; k < n + m; ++k) {
    const double v = x[k], l = g.lb[k], u = g.ub[k];
    const bool basic = k < n ? g.vb[k] == 0 : g.cb[k - n] == 0;
    int st;
    if (basic) {
      if (g.pos[k] < 0) return 0;
      st = g.pos[k];
      if (std::fabs(v - l) <= kAtBound) st = -1;
      else if (std::fabs(v - u) <= kAtBound) st = -2;
    } else if (k < n) {
      st = g.vb[k] == -1 ? -1 : (g.vb[k] == -2 ? -2 : -3);
    } else {
      st = std::fabs(v - l) <= kPointMismatch * (1 + std::fabs(l)) ? -1
           : std::fabs(v - u) <= kPointMismatch * (1 + std::fabs(u)) ? -2 : -3;
    }
    if ((st == -1 && std::fabs(v - l) > kPointMismatch * (1 + std::fabs(l))) ||
        (st == -2 && std::fabs(v - u) > kPointMismatch * (1 + std::fabs(u))))
      return 0;
    g.status[k] = st;
  }

  // Substitution rows: a model row (an equation, or with a nonbasic integer slack) whose
  // integral entries all lie on free integer columns at a bound may eliminate its one
  // column whose move away from its bound the row alone would have to absorb.
  for (int k = 0; k < n + m; ++k) g.code[k] = g.type[k] == 'C' ? -2 : -1;
  for (int i = 0; i < m0; ++i) {
    const bool eq = g.ub[static_cast<std::size_t>(n + i)] - g.lb[static_cast<std::size_t>(n + i)] < kAtBound;
    if (!eq && !(g.type[static_cast<std::size_t>(n + i)] != 'C' && g.status[static_cast<std::size_t>(n + i)] < 0))
      continue;
    const std::int64_t b = g.rbeg[i], e = g.rbeg[i + 1];
    if (e == b) continue;
    const double sg = d->Sense[i] == '>' ? -1.0 : 1.0;
    bool ok = true;
    double slop = 0;
    int count_a = 0, count_b = 0, col_a = -1, col_b = -1;
    for (std::int64_t q = b; q < e && ok; ++q) {
      const int k = g.rind[static_cast<std::size_t>(q)];
      const double a = g.rval[static_cast<std::size_t>(q)];
      const int st = g.status[k];
      if (!integral(a) || g.code[k] != -1 || (st != -1 && st != -2)) {
        ok = false;
        break;
      }
      if (round_err(a) > 0) {
        const double range = g.ub[k] - g.lb[k];
        if (!(range < 1e30)) ok = false;
        slop += round_err(a) * range;
      }
      const double sa = sg * a;
      if ((sa > 0 && st == -1) || (sa <= 0 && st == -2)) {
        ++count_a;
        col_a = static_cast<int>(q);
      } else {
        ++count_b;
        col_b = static_cast<int>(q);
      }
    }
    if (!ok || slop >= kIntegralRowSlop) continue;
    auto unit = [&](int q) { return std::fabs(std::fabs(g.rval[static_cast<std::size_t>(q)]) - 1.0) <= kAtBound; };
    const bool yield_a = eq && count_a == 1 && unit(col_a);
    const bool yield_b = count_b == 1 && unit(col_b);
    if (!yield_a && !yield_b) continue;
    for (std::int64_t q = b; q < e; ++q) g.code[g.rind[static_cast<std::size_t>(q)]] = -2;
    const int q = yield_a ? col_a : col_b;
    const int c = g.rind[static_cast<std::size_t>(q)];
    const double a = g.rval[static_cast<std::size_t>(q)];
    g.code[c] = a > 0 ? i : -3 - i;
    g.subst_coef[c] = a;
  }

  // Cutoff.
  // Bounds are fixed only by a cutoff the caller lets us use: without one, an estimate
  // that finds a branch infeasible fixes nothing either (the row may still give a cut).
  const double cut_value = tree_cutoff_value(s);
  const bool have_cutoff = use_cutoff && cut_value < kNoCutoff;
  const double cutoff = have_cutoff ? cut_value : kNoCutoff;

  // Candidates: basic, well inside their bounds, fractional.
  int nc = 0;
  for (int t = 0; t < frac_count; ++t) {
    const int j = frac[t];
    if (j < 0 || j >= n || g.status[j] < 0) continue;
    const double v = x[j];
    const double f = v - std::floor(v);
    if (v < g.lb[j] + kCandMargin || v > g.ub[j] - kCandMargin || v < -kCandMaxValue || v > kCandMaxValue) continue;
    if (f < kCandMargin || f > 1.0 - kCandMargin) continue;
    g.cand[nc] = j;
    g.score[nc] = 0.0;
    ++nc;
  }
  tr.candidates = nc;

  // Order and cutoff fixing. The dual estimate that would rank very long lists (and
  // lists without an objective) is not built: those keep their order, equal scores.
  const bool no_objective = s->obj_step == kNoObjective;
  if (!no_objective) {
    const int limit = std::min(nc, kMaxEstimated);
    const double z = node->lp_obj;
    int kept = 0;
    bool tightened = false;
    for (int t = 0; t < limit; ++t) {
      const int j = g.cand[t];
      const double v = x[j];
      double down = 0, up = 0;
      (void)soptadv_tableau_row(lp, j, &down, &up, work, std::floor(v), std::floor(v) + 1);
      ++tr.estimated;
      bool fixed = false;
      if (have_cutoff && cutoff < z + down) {
        ++tr.fixed;
        // An empty domain ends the call: the search sees it in the state.
        if (boundset_tighten_bound(s, j, '>', work, std::floor(v) + 1) != 0) return 0;
        fixed = true;
      }
      if (have_cutoff && cutoff < z + up) {
        ++tr.fixed;
        if (boundset_tighten_bound(s, j, '<', work, std::floor(v)) != 0) return 0;
        fixed = true;
      }
      if (fixed) {
        tightened = true;
        continue;
      }
      g.cand[kept] = j;
      g.score[kept] = (down + kScoreFloor) * (up + kScoreFloor);
      ++kept;
    }
    nc = kept;
    if (tightened) (void)boundset_propagate(s, work);
    sort_by_score(nc, g.cand.data(), g.score.data());
  }

  // Row ranks: model rows 0, cut rows their cut's (at least 1), and rows that touch huge
  // numbers the maximum.
  const CutPool* pool = s->cuts;
  for (int i = 0; i < m; ++i) {
    int r = 0;
    if (i < m0) {
      for (std::int64_t q = g.rbeg[i]; q < g.rbeg[i + 1]; ++q)
        if (std::fabs(g.rval[static_cast<std::size_t>(q)]) >= kHugeEntry) r = max_rank;
    } else {
      const int k = i - m0;
      r = pool && k < pool->active.count ? std::max(pool->active.records[k]->level, 1) : max_rank;
    }
    for (std::int64_t q = g.rbeg[i]; q < g.rbeg[i + 1] && r < max_rank; ++q)
      if (std::fabs(x[g.rind[static_cast<std::size_t>(q)]]) >= kHugeEntry) r = max_rank;
    if (std::fabs(x[n + i]) >= kHugeEntry) r = max_rank;
    g.rank[i] = r;
  }

  // Tableau rows.
  SparseVector<Real> yv{-1, nullptr, g.y.data()};
  const int rows = std::min(nc, kMaxRows);
  for (int t = 0; t < rows; ++t) {
    const int j = g.cand[t];
    const int remembered = *cand_count;
    if (cand_out) cand_out[(*cand_count)++] = j;

    // The row of the basis inverse and its rank.
    if (int rc = sopt_dispatch_binvi<Real>(lp, g.status[j], yv, work); rc != 0) return rc;
    ++tr.rows;
    int rank = -1;
    Real small = 0, large = 0;
    for (int i = 0; i < m; ++i) {
      const Real a = real_abs(g.y[i]);
      if (!(a > Real(zero))) continue;
      rank = std::max(rank, g.rank[i]);
      if (large == Real(0) || a < small) small = a;
      if (a > large) large = a;
    }
    if (rank < 0) continue;  // an empty row
    ++rank;
    if (rank > max_rank) {
      ++tr.over_rank;
      continue;
    }
    if (rank == 1 && cand_out) *cand_count = remembered;

    // y' [A I], then the substitution rows cancel their eliminated columns.
    g.clear_row();
    for (int i = 0; i < m; ++i) {
      const Real yi = g.y[i];
      if (!(real_abs(yi) > Real(zero))) continue;
      for (std::int64_t q = g.rbeg[i]; q < g.rbeg[i + 1]; ++q)
        g.touch(g.rind[static_cast<std::size_t>(q)], yi * Real(g.rval[static_cast<std::size_t>(q)]));
      g.touch(n + i, yi);
    }
    const int first_count = g.list_count;
    for (int q = 0; q < first_count; ++q) {
      const int c = g.list[q];
      if (c >= n) continue;
      const int code = g.code[c];
      if (code == -1 || code == -2) continue;
      const Real tc = g.acc[c];
      if (!(real_abs(tc) >= Real(kSubstShare * zero))) continue;
      const int r = code >= 0 ? code : -3 - code;
      const Real f = -tc / Real(g.subst_coef[c]);
      for (std::int64_t e = g.rbeg[r]; e < g.rbeg[r + 1]; ++e)
        g.touch(g.rind[static_cast<std::size_t>(e)], f * Real(g.rval[static_cast<std::size_t>(e)]));
      g.touch(n + r, f);
      g.acc[c] = 0;
      const Real af = real_abs(f);
      if (af < small) small = af;
      if (af > large) large = af;
    }

    // Multiplier checks.
    if (!(large > Real(zero)) || (focus >= 1 && large * Real(1e-13) > small) ||
        (focus >= 2 && large * Real(1e-10) > small) || (focus >= 3 && large * Real(1e-7) > small)) {
      ++tr.numerics;
      continue;
    }

    // Extraction: the nonbasic entries at their bounds, and b with x_j + sum g x = b.
    int ns = 0;
    Real b = Real(x[j]);
    bool discard = false, seen_j = false;
    for (int q = 0; q < g.list_count && !discard; ++q) {
      const int k = g.list[q];
      const Real gk = g.acc[k];
      if (g.ub[k] - g.lb[k] < kAtBound || real_abs(gk) < Real(kAtBound)) continue;
      const int st = g.status[k];
      if (st >= 0) {
        if (k == j && real_abs(gk - Real(1)) <= Real(kAtBound)) {
          seen_j = true;
          continue;
        }
        discard = true;
      } else if (st == -3) {
        discard = true;
      } else {
        g.sind[ns] = k;
        g.sval[ns] = gk;
        ++ns;
        b += gk * Real(st == -1 ? g.lb[k] : g.ub[k]);
      }
    }
    if (discard || !seen_j) {
      ++tr.numerics;
      continue;
    }

    // Propagation (double build): a row of rank 1 combines model rows only, so
    // x_j + sum g x = b holds for every feasible point and bounds the columns globally.
    if constexpr (std::is_same_v<Real, double>) {
      // Once the domain is proven empty the search sees it in the state; the rows
      // still give their cuts.
      if (rank == 1 && !(small * Real(kMultSpread) < large) && !boundset_is_infeasible(s->domain))
        (void)propagate_tableau_row(s, g, j, ns, b, glb, gub, work, &tr);
    }

    // Split: integer entries (integer type at an integral bound) first; norms of the
    // continuous t-values by sign.
    Real P = 0, N = 0;
    int ni = 0;
    auto is_int = [&](int k) {
      if (g.type[k] == 'C') return false;
      const double bd = g.status[k] == -1 ? g.lb[k] : g.ub[k];
      return round_err(bd) < kIntEps;
    };
    for (int q = 0; q < ns; ++q) {
      const int k = g.sind[q];
      if (is_int(k)) {
        std::swap(g.sind[q], g.sind[ni]);
        std::swap(g.sval[q], g.sval[ni]);
        ++ni;
      }
    }
    auto tval = [&](int q) { return g.status[g.sind[q]] == -1 ? g.sval[q] : -g.sval[q]; };
    for (int q = ni; q < ns; ++q) {
      const Real tv = tval(q);
      if (tv > 0) P += tv * tv;
      else N += tv * tv;
    }
    P = root_of(P);
    N = root_of(N);
    if (P < Real(kAtBound)) P = 0;
    if (N < Real(kAtBound)) N = 0;

    // Multiplier search: the multiple of the row and the rule with the best efficacy.
    const Real v = Real(x[j]);
    Real best = 0, fstar = 0;
    int qstar = 0, variant = -1;
    for (int k = 1; k <= kMaxMultiplier; ++k) {
      const Real kv = Real(k) * v;
      const Real f = kv - real_floor(kv);
      if (f < Real(kMinFraction) || Real(1) - f < Real(kMinFraction)) continue;
      const Real c = (Real(k) * P / f) * (Real(k) * P / f) + (Real(k) * N / (Real(1) - f)) * (Real(k) * N / (Real(1) - f));
      if (c > Real(kMaxNormSquare) || root_of(c) * best > Real(1.0 / kBetter)) continue;
      Real S0 = c, S1 = Real(1e100), S2 = Real(1e100);
      const bool form1 = N == Real(0) && f > Real(kStrongFraction) && f < Real(1 - kStrongFraction);
      const bool form2 = P == Real(0) && Real(1) - f > Real(kStrongFraction) && Real(1) - f < Real(1 - kStrongFraction);
      if (form1) S1 = c;
      if (form2) S2 = c;
      for (int q = 0; q < ni; ++q) {
        const Real a = Real(k) * tval(q);
        const Real c0 = gomory_coef_gmi<Real>(a, f);
        S0 += c0 * c0;
        if (form1) {
          const Real c1 = gomory_coef_strong<Real>(a, f);
          S1 += c1 * c1;
        }
        if (form2) {
          const Real c2 = gomory_coef_strong<Real>(-a, Real(1) - f);
          S2 += c2 * c2;
        }
      }
      const Real e0 = Real(1) / root_of(S0 + Real(1e-10));
      if (e0 > Real(kBetter) * best && e0 > Real(kMinEfficacy)) {
        qstar = k;
        fstar = f;
        variant = 0;
        best = e0;
        if (e0 > Real(kStopEfficacy)) break;
      }
      if (N == Real(0)) {
        const Real e1 = Real(1) / root_of(S1 + Real(1e-10));
        if (e1 > Real(kBetter) * best && e1 > Real(kMinEfficacy)) {
          qstar = k;
          fstar = f;
          variant = 1;
          best = e1;
          if (e1 > Real(kStopEfficacy)) break;
        }
      }
      if (P == Real(0)) {
        const Real e2 = Real(1) / root_of(S2 + Real(1e-10));
        if (e2 > Real(kBetter) * best && e2 > Real(kMinEfficacy)) {
          qstar = -k;
          fstar = Real(1) - f;
          variant = 1;
          best = e2;
          if (e2 > Real(kStopEfficacy)) break;
        }
      }
    }
    if (variant < 0) continue;

    // The cut sum pi y >= 1 over the shifted columns y (x - lb, or ub - x), written in the
    // original columns as a '<' row: -sum coef x <= -(1 + sum coef bound).
    for (int q = 0; q < ns; ++q) {
      const int k = g.sind[q];
      const Real a = Real(qstar) * tval(q);
      Real pi;
      if (q >= ni) pi = a > 0 ? a / fstar : -a / (Real(1) - fstar);
      else pi = variant == 0 ? gomory_coef_gmi<Real>(a, fstar) : gomory_coef_strong<Real>(a, fstar);
      g.sval[q] = g.status[k] == -1 ? pi : -pi;
    }
    double rhs = 1.0;
    int nl = 0;
    for (int q = 0; q < ns; ++q) {
      const int k = g.sind[q];
      const double coef = static_cast<double>(g.sval[q]);
      if (coef == 0.0) continue;
      rhs += coef * (g.status[k] == -1 ? g.lb[k] : g.ub[k]);
      if (!g.cut_used[k]) {
        g.cut_used[k] = 1;
        g.cut_dense[k] = 0;
        g.cut_list[nl++] = k;
      }
      g.cut_dense[k] -= coef;  // the '<' form
    }
    rhs = -rhs;
    // The slacks out: s_i = rhs_i - a_i x.
    bool cut_row_used = false;
    const int nl0 = nl;
    for (int q = 0; q < nl0; ++q) {
      const int k = g.cut_list[q];
      if (k < n) continue;
      const double c = g.cut_dense[k];
      g.cut_dense[k] = 0;
      if (c == 0.0) continue;
      const int i = k - n;
      if (std::fabs(c) <= kTinySlack && cut_move_term_to_rhs(c, g.lb[k], g.ub[k], &rhs)) continue;
      if (i >= m0) cut_row_used = true;
      rhs -= c * g.rhs[i];
      for (std::int64_t e = g.rbeg[i]; e < g.rbeg[i + 1]; ++e) {
        const int col = g.rind[static_cast<std::size_t>(e)];
        if (!g.cut_used[col]) {
          g.cut_used[col] = 1;
          g.cut_dense[col] = 0;
          g.cut_list[nl++] = col;
        }
        g.cut_dense[col] -= c * g.rval[static_cast<std::size_t>(e)];
      }
    }
    // Gather the columns; tiny coefficients go into the right-hand side at the bound
    // that keeps the cut valid.
    int len = 0;
    bool lost = false;
    double cmin = 0, cmax = 0;
    for (int q = 0; q < nl; ++q) {
      const int k = g.cut_list[q];
      const double c = g.cut_dense[k];
      g.cut_used[k] = 0;
      g.cut_dense[k] = 0;
      if (k >= n || c == 0.0) continue;
      if (std::fabs(c) <= kTinyCoef) {
        if (!cut_move_term_to_rhs(c, g.lb[k], g.ub[k], &rhs)) lost = true;
        continue;
      }
      g.out_ind[len] = k;
      g.out_val[len] = c;
      ++len;
      const double ac = std::fabs(c);
      if (cmin == 0 || ac < cmin) cmin = ac;
      cmax = std::max(cmax, ac);
    }
    if (lost || len == 0) continue;
    // Acceptance.
    if (cmax > (cut_row_used ? kMaxSpreadCutRow : kMaxSpread) * cmin) {
      ++tr.wide_range;
      continue;
    }
    if (small * Real(kMultSpread) < large) rhs += kRhsRelax;
    // Columns ascending.
    for (int a = 1; a < len; ++a) {
      const int ki = g.out_ind[a];
      const double kv = g.out_val[a];
      int p = a;
      for (; p > 0 && g.out_ind[p - 1] > ki; --p) {
        g.out_ind[p] = g.out_ind[p - 1];
        g.out_val[p] = g.out_val[p - 1];
      }
      g.out_ind[p] = ki;
      g.out_val[p] = kv;
    }
    if (!cut_row_violation(len, g.out_ind.data(), g.out_val.data(), '<', glb, gub, x, rhs, 0.0, kTermTol)) continue;
    if (int rc = sideeffect_add_cut(node, len, g.out_ind.data(), g.out_val.data(), '<', kGomoryType, rank, work, rhs,
                                    1.0);
        rc != 0)
      return rc;
    ++*cut_count;
    ++tr.cuts;
    if (cand_out) *cand_count = remembered;
  }
  return 0;
}

int gomory_separate(MipNode* node, Relaxation* rel, const double* x, int frac_count, const int* frac, int max_rank,
                    int use_cutoff, int* cand_count, int* cand, int* cut_count, double* work) {
  if (cand_count) *cand_count = 0;
  if (!rel || !rel->model || !rel->model->Simplex) return 0;
  // The branching estimate keeps its breakpoints in a tracked vector, which reports
  // exhaustion by throwing.
  try {
    if (work_model_simplex(rel->model)->Precision == 1)
      return gomory_generate<Quad>(node, rel, x, frac_count, frac, max_rank, use_cutoff, cand_count, cand, cut_count,
                                   work, nullptr);
    return gomory_generate<double>(node, rel, x, frac_count, frac, max_rank, use_cutoff, cand_count, cand, cut_count,
                                   work, nullptr);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

template int gomory_generate<double>(MipNode*, Relaxation*, const double*, int, const int*, int, int, int*, int*, int*,
                                     double*, GomoryTrace*);
template int gomory_generate<Quad>(MipNode*, Relaxation*, const double*, int, const int*, int, int, int*, int*, int*,
                                   double*, GomoryTrace*);
template double gomory_coef_gmi<double>(double, double);
template Quad gomory_coef_gmi<Quad>(Quad, Quad);
template double gomory_coef_strong<double>(double, double);
template Quad gomory_coef_strong<Quad>(Quad, Quad);
