// Single-row integer models: once presolve has left one row over integer columns the
// model is a bounded integer knapsack, solved here exactly and fixed column by column.
#include "presolve/markbred.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/intmath.h"
#include "presolve/prepred.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

// Checks that the model really is one row over integer columns, then shifts it to a knapsack with
// positive weights and counts starting at zero. An equality in three columns is first tried by
// enumerating one column and solving the other two by modular arithmetic; the rest goes to a
// dynamic program if time and table limits allow. Both routes hand their values to
// prepred_fix_column. The entry point returns 0 whether it solved the model or declined it, and a
// nonzero code for infeasibility or an error.
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParInfBound = param_row("QUOR_PAR_INFBOUND");

// Coefficients at most this magnitude are ignored; integrality is judged within it.
constexpr double kTinyCoef = 1e-9;
// A column whose range is below this is fixed.
constexpr double kFixedRange = 1e-10;
// Integrality of right-hand sides and Diophantine quotients.
constexpr double kIntegralTol = 1e-10;
// The largest coefficient (and range) the dynamic program takes.
constexpr double kMaxCoef = 1e7;
// The enumerated column of the three-column case runs at most to this value.
constexpr double kMaxEnumerated = 1e6;
// Table entries below this are unreachable weights.
constexpr double kUnreached = -1e100;
// Sits well above the unreachable mark, so the test does not depend on an exact comparison.
constexpr double kReachedAbove = -1e97;
// Ranges up to this fit one byte per count in the choice table.
constexpr double kByteCounts = 63;
// Clamp of bound quotients, so that infinite bounds stay finite integers.
constexpr double kHugeIndex = 1e15;

// One column in knapsack form. The count runs from 0 to range and is measured up from the lower
// bound, or down from the upper bound when complemented, which makes the weight positive for
// either sign of the coefficient. Profit is the gain per count, the negated objective change, as
// the model minimises.
struct Item {
  int col;
  bool complemented;
  std::int64_t weight;
  double profit;
  std::int64_t range;
};

double row_coef(const MatrixNode* e) { return e->value; }

