// Integer equality rows of the main presolve. For a row sum a_j x_j = b over integer
// columns (at most one continuous column), in this order:
//   fixed entries out    entries of fixed columns move into the right-hand side (a
//                        column with crossed bounds is not fixed and stays);
//   lattice column       a single continuous column is forced onto the lattice g / |a_c|
//                        and becomes integer (x_c = g' x');
//   divisor              the row is divided by the divisor of its coefficients; a
//                        right-hand side off the lattice proves the model infeasible;
//   classes              columns sharing a coefficient magnitude form one class variable;
//                        with the magnitudes made coprime integers, a single-column class
//                        whose coefficient is coprime to the others' divisor G lies in one
//                        residue class modulo G (x = r + G x'); otherwise rows of two to
//                        four classes get their bounds tightened from the lattice values
//                        the other classes can take;
//   smallest entry       the same residue argument on the entry of smallest magnitude.
// Every substitution pushes a type-9 record; nothing here loses an integer solution.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "presolve/intmath.h"
#include "presolve/lpprep.h"
#include "presolve/prepcoeff.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;

// A column of a smaller (non-negative) range counts as fixed and leaves its row.
constexpr double kFixedRange = 1e-13;
// Class rules: magnitudes in [kClassMinMag, kClassMaxMag], bounds finite below kClassInf,
// two magnitudes one class when within kClassMagTol of the larger.
constexpr double kClassMinMag = 0.001;
constexpr double kClassMaxMag = 2e9;
constexpr double kClassInf = 1e30;
constexpr double kClassMagTol = 1.6e-9;
// Class bounds and activity sums past these make integer arithmetic unsafe.
constexpr double kClassBoundLimit = 1e9;
constexpr double kClassSumLimit = 2e9;
// A continuous column is moved to a lattice only with a coefficient in this range and a
// lattice step g' in [1e-8, 1e8] that keeps its bounds below 1e8 steps.
constexpr double kLatticeMinCoef = 0.01;
constexpr double kLatticeMaxCoef = 100;
constexpr double kLatticeStepMin = 1e-8;
constexpr double kLatticeStepMax = 1e8;
// Residue moduli and right-hand sides must stay well inside int range.
constexpr double kResidueLimit = 1e8;
constexpr double kResidueMaxModulus = 99999999;
// Integrality of exact rational results.
constexpr double kExact = 1e-10;
// The two-class search gives up (answering the nearest lattice multiple, which is
// weaker) beyond this many enumerated values.
constexpr std::int64_t kPairSearchLimit = 100000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

using Wide = __int128;

Wide wide_floor_div(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
Wide wide_ceil_div(Wide a, Wide b) { return -wide_floor_div(-a, b); }

// Bezout coefficients: p *u + q *w = gcd(p, q) for p, q > 0.
std::int64_t bezout(std::int64_t p, std::int64_t q, std::int64_t* u, std::int64_t* w) {
  std::int64_t r0 = p, r1 = q, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const std::int64_t k = r0 / r1;
    std::int64_t tmp = r0 - k * r1;
    r0 = r1, r1 = tmp;
    tmp = s0 - k * s1;
    s0 = s1, s1 = tmp;
    tmp = t0 - k * t1;
    t0 = t1, t1 = tmp;
  }
  *u = s0;
  *w = t0;
  return r0;
}

// Whether p a + q b = T (T a multiple of g) has integers a in [la, ha], b in [lb, hb];
// with a = u T/g + (q/g) t and b = w T/g - (p/g) t this is one interval test on t.
bool pair_hits(std::int64_t p, std::int64_t q, std::int64_t g, std::int64_t u, std::int64_t w, std::int64_t la,
               std::int64_t ha, std::int64_t lb, std::int64_t hb, std::int64_t T) {
  const Wide k = T / g, a0 = Wide(u) * k, b0 = Wide(w) * k, qs = q / g, ps = p / g;
  const Wide lo = std::max(wide_ceil_div(la - a0, qs), wide_ceil_div(b0 - hb, ps));
  const Wide hi = std::min(wide_floor_div(ha - a0, qs), wide_floor_div(b0 - lb, ps));
  return lo <= hi;
}