// The three-column equality: 1 when solved (columns fixed or *rc set), 0 to continue with
// the dynamic program.
int three_column_case(SolverEnv* env, PresolveWork* w, int row, int* rc) {
  int col[3];
  double a[3];
  int k = 0;
  for (const MatrixNode* e = w->row_head[row]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    if (k == 3) return 0;
    col[k] = e->col;
    a[k++] = row_coef(e);
  }
  if (k != 3) return 0;
  int costed = 0;
  for (int q = 0; q < 3; ++q) {
    // Lower bounds and costs must be nonnegative; with at most one costed column, the smallest
    // value of that column is then the cheapest.
    if (a[q] == 0 || w->obj[col[q]] < 0 || w->lb[col[q]] < 0) return 0;
    if (w->obj[col[q]] != 0) ++costed;
  }
  const double r0 = w->rhs[row];
  if (costed > 1 || std::fabs(r0 - std::round(r0)) > kIntegralTol) return 0;
  // The costed column moves to the front, since the front one is enumerated.
  for (int q = 1; q < 3; ++q)
    if (w->obj[col[q]] != 0) {
      std::swap(col[0], col[q]);
      std::swap(a[0], a[q]);
    }
  const double l0 = w->lb[col[0]], top0 = std::min(w->ub[col[0]], kMaxEnumerated);
  // The right-hand side left for the other two columns must not change sign over the enumerated
  // range, because one sign s has to serve the whole loop.
  if ((r0 - a[0] * l0) * (r0 - a[0] * top0) < 0) return 0;
  // The row is negated when the remainder is negative, so that both other coefficients come out
  // positive. For 5x - 2y - 3z = 1 with x from 1, s is -1 and x = 1 leaves 2y + 3z = 4.
  const double s = r0 < a[0] * (l0 + 1) ? -1.0 : 1.0;
  if (s * a[1] < 0 || s * a[2] < 0) return 0;
  double c0 = std::floor(s * a[0] + 0.5), r = std::floor(s * r0 + 0.5);
  std::int64_t c1 = static_cast<std::int64_t>(std::floor(s * a[1] + 0.5));
  std::int64_t c2 = static_cast<std::int64_t>(std::floor(s * a[2] + 0.5));
  if (c1 <= 0 || c2 <= 0) return 0;
  const double pair[2] = {static_cast<double>(c1), static_cast<double>(c2)};
  const double d = misc_common_divisor(2, pair);
  // The modular inverses exist only for coprime coefficients, so the common divisor is taken out.
  // c0 and r may turn fractional: x + 4y + 6z = 7 becomes 0.5x + 2y + 3z = 3.5, and the loop then
  // skips even x, where the remainder is not an integer.
  if (d > 1.01) {
    const auto di = static_cast<std::int64_t>(std::llround(d));
    c0 /= d;
    r /= d;
    c1 /= di;
    c2 /= di;
  }
  const std::int64_t i1 = intmath_mod_inverse(static_cast<int>(c1 % c2), static_cast<int>(c2));
  const std::int64_t i2 = intmath_mod_inverse(static_cast<int>(c2 % c1), static_cast<int>(c1));
  const double feas = param_dbl<kParFeasTol>(env);
  double x[2] = {0, 0};
  double x0 = l0;
  bool found = false;
  // Values are tried upwards, so the first hit has the lowest cost. A result of 0 or -1 from the
  // two-variable solver just moves on to the next value.
  for (; x0 <= top0; x0 += 1) {
    const double t = r - c0 * x0;
    if (std::fabs(t - std::round(t)) > kIntegralTol) continue;
    if (markbred_solve_two_variable_equation(i1, i2, x, c1, c2, w->lb[col[1]], w->lb[col[2]], w->ub[col[1]],
                                             w->ub[col[2]], std::llround(t), feas) == 1) {
      found = true;
      break;
    }
  }
  prepwork_add_work(w, 20.0 * std::max(0.0, x0));
  // Enumeration stops at a cap, so finding nothing proves no infeasibility and the caller goes on.
  if (!found) return 0;
  // The rounded solution is checked against the original coefficients; if it misses, nothing is
  // fixed and the caller returns 0.
  if (std::fabs(a[0] * x0 + a[1] * x[0] + a[2] * x[1] - r0) > feas) {
    *rc = 0;
    return 1;
  }
  const double inf = param_dbl<kParInfBound>(env);
  const double v[3] = {x0, x[0], x[1]};
  for (int q = 0; q < 3; ++q)
    if ((*rc = prepred_fix_column(env, w, col[q], 1, v[q], inf)) != 0) return 1;
  *rc = 0;
  return 1;
}