// Smallest value >= v of p a + q b over integers a in [la, ha], b in [lb, hb] (p, q > 0,
// v a multiple of gcd(p, q)); false when none; *exact false when the search was cut short
// and *out is only a lower bound of the answer (v itself).
bool pair_smallest_at_least(std::int64_t p, std::int64_t q, std::int64_t la, std::int64_t ha, std::int64_t lb,
                            std::int64_t hb, std::int64_t v, std::int64_t* out) {
  if (la > ha || lb > hb || p * ha + q * hb < v) return false;
  if (p * la + q * lb >= v) {
    *out = p * la + q * lb;
    return true;
  }
  // Enumerate the column whose useful window is shorter; on the window the other column
  // takes the least value that reaches v. Values repeat with period q / g along a.
  const std::int64_t g = std::gcd(p, q);
  auto window = [&](std::int64_t pe, std::int64_t qe, std::int64_t le, std::int64_t he, std::int64_t lo,
                    std::int64_t ho, std::int64_t* start, std::int64_t* stop) {
    // first value where the other column fits below its upper bound, last needed value
    // where the other column reaches its lower bound
    *start = std::max(le, ceil_div(v - qe * ho, pe));
    *stop = std::min(he, ceil_div(v - qe * lo, pe));
    *stop = std::min(*stop, *start + qe / g);
    return *stop - *start + 1;
  };
  std::int64_t sa, ea, sb, eb;
  const std::int64_t na = window(p, q, la, ha, lb, hb, &sa, &ea);
  const std::int64_t nb = window(q, p, lb, hb, la, ha, &sb, &eb);
  const bool on_a = na <= nb;
  const std::int64_t pe = on_a ? p : q, qe = on_a ? q : p;
  const std::int64_t lo = on_a ? lb : la, ho = on_a ? hb : ha;
  const std::int64_t s = on_a ? sa : sb, e = on_a ? ea : eb, n = on_a ? na : nb;
  if (n > kPairSearchLimit) {
    *out = v;
    return true;
  }
  // The answer is mostly v or a few multiples of g above it: walk the multiples with one
  // interval test each while that is cheaper than the enumeration below.
  std::int64_t u = 0, wv = 0;
  bezout(p, q, &u, &wv);
  for (std::int64_t k = 0; k < n; ++k) {
    if (pair_hits(p, q, g, u, wv, la, ha, lb, hb, v + k * g)) {
      *out = v + k * g;
      return true;
    }
  }
  bool found = false;
  std::int64_t best = 0;
  for (std::int64_t x = s; x <= e; ++x) {
    const std::int64_t y = std::max(lo, ceil_div(v - pe * x, qe));
    if (y > ho) continue;
    const std::int64_t val = pe * x + qe * y;
    if (!found || val < best) best = val, found = true;
    if (best == v) break;
  }
  *out = best;
  return found;
}

double inf_bound(SolverEnv* env) { return param_dbl<param_row("QUOR_PAR_INFBOUND")>(env); }

// Changes the bounds of column j, keeping the activities of its rows.
void set_column_bounds(PresolveWork* w, int j, double l, double u, double inf) {
  prepred_update_activities(w, j, w->lb[j], w->ub[j], l, u, inf);
  w->lb[j] = l;
  w->ub[j] = u;
}

// Rows whose activities are recomputed after the loop, each once.
struct RecomputeList {
  PresolveWork* w;
  int count = 0;
  void add(int i) {
    if (w->dim.int_zero[i]) return;
    w->dim.int_zero[i] = 1;
    w->row_scratch[count++] = i;
  }
  void flush(SolverEnv* env) {
    if (count > 0) lpprep_recompute_row_activities(w, env, count, w->row_scratch);
    for (int k = 0; k < count; ++k) w->dim.int_zero[w->row_scratch[k]] = 0, w->row_scratch[k] = 0;
    count = 0;
  }
};

// Moves the single continuous column c of row i (coefficient ac) onto its lattice.
// 0, 3 or 10001; *moved 1 when done.
int lattice_column(PresolveWork* w, SolverEnv* env, int i, int c, double ac, int nint, int* moved) {
  *moved = 0;
  const double inf = inf_bound(env);
  const double ift = w->int_feas_tol;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  double* list = w->dim.dbl_a;
  if (std::fabs(w->rhs[i]) > kExact) list[nint++] = std::fabs(w->rhs[i]);
  const double g = misc_common_divisor(nint, list);
  if (g == 0 || g >= 1e100) return 0;
  const double step = g / std::fabs(ac);
  if (step < kLatticeStepMin || step > kLatticeStepMax || w->col_flags[c] != 0) return 0;
  const double lb = w->lb[c], ub = w->ub[c];
  if (!(lb <= -inf || lb >= -kLatticeStepMax * step) || !(ub >= inf || ub <= kLatticeStepMax * step)) return 0;
  if (int rc = preputil_push_affine_column(env, w, c, 0.0, step); rc != 0) return rc;
  prepmark_mark_rows_of_column(w->marks, w, c);
  prepmark_mark_column(w->marks, c);
  const double nl = lb <= -inf ? lb : std::ceil(lb / step - ift);
  const double nu = ub >= inf ? ub : std::floor(ub / step + ift);
  set_column_bounds(w, c, lb <= -inf ? lb : nl * step, ub >= inf ? ub : nu * step, inf);
  w->lb[c] = nl;
  w->ub[c] = nu;
  double work = 0;
  for (MatrixNode* n = w->col_head[c]; n; n = n->next_in_col) {
    if (n->col < 0) continue;
    n->value *= step;
    work += 2;
  }
  prepwork_add_work(w, work);
  w->obj[c] *= step;
  w->vtype[c] = 'I';
  if (nu + ft < nl) {
    w->bad_col = c;
    return kInfeasible;
  }
  *moved = 1;
  return 0;
}

// Adds column j with coefficient a to the class summary (or clears its usable flag).
void add_to_classes(EquationClasses* s, const PresolveWork* w, int j, double a) {
  if (!s->usable) return;
  const double lb = w->lb[j], ub = w->ub[j], mag = std::fabs(a);
  // A semi-continuous column's range is not an interval of values: it gets no class.
  if (lb <= -kClassInf || ub >= kClassInf || ub + s->tol < lb || w->vtype[j] == 'C' || mag < kClassMinMag ||
      mag > kClassMaxMag || (w->col_flags[j] & kColSemicont)) {
    s->usable = 0;
    return;
  }
  const int sign = a > 0 ? 1 : -1;
  int c = 0;
  while (c < s->n && std::fabs(s->mag[c] - mag) > kClassMagTol * std::max(s->mag[c], mag)) ++c;
  if (c == s->n) {
    if (c == EquationClasses::kMaxClasses) {
      s->usable = 0;
      return;
    }
    s->n = c + 1;
    s->mag[c] = mag;
    s->count[c] = 0;
    s->first_col[c] = j;
    s->first_sign[c] = sign;
    s->lo[c] = s->up[c] = 0;
  }
  ++s->count[c];
  s->lo[c] += sign > 0 ? lb : -ub;
  s->up[c] += sign > 0 ? ub : -lb;
}

// Makes the summary's magnitudes coprime integers and sorts the classes by decreasing
// magnitude. false when the class steps must be skipped; *infeasible 1 when the
// right-hand side is off the lattice.
bool normalise_classes(EquationClasses* s, int* infeasible) {
  *infeasible = 0;
  const double G = misc_common_divisor(s->n, s->mag);
  if (G < kClassMinMag || G >= 1e100) return false;
  const double b = s->rhs / G;
  const double off = std::fabs(b - std::round(b));
  if (off >= 0.01) {
    *infeasible = 1;
    return false;
  }
  if (off >= kExact) return false;
  s->rhs = std::round(b);
  for (int c = 0; c < s->n; ++c) {
    const double m = s->mag[c] / G;
    if (std::fabs(m - std::round(m)) >= kExact) return false;
    s->mag[c] = std::round(m);
    if (s->lo[c] <= -kClassBoundLimit || s->up[c] >= kClassBoundLimit || s->lo[c] >= kClassBoundLimit ||
        s->up[c] <= -kClassBoundLimit)
      return false;
  }
  for (int c = 0; c < s->n; ++c) s->order[c] = c;
  std::stable_sort(s->order, s->order + s->n, [&](int x, int y) { return s->mag[x] > s->mag[y]; });
  double lo = 0, up = 0;
  for (int c = 0; c < s->n; ++c) lo += s->mag[c] * s->lo[c], up += s->mag[c] * s->up[c];
  return !(lo < -kClassSumLimit || lo - s->rhs < -kClassSumLimit || up > kClassSumLimit ||
           up - s->rhs > kClassSumLimit);
}