// best[v] is the highest profit at a weight of exactly v, and choice holds, per item and weight,
// the count that gave it. With weights 2 and 3, profits 3 and 4, ranges 2 and 1 and U = 5, best[5]
// is 3 + 4 = 7. Walking back takes one of the second item, leaving weight 2, and then one of the
// first. Count must be able to hold the largest range.
template <class Count>
int knapsack(SolverEnv* env, PresolveWork* w, int row, const Item* items, int N, std::int64_t U, bool equality) {
  EnvBuffer<double> best;
  EnvBuffer<Count> choice;
  const std::size_t width = static_cast<std::size_t>(U) + 1;
  if (!best.alloc_zeroed(env, width) || !choice.alloc_zeroed(env, width * static_cast<std::size_t>(N)))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Only weight 0 is reachable before any item is placed.
  for (std::int64_t v = 1; v <= U; ++v) best[v] = kUnreached;
  for (int k = 0; k < N; ++k) {
    const Item& it = items[k];
    Count* ch = choice.data() + static_cast<std::size_t>(k) * width;
    // Weights run downwards so that the smaller ones read below still exclude this item; upwards,
    // it could be used beyond its range.
    for (std::int64_t v = U; v >= it.weight; --v) {
      const std::int64_t most = std::min(it.range, v / it.weight);
      double keep = best[v];
      Count count = 0;
      for (std::int64_t t = 1; t <= most; ++t) {
        const double from = best[v - t * it.weight];
        if (from <= kReachedAbove) continue;
        const double cand = from + static_cast<double>(t) * it.profit;
        // The strict comparison keeps the smaller count on a tie.
        if (cand > keep) {
          keep = cand;
          count = static_cast<Count>(t);
        }
      }
      best[v] = keep;
      ch[v] = count;
    }
  }
  std::int64_t target = 0;
  if (equality) {
    // An equality needs the full capacity; if no combination reaches it, the row is infeasible.
    if (best[U] < kReachedAbove) {
      w->bad_row = row;
      return 3;
    }
    target = U;
  } else {
    // Starting from 0 at weight 0, a '<' row keeps all counts at zero unless some weight brings a
    // positive profit.
    double top = 0;
    for (std::int64_t v = 1; v <= U; ++v)
      if (best[v] > top) {
        top = best[v];
        target = v;
      }
  }
  EnvBuffer<std::int64_t> counts;
  if (!counts.alloc_zeroed(env, static_cast<std::size_t>(N) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // The walk goes from the last item back because an item's choices were made on the table of the
  // items up to it.
  for (int k = N - 1; k >= 0; --k) {
    const Count t = choice[static_cast<std::size_t>(k) * width + static_cast<std::size_t>(target)];
    counts[k] = t;
    target -= static_cast<std::int64_t>(t) * items[k].weight;
  }
  const double inf = param_dbl<kParInfBound>(env);
  for (int k = 0; k < N; ++k) {
    const int j = items[k].col;
    const double v = items[k].complemented ? w->ub[j] - static_cast<double>(counts[k])
                                           : w->lb[j] + static_cast<double>(counts[k]);
    if (int rc = prepred_fix_column(env, w, j, 1, v, inf); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Solves c1*x + c2*y = r in integers within the bounds, given i1 as the inverse of c1 modulo c2
// and i2 as that of c2 modulo c1. Returns 1 with x filled, 0 if the quotient is not an integer,
// and -1 if no solution fits the bounds. For 3x + 5y = 34 both inverses are 2, giving A = 3, B = 2
// and G = (34 - 9 - 10)/15 = 1; with lower bounds of 0 and no upper limits, s = 0 yields x = 3, y
// = 5.
int markbred_solve_two_variable_equation(std::int64_t i1, std::int64_t i2, double* x, std::int64_t c1,
                                         std::int64_t c2, double l1, double l2, double u1, double u2,
                                         std::int64_t r, double tol) {
  // The % operator keeps the sign of a negative left side, so m is added to bring the residue into
  // [0, m).
  auto mod = [](std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; };
  const std::int64_t A = mod(i1 * mod(r, c2), c2);
  const std::int64_t B = mod(i2 * mod(r, c1), c1);
  const double E = static_cast<double>(r - c1 * A - c2 * B) / (static_cast<double>(c1) * static_cast<double>(c2));
  if (std::fabs(E - std::round(E)) > kIntegralTol) return 0;
  const double G = std::round(E);
  auto clamp = [](double v) { return std::clamp(v, -kHugeIndex, kHugeIndex); };
  const double H = std::ceil(clamp((l1 - A) / c2 - tol)), I = std::floor(clamp((u1 - A) / c2 + tol));
  const double J = std::ceil(clamp((l2 - B) / c1 - tol)), K = std::floor(clamp((u2 - B) / c1 + tol));
  // The two step counts must add up to G, so G has to lie between the sums of their limits.
  if (H > I || J > K || G < H + J || G > I + K) return -1;
  // Any s in [max(H, G - K), min(I, G - J)] solves it; take the smallest.
  const double s = std::max(H, G - K);
  x[0] = static_cast<double>(A) + static_cast<double>(c2) * s;
  x[1] = static_cast<double>(B) + static_cast<double>(c1) * (G - s);
  return 1;
}

// Brings the row to capacity c over shifted columns. For 3x - 2y <= 4 with x in [1,5] and y in
// [0,3], c is 4 - 3 + 6 = 7 and the row reads 3x' + 2y' <= 7 with x = 1 + x' and y = 3 - y'.
int markbred_single_row_model(SolverEnv* env, PresolveWork* w, double table_limit, double work_limit) {
  // Applicability: one row, no structure beyond it.
  int row = -1, live_rows = 0;
  for (int i = 0; i < w->num_rows; ++i)
    if (w->row_len[i] >= 0) {
      if (row < 0) row = i;
      ++live_rows;
    }
  if (live_rows != 1 || w->num_cols < 2) return 0;
  if (w->num_sos - w->removed_sos > 0 || w->q_diag || w->num_semicont > 0 ||
      (w->has_quad_rows && w->num_quad_rows - w->removed_quad_rows > 0) || w->num_genconstrs > 0)
    return 0;
  if (w->compressed_only || !w->row_head) return 0;
  const int K = w->row_len[row];
  if (K <= 0) return 0;
  const double L = std::min(work_limit / (K + 10), kMaxCoef);
  double c = w->rhs[row], f = 0, e = 0;
  int N = 0;
  for (const MatrixNode* x = w->row_head[row]; x; x = x->next_in_row) {
    if (x->col < 0) continue;
    const int j = x->col;
    const double a = x->value;
    if (std::fabs(a) <= kTinyCoef) continue;
    const double lo = w->lb[j], up = w->ub[j];
    if (up - lo < kFixedRange) {
      c -= a * lo;
      continue;
    }
    // Any coefficient that is too large or not an integer, or any continuous or flagged column,
    // rules the model out.
    if (std::fabs(a) > L || a - std::floor(a + kTinyCoef) >= kTinyCoef || !w->vtype || w->vtype[j] == 'C' ||
        (w->col_flags && w->col_flags[j] != 0))
      return 0;
    ++N;
    f = std::max(f, std::fabs(a));
    c -= a * lo;
    e = std::max(e, up - lo);
    if (a < 0) c += std::fabs(a) * (up - lo);
  }
  // A capacity below the largest coefficient is declined, so the table always spans the heaviest
  // item and has a positive size. Up to three columns may exceed the range limit here, as the
  // three-column case builds no table.
  if (N == 0 || (N > 3 && e > L) || c < f) return 0;

  if (K == 3 && w->sense[row] == '=') {
    int rc = 0;
    if (three_column_case(env, w, row, &rc)) return rc;
  }

  // Bounds the three nested loops over items, weights and counts, while c * N bounds the choice
  // table. Wide ranges or capacities are turned away before anything is allocated.
  const double effort = 3.0 * N * e * c;
  if (effort > work_limit || c * N > table_limit) return 0;
  prepwork_add_work(w, effort);
  EnvBuffer<Item> items;
  if (!items.alloc_zeroed(env, static_cast<std::size_t>(N) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  int n = 0;
  for (const MatrixNode* x = w->row_head[row]; x; x = x->next_in_row) {
    if (x->col < 0 || std::fabs(x->value) <= kTinyCoef) continue;
    const int j = x->col;
    // The skips must match those of the first pass, because the items were sized from its count N.
    if (w->ub[j] - w->lb[j] < kFixedRange) continue;
    const auto wt = static_cast<std::int64_t>(std::llround(x->value));
    Item& it = items[n++];
    it.col = j;
    it.complemented = wt < 0;
    it.weight = wt < 0 ? -wt : wt;
    it.profit = wt < 0 ? w->obj[j] : -w->obj[j];
    it.range = std::llround(w->ub[j] - w->lb[j]);
  }
  // Integral terms reach only integral sums: a fractional capacity rounds down, and an
  // equality with one is left to the passes that prove it infeasible.
  const bool equality = w->sense[row] == '=';
  // The tolerance keeps a capacity that lies just under an integer through rounding from losing a
  // whole unit.
  const double whole = std::floor(c + kIntegralTol);
  if (equality && std::fabs(c - whole) > kIntegralTol) return 0;
  const auto U = static_cast<std::int64_t>(whole);
  if (e <= kByteCounts) return knapsack<unsigned char>(env, w, row, items.data(), n, U, equality);
  return knapsack<std::int32_t>(env, w, row, items.data(), n, U, equality);
}