double common_divisor_except(const EquationClasses* s, int skip) {
  double m[EquationClasses::kMaxClasses];
  int k = 0;
  for (int c = 0; c < s->n; ++c)
    if (c != skip) m[k++] = s->mag[c];
  return misc_common_divisor(k, m);
}

// Two classes: bounds from the row alone, each class against the other.
void tighten_two_classes(EquationClasses* s, bool* tightened) {
  const double e = s->tol, b = s->rhs;
  const int pair[2] = {s->order[1], s->order[0]};
  for (int t = 0; t < 2; ++t) {
    const int i = pair[t], o = pair[1 - t];
    const double ai = s->mag[i], ao = s->mag[o];
    const double Lo = std::ceil((b - ai * s->up[i]) / ao - e);
    if (Lo > s->up[o]) {
      s->lo[o] = Lo;
      tightened[o] = true;
      return;
    }
    const double Ui = std::floor((b - ao * std::max(s->lo[o], Lo)) / ai + e);
    if (Ui < s->up[i] - e) s->up[i] = Ui, tightened[i] = true;
    const double Uo = std::floor((b - ai * s->lo[i]) / ao + e);
    if (Uo < s->lo[o]) {
      s->up[o] = Uo;
      tightened[o] = true;
      return;
    }
    const double Li = std::ceil((b - ao * std::min(s->up[o], Uo)) / ai - e);
    if (Li > s->lo[i]) s->lo[i] = Li, tightened[i] = true;
  }
}

}  // namespace

void prepcoeff_two_column_bound(int A, int B, int dir, const EquationClasses* s, double* answer, int* none,
                                double target) {
  const double e = s->tol;
  auto r = [&](double x) { return static_cast<std::int64_t>(std::floor(x + e)); };
  const std::int64_t p = r(s->mag[A]), q = r(s->mag[B]);
  const std::int64_t X = r(target);
  std::int64_t la = r(s->lo[A]), ha = r(s->up[A]), lb = r(s->lo[B]), hb = r(s->up[B]);
  *none = 0;
  const std::int64_t g = std::gcd(p, q);
  std::int64_t out = 0;
  bool ok;
  if (dir == 1) {
    ok = pair_smallest_at_least(p, q, la, ha, lb, hb, ceil_div(X, g) * g, &out);
  } else {
    // largest value <= X: the smallest value >= -X over the negated columns
    ok = pair_smallest_at_least(p, q, -ha, -la, -hb, -lb, ceil_div(-X, g) * g, &out);
    out = -out;
  }
  if (!ok) {
    *none = 1;
    return;
  }
  *answer = static_cast<double>(out);
}

int prepcoeff_three_column_bound(EquationClasses* s, int dir, int k, int o1, int o2, int* changes) {
  const double e = s->tol, f = dir == 1 ? 1.0 : -1.0;
  double& z = dir == 1 ? s->up[k] : s->lo[k];
  const double t = f * std::ceil(f * (s->rhs - s->mag[k] * z) - e);
  double u = 0;
  int none = 0;
  prepcoeff_two_column_bound(o1, o2, dir, s, &u, &none, t);
  if (none) {
    s->infeasible = 1;
    ++*changes;
    return 0;
  }
  const double cand = (s->rhs - u) / s->mag[k];
  if (std::fabs(cand - z) > e) {
    z = cand;
    ++*changes;
  }
  return 0;
}

int prepcoeff_four_column_bound(EquationClasses* s, int dir, int k, int o1, int o2, int o3, int* changes) {
  const double e = s->tol, f = dir == 1 ? 1.0 : -1.0;
  double& z = dir == 1 ? s->up[k] : s->lo[k];
  const int others[3] = {o1, o2, o3};
  auto side = [&](int c) { return dir == 1 ? s->up[c] : s->lo[c]; };
  const double need = s->rhs - s->mag[k] * z;
  double sum = 0;
  for (int c : others) sum += s->mag[c] * side(c);
  double slack = f * (sum - need);
  if (slack < -e) {
    s->infeasible = 1;
    ++*changes;
    return 0;
  }
  if (slack < e) return 0;
  // Each other class moves at most this many units from its side bound inside the slack.
  int steps[3], fewest = 0;
  for (int t = 0; t < 3; ++t) {
    const double range = s->up[others[t]] - s->lo[others[t]];
    steps[t] = static_cast<int>(std::min(4.0, std::min(range, std::floor(slack / s->mag[others[t]] + e))));
    if (steps[t] < steps[fewest]) fewest = t;
  }
  const int n = steps[fewest];
  if (n > 3) return 0;
  const int c = others[fewest], a1 = others[(fewest + 1) % 3], a2 = others[(fewest + 2) % 3];
  double least = slack;
  for (int t = 0; t <= n; ++t) {
    const double vc = side(c) - f * t;
    double u = 0;
    int none = 0;
    prepcoeff_two_column_bound(a1, a2, dir, s, &u, &none, need - s->mag[c] * vc);
    if (none) continue;
    const double sl = f * (s->mag[c] * vc + u - need);
    if (sl < least) least = sl;
    if (least < e) {
      least = 0;
      break;
    }
  }
  slack = least;
  if (slack > e && slack / s->mag[k] > e) {
    z -= f * slack / s->mag[k];
    ++*changes;
  }
  return 0;
}

int prepcoeff_substitute_residue_class(PresolveWork* w, SolverEnv* env, int col, int a, int m, int c, int* done) {
  *done = 0;
  const double inf = inf_bound(env);
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const std::int64_t mm = m;
  std::int64_t cr = m == -1 ? 0 : c % mm;
  std::int64_t r = 0;
  if (cr != 0) {
    const std::int64_t inv = intmath_mod_inverse(std::abs(a), m);
    r = (inv * (cr < 0 ? cr + mm : cr)) % mm;
    if (a < 0) r = -r;
  }
  double lb = w->lb[col], ub = w->ub[col];
  double off = static_cast<double>(r);
  if (lb > -inf && ub < inf) {
    // Start the new column near 0 where the shift keeps the numbers tame.
    static constexpr double kShiftLimit[4] = {1e6, 1e4, 100, 0};
    const int focus = std::clamp(param_int<param_row("NumericFocus")>(env), 0, 3);
    const double l = std::ceil((lb - off) / m - kExact);
    if (m * l < kShiftLimit[focus]) off += m * l;
  }
  if (int rc = preputil_push_affine_column(env, w, col, off, m); rc != 0) return rc;
  prepmark_mark_rows_of_column(w->marks, w, col);
  prepmark_mark_column(w->marks, col);
  const double nl = lb <= -inf ? lb : std::ceil((lb - off) / m - kExact);
  const double nu = ub >= inf ? ub : std::floor((ub - off) / m + kExact);
  set_column_bounds(w, col, lb <= -inf ? lb : off + m * nl, ub >= inf ? ub : off + m * nu, inf);
  w->lb[col] = nl;
  w->ub[col] = nu;
  // x = off + m x': a x = a off + (m a) x'. Moving a off into the right-hand side keeps
  // each row's activity bounds minus its right-hand side as they are.
  double work = 0;
  for (MatrixNode* n = w->col_head[col]; n; n = n->next_in_col) {
    if (n->col < 0) continue;
    if (off != 0) {
      w->rhs[n->row] -= off * n->value;
      work += 6;
    } else {
      work += 2;
    }
    n->value *= m;
  }
  prepwork_add_work(w, work);
  w->obj_const += off * w->obj[col];
  w->obj[col] *= m;
  if (nl > nu + ft) {
    w->bad_col = col;
    return kInfeasible;
  }
  *done = 1;
  return 0;
}

int prepcoeff_integer_equations(PresolveWork* w, SolverEnv* env) {
  const double ift = w->int_feas_tol;
  int count = 0;
  const int* rows = nullptr;
  prepmark_changed_rows(w->marks, &count, &rows);
  RecomputeList again{w};
  const double inf = inf_bound(env);
  double* mags = w->dim.dbl_a;
  int code = 0;
  for (int t = 0; t < count && code == 0; ++t) {
    const int i = rows[t];
    if (w->sense[i] != '=' || w->row_len[i] < 2) continue;
    prepwork_add_work(w, 10 + 5.0 * w->row_len[i]);
    EquationClasses s{};
    s.usable = 1;
    s.tol = ift;
    int nint = 0, ncont = 0, cont = -1;
    double acont = 0, fixed = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      const int j = n->col;
      if (j < 0) continue;
      if (w->ub[j] - w->lb[j] <= kFixedRange && w->ub[j] >= w->lb[j] && std::fabs(w->lb[j]) < inf) {
        // The fixed entry moves into the right-hand side; the row's gaps are
        // recomputed after the loop.
        fixed += n->value * w->lb[j];
        preputil_delete_entry(w, n);
        prepmark_mark_column(w->marks, j);
        again.add(i);
        continue;
      }
      if (ncont > 1) continue;  // the row is left alone
      add_to_classes(&s, w, j, n->value);
      if (w->vtype[j] == 'C') {
        if (++ncont == 1) cont = j, acont = n->value;
      } else {
        mags[nint++] = std::fabs(n->value);
      }
    }
    w->rhs[i] -= fixed;
    s.rhs = w->rhs[i];
    if (ncont > 1 || w->row_len[i] < 2) continue;
    if (ncont == 1) {
      if (std::fabs(acont) < kLatticeMinCoef || std::fabs(acont) > kLatticeMaxCoef) continue;
      int moved = 0;
      code = lattice_column(w, env, i, cont, acont, nint, &moved);
      continue;
    }

    // Divisor of the row.
    const double g = misc_common_divisor(nint, mags);
    if (g == 0 || g >= 1e100) continue;
    w->rhs[i] /= g;
    MatrixNode* smallest = nullptr;
    int ties = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      n->value = std::round(n->value / g);
      if (n->value == 0) {
        prepmark_mark_column(w->marks, n->col);
        prepmark_mark_row(w->marks, i);
        preputil_delete_entry(w, n);
        continue;
      }
      if (!smallest || std::fabs(n->value) < std::fabs(smallest->value))
        smallest = n, ties = 1;
      else if (std::fabs(n->value) == std::fabs(smallest->value))
        ++ties;
    }
    if (std::fabs(w->rhs[i] - std::round(w->rhs[i])) > ift) {
      w->bad_row = i;
      code = kInfeasible;
      break;
    }
    if (std::fabs(g - 1) > kExact) again.add(i);

    // Class steps.
    bool substituted = false;
    bool has_single = false;
    for (int c = 0; c < s.n; ++c) has_single = has_single || s.count[c] == 1;
    if (s.usable && s.n >= 2 && has_single) {
      int infeasible = 0;
      const bool ok = normalise_classes(&s, &infeasible);
      if (infeasible) {
        w->bad_row = i;
        code = kInfeasible;
        break;
      }
      if (ok && std::fabs(s.rhs) < kResidueLimit) {
        for (int c = 0; c < s.n && !substituted; ++c) {
          const int x = s.first_col[c];
          if (s.count[c] != 1 || w->col_flags[x] != 0) continue;
          const double Gi = common_divisor_except(&s, c);
          if (Gi < ift + 1 || Gi >= kResidueMaxModulus) continue;
          int done = 0;
          code = prepcoeff_substitute_residue_class(w, env, x, static_cast<int>(s.first_sign[c] * s.mag[c]),
                                                    static_cast<int>(Gi), static_cast<int>(s.rhs), &done);
          if (code != 0) break;
          if (done) substituted = true, again.add(i);
        }
      }
      if (code != 0) break;
      if (substituted) continue;
      if (ok) {
        bool tightened[EquationClasses::kMaxClasses] = {};
        int changes = 0;
        auto others = [&](int k, int* o) {
          int q = 0;
          for (int c = 0; c < s.n; ++c)
            if (c != k) o[q++] = c;
        };
        auto round_class = [&](int k) {
          s.lo[k] = std::ceil(s.lo[k] - ift);
          s.up[k] = std::floor(s.up[k] + ift);
          if (s.lo[k] > s.up[k] + ift) s.infeasible = 1;
        };
        if (s.n == 2) {
          tighten_two_classes(&s, tightened);
          for (int c = 0; c < 2; ++c)
            if (tightened[c]) round_class(c);
        } else if (s.n == 3 || s.n == 4) {
          for (int r = s.n - 1; r >= 0 && !s.infeasible; --r) {
            const int k = s.order[r];
            int o[4];
            others(k, o);
            for (int dir = 0; dir <= 1 && !s.infeasible; ++dir) {
              const int before = changes;
              if (s.n == 3)
                prepcoeff_three_column_bound(&s, dir, k, o[0], o[1], &changes);
              else
                prepcoeff_four_column_bound(&s, dir, k, o[0], o[1], o[2], &changes);
              if (changes != before) tightened[k] = true;
            }
            if (tightened[k]) round_class(k);
          }
        }
        if (s.infeasible) {
          w->bad_row = i;
          code = kInfeasible;
          break;
        }

        for (int c = 0; c < s.n; ++c) {
          if (!tightened[c] || s.count[c] != 1) continue;
          const int x = s.first_col[c];
          const double l = s.first_sign[c] > 0 ? s.lo[c] : -s.up[c];
          const double u = s.first_sign[c] > 0 ? s.up[c] : -s.lo[c];
          const double nl = std::max(l, w->lb[x]), nu = std::min(u, w->ub[x]);
          if (nl == w->lb[x] && nu == w->ub[x]) continue;
          set_column_bounds(w, x, nl, nu, inf);
          prepmark_mark_column(w->marks, x);
          ++w->tightened_bounds;
        }
      }
    }

    // Residue class of the entry of smallest magnitude.
    if (!smallest || ties != 1) continue;
    const double A = std::fabs(smallest->value);
    double* rest = w->dim.dbl_b;
    int nrest = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0 && std::fabs(n->value) >= A + 0.5) rest[nrest++] = std::fabs(n->value);
    prepwork_add_work(w, w->row_len[i]);
    const double G = misc_common_divisor(nrest, rest);
    const double b = w->rhs[i];
    if (G < 1.5 || G > kResidueLimit || G < kLatticeStepMin) continue;
    if (std::fabs(b - std::round(b)) > kExact || std::fabs(b) > kResidueLimit) continue;
    const int x = smallest->col;
    if (w->col_flags[x] != 0) continue;

    if ((w->lb[x] > -inf && w->lb[x] < -kResidueLimit * G) || (w->ub[x] < inf && w->ub[x] > kResidueLimit * G))
      continue;
    const std::int64_t Gm = static_cast<std::int64_t>(std::round(G));
    const std::int64_t bi = static_cast<std::int64_t>(std::round(b));
    const std::int64_t inv = intmath_mod_inverse(static_cast<int>(A), static_cast<int>(Gm));
    std::int64_t x0 = (inv * (((bi % Gm) + Gm) % Gm)) % Gm;
    if (smallest->value < 0) x0 = -x0;
    const double quot = (b - static_cast<double>(x0) * smallest->value) / G;
    if (std::fabs(quot - std::round(quot)) > kExact) continue;
    int done = 0;
    code = prepcoeff_substitute_residue_class(w, env, x, static_cast<int>(std::floor(smallest->value + ift)),
                                              static_cast<int>(Gm), static_cast<int>(std::floor(b + ift)), &done);
    if (code != 0) break;
    if (done) again.add(i);
  }
  again.flush(env);  // also after a failure: the scratch flags must be clear again
  return code;
}
